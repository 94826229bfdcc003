#pragma once

// Whether a mesh is one the subdivision core is built for: closed and edge-manifold, every edge used
// by exactly two faces that traverse it in opposite directions, and no face repeating a corner.

#include "mesh/types.h"

#include <cstddef>

enum class MeshDefect {
    None,
    VertexIndexOutOfRange,  // a face uses a vertex that does not exist
    RepeatedCorner,         // a face uses one vertex twice
    OpenEdge,               // an edge used by one face only
    NonManifoldEdge,        // an edge used by more than two faces
    InconsistentOrientation,  // two faces traverse an edge in the same direction
};

struct MeshCheck {
    MeshDefect defect = MeshDefect::None;
    std::size_t face = 0;  // the first face found with the defect (lowest index); 0 when none

    bool ok() const { return defect == MeshDefect::None; }
};

// The first defect found, in the order of the enumeration; a mesh without faces passes.
MeshCheck checkClosedManifold(const IndexedMesh& mesh);
bool isClosedManifold(const IndexedMesh& mesh);
// A short sentence naming the defect, for messages to the user.
const char* describeMeshDefect(MeshDefect defect);
