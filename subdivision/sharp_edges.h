#pragma once

// Sharp edges by dihedral hysteresis, and their chaining into feature paths with fitted curves.

#include "subdivision/cubic_spline.h"
#include "subdivision/feature_normals.h"
#include "subdivision/subdivision_mesh.h"

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using VertexPair = std::pair<std::size_t, std::size_t>;

// The edges whose dihedral angle reaches edgeDihedralAngleLower and that have an end vertex with
// some edge reaching edgeDihedralAngleUpper (both read from the options at every call). Each edge
// once, as (smaller index, larger index), ordered by the smaller index and then round its fan.
// Border edges and vertices used by no face are no candidates, so any loaded mesh can be shown.
std::vector<VertexPair> detectSharpEdges(SubdivisionMesh& mesh);

struct SharpEdgePath {
    std::vector<std::size_t> vertices;  // in path order; a closed path does not repeat its first vertex
    bool closed = false;
};

// Chains feature edges into paths, fits one curve per path and records the path edges: the
// MeshFeatures of one mesh. Made on the mesh, used for one buildFeatures call, then discarded; the
// mesh must outlive it and keep its faces and positions meanwhile.
class SharpEdgePathBuilder {
public:
    explicit SharpEdgePathBuilder(SubdivisionMesh* mesh);

    // The sharp edges followed by the extra (VGS boundary) edges, given as (tail, head), that are not
    // sharp already. The mesh's own features are left alone: the caller moves the result in.
    MeshFeatures buildFeatures(const std::vector<VertexPair>& sharpEdges, const std::vector<VertexPair>& extraEdges);

    // Replaces paths() by the chains of the edges, each of which must have been registered by
    // buildFeatures. An edge that is not a half-edge of the mesh is skipped.
    void chainEdges(const std::vector<VertexPair>& edges);
    // The vertices a path arriving along h reaches beyond h's head, farthest first and h's head last;
    // the edges crossed go into usedEdges. A path ends at a border.
    std::vector<std::size_t> tracePath(const HalfEdge& h, std::unordered_set<std::size_t>& usedEdges);
    // The feature half-edge ending at h's head through which a path arriving along h goes on
    // straightest, bending by less than the connection angle; h itself when none does. Among equal
    // angles the first met rotating from the half-edge after h wins; an angle that is not a number
    // never does.
    HalfEdge bestContinuation(const HalfEdge& h);
    // The path's curve: closed, or with end arcs fitted to the normals of both sides at each end.
    CubicSpline fitPathCurve(const std::vector<std::size_t>& path, bool closed, const FeatureEdgeRefMap& stopEdges);

    const std::vector<SharpEdgePath>& paths() const { return paths_; }

private:
    void registerEdge(const VertexPair& edge, std::size_t index);
    bool isRegistered(const VertexPair& edge) const;

    std::vector<SharpEdgePath> paths_;
    SubdivisionMesh& mesh_;
    const IndexedMesh& meshData_;
    double connectionAngle_;
    // [a][b] and [b][a]: the index of feature edge (a, b); the first index given to a pair stays.
    std::unordered_map<std::size_t, std::unordered_map<std::size_t, std::size_t>> vertexEdges_;
};
