#include "mesh/log.h"
#include "mesh/stl_file.h"

bool read_stl_mesh(MeshModel&, const std::string& path, bool)
{
    MESH_LOG_ERROR << "read_stl_mesh: STL import is not available yet: " << path;
    return false;
}
