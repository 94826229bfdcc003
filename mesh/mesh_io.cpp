/*
 * Picks a reader or writer by the end of the file name, ignoring case, and turns every failure,
 * exceptions included, into false. The load and save methods of MeshModel are thin calls to the
 * two free functions, so both routes behave alike.
 */
#include "mesh/mesh_io.h"

#include "mesh/obj.h"
#include "mesh/stl_file.h"

#include <boost/algorithm/string/predicate.hpp>

#include <iostream>

namespace {

// The single-precision value nearest to -pi/2, which the rotation turns into exactly -90 degrees.
constexpr float kImportTurn = -1.5707964f;

void say(const char* line) { std::cout << line << std::endl; }

// May leave a partly filled model behind when it returns false, so the caller passes a scratch
// one.
bool readInto(const std::string& path, MeshModel& loaded)
{
    if (boost::algorithm::iends_with(path, ".stl")) {
        if (read_stl_mesh(loaded, path, true))
            return true;
        say("Failed to load STL file");
    } else if (boost::algorithm::iends_with(path, ".obj")) {
        if (load_obj(path, &loaded))
            return true;
        say("Failed to load OBJ file");
    } else {
        say("Type of file is unsupported. Failed to load it");
    }
    return false;
}

}  // namespace

bool import_mesh(const std::string& path, MeshModel& model)
{
    try {
        // Built apart and moved in only on success, so that no failure touches the model.
        MeshModel loaded;
        if (!readInto(path, loaded))
            return false;
        // Turning by -90 degrees about X takes (x, y, z) to (x, z, -y), so a point at height z = 1
        // ends at y = 1. It happens before the move, so the caller's model never holds unturned
        // vertices.
        loaded.rotate(kImportTurn, Axis::X);
        model = std::move(loaded);
        return true;
    } catch (...) {
        return false;
    }
}

bool export_mesh(const std::string& path, const MeshModel& model)
{
    try {
        if (boost::algorithm::iends_with(path, ".stl")) {
            if (write_mesh_stl_ascii(model, path))
                return true;
            say("Failed to export STL file");
            return false;
        }
        if (boost::algorithm::iends_with(path, ".obj"))
            return write_mesh_obj(model, path);
        say("Type of exported file is unsupported. Failed to export.");
        return false;
    } catch (...) {
        return false;
    }
}

bool MeshModel::load(const std::string& path) { return import_mesh(path, *this); }

bool MeshModel::save(const std::string& path) const { return export_mesh(path, *this); }
