#pragma once

// Importing a mesh of the shared folder as the tool does, for the suites that sweep the folder.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"

#include "support/capture.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <string>

// True when the mesh was imported into model. The one shared mesh the importer refuses,
// cylinder_quads.obj (its two caps are 20-gons), must be refused with the loader's message; any
// other refusal fails the test.
inline bool importSharedMesh(const std::string& name, MeshModel& model)
{
    const std::string path = (realMeshDir() / name).string();
    StdoutCapture out;
    const bool imported = import_mesh(path, model);
    const std::string said = out.text();
    if (name == "cylinder_quads.obj") {
        EXPECT_FALSE(imported);
        EXPECT_EQ(said, "load_obj: failed to parse " + path +
                            ". The file contains polygons with more than 4 vertices.Failed to load OBJ file\n");
        return false;
    }
    EXPECT_TRUE(imported) << said;
    return imported;
}
