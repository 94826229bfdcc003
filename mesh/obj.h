#pragma once

// Wavefront OBJ: a line parser that collects every record kind, a loader that keeps the
// vertex positions and the triangles and quadrilaterals, and a writer of vertices and triangles.

#include "mesh/mesh_model.h"

#include <cstdint>
#include <string>
#include <vector>

// One face corner; zero-based indices, -1 where absent. A record with all three -1 closes a face.
// A vertex index of 0, or a negative one that reaches past the first vertex, names no vertex and
// is stored as kObjIndexOutOfRange, so that it fails the load instead of ending the polygon.
struct ObjFaceVertex {
    std::int32_t coordinate = -1;
    std::int32_t texture = -1;
    std::int32_t normal = -1;
};

struct ObjNamedStart {
    std::int32_t firstFaceVertex = 0;  // the number of face records when the line was read
    std::string name;
};

struct ObjSmoothingStart {
    std::int32_t firstFaceVertex = 0;
    std::int32_t id = 0;
};

struct ObjFileData {
    std::vector<float> coordinates;         // x, y, z, w per vertex
    std::vector<float> textureCoordinates;  // u, v, w
    std::vector<float> normals;             // x, y, z
    std::vector<float> parameters;          // u, v, w
    std::vector<std::string> materialLibraries;
    std::vector<ObjNamedStart> materialUses;
    std::vector<ObjNamedStart> objects;
    std::vector<ObjNamedStart> groups;
    std::vector<ObjSmoothingStart> smoothingGroups;
    std::vector<ObjFaceVertex> faceVertices;
    // Rejected "v" lines: each would shift the index of every later vertex.
    std::size_t rejectedVertexLines = 0;
};

// An index that names no record, whatever the counts: it fits no int32 or it wrapped when narrowed.
inline constexpr std::int32_t kObjIndexOutOfRange = INT32_MIN;

// Reads the whole file line by line; false when it cannot be opened, a line is too long or
// memory runs out (the data is then emptied).
bool obj_parse_file(const std::string& path, ObjFileData& data);

// Parses one line given as a string without its line end; false when the line was rejected.
bool obj_parse_line(const char* line, ObjFileData& data);

// True when the file gave a non-empty triangle mesh, which then replaces *target with positive
// orientation; otherwise *target is left as it was. The messages go to standard output without
// a line end.
bool load_obj(const std::string& path, MeshModel* target);

// Writes "v" lines and then "f" lines; false when the file cannot be opened or written. Each
// coordinate is written as "%f" where that reads back as the same float, and otherwise in the
// shortest form that does, so that a small model keeps every vertex apart.
bool stl_write_obj(const MeshModel& model, const std::string& path);
bool write_mesh_obj(const MeshModel& model, const std::string& path);
