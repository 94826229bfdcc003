#pragma once

#include "mesh/types.h"

#include <array>
#include <cstdint>
#include <string>

struct MeshStats {
    std::uint32_t facetCount = 0;
    std::array<float, 3> max{0, 0, 0};
    std::array<float, 3> min{0, 0, 0};
    std::array<float, 3> size{0, 0, 0};
    float volume = -1;  // exactly -1: never computed
    std::int32_t numberOfParts = 0;
    std::int32_t openEdges = 0;
};

// What the STL repair changed; all zero for meshes from elsewhere.
struct RepairCounts {
    std::int32_t edgesFixed = 0;
    std::int32_t degenerateFacets = 0;
    std::int32_t facetsRemoved = 0;
    std::int32_t facetsReversed = 0;
    std::int32_t backwardsEdges = 0;
};

enum Axis { X = 0, Y = 1, Z = 2 };

// The application's mesh: faces and vertices with their statistics and repair counters.
class MeshModel : public IndexedMesh {
public:
    MeshStats stats;
    RepairCounts repairs;

    MeshModel() = default;
    MeshModel(IndexedMesh&& mesh, const RepairCounts& counts);
    explicit MeshModel(const IndexedMesh& mesh);

    void computeStats(MeshStats& out) const;
    void refreshBounds(MeshStats& out) const;
    float volume();
    void flipFaces();
    void rotate(float radians, const Axis& axis);
    void rotate_about_x(float degrees);
    void rotate_about_y(float degrees);
    void rotate_about_z(float degrees);
    void assign(const IndexedMesh& mesh);

    // Reading and writing by file extension; defined with the import and export dispatch.
    bool load(const std::string& path);
    bool save(const std::string& path) const;
};

Vec3f its_face_unit_normal(const Vec3f& a, const Vec3f& b, const Vec3f& c);
std::vector<Vec3f> its_face_unit_normals(const IndexedMesh& mesh);
float its_signed_volume(const IndexedMesh& mesh);
