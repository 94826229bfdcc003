#pragma once

// Assigns the scaling matrix of every VGS to the vertices of the region around it. A region is
// bounded only by borders: the surface is cut open along the feature curves before scaling.

#include "mesh/types.h"
#include "subdivision/half_edge.h"
#include "subdivision/vgs_detector.h"

#include <vector>

class FaceAdjacency;
class SubdivisionMesh;

class VgsScaler {
public:
    VgsScaler(SubdivisionMesh* mesh, std::vector<VgsTransform> transforms);

    // Fills each transform's region in order; a vertex keeps the first matrix it receives.
    void assignTransforms();
    // Enters m for every vertex connected to seed's tail that holds no matrix yet.
    void fillRegion(const HalfEdge& seed, const Matrix3f& m);

private:
    SubdivisionMesh* mesh;
    FaceAdjacency* adjacency;
    std::vector<VgsTransform> transforms;
};
