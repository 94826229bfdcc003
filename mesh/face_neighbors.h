#pragma once

#include "mesh/types.h"

#include <cstdint>
#include <vector>

// Entry [f][j] names the face across edge j of face f (corner j to corner j + 1), or -1.
// Two faces are neighbours only across an edge they traverse in opposite directions.
using FaceNeighborTable = std::vector<Vec3i>;

// Vertex -> incident faces in compressed rows; a face appears once per corner using the vertex.
struct IncidentFacesIndex {
    std::vector<std::uint64_t> offsets;  // vertex count + 1 entries
    std::vector<std::uint64_t> faceIds;  // 3 x face count entries, each row ascending

    IncidentFacesIndex() = default;
    explicit IncidentFacesIndex(const IndexedMesh& mesh);
};

FaceNeighborTable its_find_neighbors(const IndexedMesh& mesh);
FaceNeighborTable its_find_neighbors_parallel(const IndexedMesh& mesh);
