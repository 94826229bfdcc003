#pragma once

// The discrete Laplacian at a vertex of the refined mesh, as the fairing solver expands it: a scale
// (one over the vertex's area) and weighted neighbours, each a vertex or a fixed point. Ordinary
// vertices get the cotangent stencil of their one-ring; coarse vertices on feature curves and on
// sharp fans get rings in which part of the fan is replaced by virtual neighbours placed where the
// surface on the side of the previous vertex would go on. Distances, angles and areas are measured
// on the alternate positions (the linear refinement), needles and zero-area faces mollified
// (mollified_triangle.h); fixed points carry the true positions. No weight is negative.

#include "mesh/types.h"
#include "subdivision/half_edge.h"
#include "subdivision/subdivision_mesh.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

// A stencil neighbour: a vertex of the mesh or a fixed point (its own value at every power).
struct StencilNode {
    std::variant<std::size_t, Vec3f> node;

    static StencilNode vertex(std::size_t v) { return {v}; }
    static StencilNode fixedPoint(const Vec3f& p) { return {p}; }

    bool isVertex() const { return std::holds_alternative<std::size_t>(node); }
    // Throw std::bad_variant_access when the node is of the other kind.
    std::size_t vertexIndex() const { return std::get<std::size_t>(node); }
    const Vec3f& point() const { return std::get<Vec3f>(node); }
};

struct StencilEntry {
    StencilNode node;
    double weight = 0;
};

// (L u)(v) = scale * (sum of weight * u(node) - (sum of weights) * u(v)).
struct LaplaceStencil {
    double scale = 0;
    std::vector<StencilEntry> entries;  // in ring order
};

// A neighbour that is not a vertex: `shape` is measured, `value` is what the stencil entry carries.
struct VirtualNeighbour {
    Vec3f shape = Vec3f::Zero();
    Vec3f value = Vec3f::Zero();
};

// One element of the neighbour ring from which a ring stencil is built.
struct RingNeighbour {
    std::variant<std::size_t, VirtualNeighbour> neighbour;

    static RingNeighbour vertex(std::size_t v) { return {v}; }
    static RingNeighbour virtualPoint(const VirtualNeighbour& n) { return {n}; }

    bool isVertex() const { return std::holds_alternative<std::size_t>(neighbour); }
    std::size_t vertexIndex() const { return std::get<std::size_t>(neighbour); }
    const VirtualNeighbour& virtualNeighbour() const { return std::get<VirtualNeighbour>(neighbour); }
};

// The cotangent of the interior angle at g's head in g's face, cosine clamped to [-0.9999, 0.9999].
// Passing next(h) gives the cotangent of the angle opposite h.
double cotAngleAtHead(const HalfEdge& g, SubdivisionMesh& mesh);

// False when the scale, a weight or a fixed point is not finite (a ring triangle whose three
// corners coincide has no area, even mollified).
bool stencilIsFinite(const LaplaceStencil& stencil);
// Throws std::runtime_error naming vertex v when its stencil is not finite.
void requireFiniteStencil(const LaplaceStencil& stencil, std::size_t v);

// Serves the stencils of one refined mesh (it must carry a CoarseMeshLink) to one fairing run.
// The mesh must outlive the provider.
class LaplaceStencilProvider {
public:
    // Reads keepSharpFans and subdivisionType from the process-wide options once, here.
    LaplaceStencilProvider(SubdivisionMesh& mesh, std::int32_t edgeSubdivisionCount);

    // Builds the vertex areas (if the mesh has none yet) and the cotangent weights from the positions
    // standing in `vertices`; the solver calls it with the alternate positions swapped in. Must run
    // before the first stencil request.
    void prepare();

    // The stencil of v, reached from `previous` (consulted only for feature-chain vertices). The
    // reference stays valid and the stencil unchanged until the provider is destroyed. Stencils are
    // cached per vertex on first request, sharp-fan stencils excepted (a new one per request).
    // Throws std::runtime_error when a fan walk cannot close, std::bad_optional_access for a corner
    // vertex without its coarse half-edges, std::out_of_range for an index outside the mesh.
    const LaplaceStencil& stencil(std::size_t v, std::size_t previous);

    // The builders behind stencil().
    LaplaceStencil interiorStencil(std::size_t v);
    LaplaceStencil ringStencil(std::size_t v, const std::vector<RingNeighbour>& ring);
    LaplaceStencil sharpFanStencil(std::size_t v, std::size_t previous, const Vec3f& axis);
    // The corner vertex at the open end of a feature curve: its sector plus one copy of the feature
    // neighbour as a fixed point.
    LaplaceStencil curveStencil(std::size_t v, std::size_t previous);
    // Any other feature corner vertex: the sector on the previous vertex's side, the rest of the fan
    // replaced by virtual neighbours about every 60 degrees from the coarse faces' patches.
    LaplaceStencil cornerStencil(std::size_t v, std::size_t previous);

    // One weight per half-edge slot: the mean of the cotangents opposite the edge, or the one-sided
    // cotangent times 0.5 at a border, and 0 where that is negative. Opposite half-edges share
    // their weight.
    void computeHalfEdgeWeights();

    // Lookups into the coarse mesh of the link.
    bool isFeatureChainVertex(std::size_t v) const;
    std::optional<HalfEdge> coarseHalfEdge(const HalfEdge& h);
    std::optional<HalfEdge> coarseFeatureHalfEdge(const HalfEdge& h);
    // The stored patch of coarse half-edge h's direction, else a cubic fit over h's coarse face.
    VgsPatch coarseVgsPatch(const HalfEdge& h);

    bool usesSharpFanStencils() const { return useSharpFanStencils; }
    std::int32_t subdivisionCount() const { return edgeSubdivisionCount; }
    const std::vector<std::array<double, 3>>& weights() const { return halfEdgeWeights; }
    // The prepared weight of half-edge h; throws std::out_of_range outside the table.
    double halfEdgeWeight(const HalfEdge& h) const;
    std::size_t cachedStencilCount() const { return cache.size(); }
    std::size_t sharpFanStencilCount() const { return sharpFanStencils.size(); }

private:
    const CoarseMeshLink& link() const;
    bool isFeatureHalfEdge(const HalfEdge& g);
    // The VGS scaling matrix of v, the identity when it has none.
    Matrix3f vertexTransform(std::size_t v) const;
    // rotateAboutTail, throwing std::runtime_error naming v at a border.
    HalfEdge stepAround(const HalfEdge& h, std::size_t v) const;
    // The number of faces round h0's tail v; throws std::runtime_error when the fan does not close.
    std::size_t fanSize(const HalfEdge& h0, std::size_t v) const;

    bool useSharpFanStencils = false;
    std::int32_t edgeSubdivisionCount = 0;
    std::unordered_map<std::size_t, LaplaceStencil> cache;  // node-based: references stay valid
    std::deque<LaplaceStencil> sharpFanStencils;           // elements never move
    SubdivisionMesh* mesh = nullptr;
    IndexedMesh* meshData = nullptr;
    FaceAdjacency* adjacency = nullptr;
    std::vector<std::array<double, 3>> halfEdgeWeights;
};
