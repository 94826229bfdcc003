#pragma once

// Reading and writing a mesh file, the format chosen by the file name's extension alone.

#include "mesh/mesh_model.h"

#include <string>

// True when the file was read; the model is then replaced and turned by -90 degrees about X.
// On any failure, an error raised inside included, the model is left exactly as it was.
bool import_mesh(const std::string& path, MeshModel& model);

// True when the file was written; every failure, an error raised inside included, is false.
bool export_mesh(const std::string& path, const MeshModel& model);
