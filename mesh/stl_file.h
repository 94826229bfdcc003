#pragma once

// The facet soup of an STL import, its reading and repair, and the ASCII STL writer.

#include "mesh/mesh_model.h"
#include "mesh/types.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum class StlKind : std::int32_t { Binary = 0, Ascii = 1 };

struct StlFacet {
    Vec3f normal = Vec3f::Zero();
    std::array<Vec3f, 3> vertex{Vec3f::Zero(), Vec3f::Zero(), Vec3f::Zero()};
    std::array<std::uint8_t, 2> extra{0, 0};
};

// Edge j runs from corner j to corner (j + 1) mod 3. `oppositeCorner` is the neighbour's corner off
// the shared edge, plus 3 when the neighbour runs that edge the same way (the two disagree in
// orientation); it means nothing where `neighbor` is -1.
struct StlNeighbors {
    std::array<std::int32_t, 3> neighbor{-1, -1, -1};
    std::array<std::int8_t, 3> oppositeCorner{-1, -1, -1};

    int linkCount() const { return (neighbor[0] != -1) + (neighbor[1] != -1) + (neighbor[2] != -1); }
};

struct StlStats {
    std::array<char, 81> header{};
    StlKind kind = StlKind::Binary;
    std::uint32_t facetCount = 0;
    Vec3f max = Vec3f::Zero();
    Vec3f min = Vec3f::Zero();
    Vec3f size = Vec3f::Zero();
    float boundingDiameter = 0;
    float shortestEdge = 0;
    float volume = -1;
    std::int32_t connectedEdges = 0;
    std::int32_t connectedFacets1Edge = 0;
    std::int32_t connectedFacets2Edge = 0;
    std::int32_t connectedFacets3Edge = 0;
    std::int32_t facetsWith1OpenEdge = 0;
    std::int32_t facetsWith2OpenEdges = 0;
    std::int32_t facetsWith3OpenEdges = 0;
    std::int32_t initialFacetCount = 0;
    std::int32_t edgesFixed = 0;
    std::int32_t degenerateFacets = 0;
    std::int32_t facetsRemoved = 0;
    std::int32_t facetsAdded = 0;
    std::int32_t facetsReversed = 0;
    std::int32_t backwardsEdges = 0;
    std::int32_t normalsFixed = 0;
    std::int32_t numberOfParts = 0;
};

// `facets` and `neighbors` always hold `stats.facetCount` elements.
struct StlFile {
    std::vector<StlFacet> facets;
    std::vector<StlNeighbors> neighbors;
    StlStats stats;
};

struct StlStreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using StlStream = std::unique_ptr<std::FILE, StlStreamCloser>;

// Reading (binary or ASCII, told apart by content) and writing.
bool stl_load(StlFile& file, const std::string& path);
StlStream stl_open_count_facets(StlFile& file, const std::string& path);
bool stl_read_facets(StlFile& file, std::FILE* stream, std::uint32_t first, bool firstFile);
bool its_write_stl_ascii(const std::string& path, const std::string& label, const std::vector<Vec3i>& faces,
                         const std::vector<Vec3f>& vertices);
bool write_mesh_stl_ascii(const MeshModel& model, const std::string& path);

// One step of a walk round the vertex that facets share: the corner at the vertex (`pivot`), the
// edge the walk leaves through, and the turn flag to carry on with. `entry` is the `oppositeCorner`
// value the walk arrived with (0 to 5); a neighbour that disagrees in orientation toggles the flag.
struct StlFanStep {
    int pivot;
    int leave;
    bool turn;
};

inline StlFanStep stl_fan_step(int entry, bool turn)
{
    const bool turned = turn != (entry > 2);
    const int v = entry % 3;
    if (turned)
        return {(v + 2) % 3, (v + 2) % 3, true};
    return {(v + 1) % 3, v, false};
}

// Connection and facet removal.
void stl_connect_exact(StlFile& file);
void stl_connect_nearby(StlFile& file, float tolerance);
void stl_drop_unconnected(StlFile& file);
void stl_move_fan_vertices(StlFile& file, std::int32_t facet, int entry, const Vec3f& position);
void remove_facet(StlFile& file, std::int32_t facet);
void stl_collapse_degenerate_facet(StlFile& file, std::int32_t facet);

// Orientation, normals, volume and the indexed mesh.
bool read_stl_mesh(MeshModel& target, const std::string& path, bool repair);
void stl_orient_normals(StlFile& file);
bool stl_check_normal(StlFile& file, std::int32_t facet);
void stl_flip_facet(StlFile& file, std::int32_t facet);
void stl_flip_all_facets(StlFile& file);
void stl_recompute_normals(StlFile& file);
void stl_compute_volume(StlFile& file);
float stl_facet_area(const StlFacet& facet);
void normalize_or_zero(Vec3f& v);
void stl_check_neighbors(StlFile& file);
void stl_print_facet(const StlFile& file, const std::string& label, std::int32_t facet);
void stl_build_shared_vertices(const StlFile& file, MeshModel& target);
