#pragma once

// Cutting the mesh open along its feature curves and extending each side beyond the curve by a
// strip of two triangles per feature edge, so that every side can be faired as a surface that runs
// on across the curve.

#include "mesh/types.h"
#include "subdivision/half_edge.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/vgs_detector.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The feature edge of the input mesh that a strip's base edge runs along, in the direction of its
// feature curve. The base edge's first vertex is a copy of a when aIsOrigin is set, else of b.
struct StripEdgeOrigin {
    std::size_t a = 0;
    std::size_t b = 0;
    bool aIsOrigin = false;
};

// The input mesh cut open along its feature curves, with the extension strips appended.
struct ExtendedMesh {
    // The input faces with their indices (corners at feature vertices re-pointed to the sector
    // corners), then two faces per strip; the input vertices unchanged, then the row vertices.
    IndexedMesh mesh;
    // The offset vertices beyond the curves.
    std::unordered_set<std::size_t> extensionVertices;
    // [Y0][Z0]: keyed by a strip's base edge.
    MeshFeatures::EdgeMap<StripEdgeOrigin> stripEdgeOrigins;
    // The input's curves, curveRefs per strip base edge in curve direction, no VGS boundary edges,
    // and a patch per strip along a VGS boundary edge.
    MeshFeatures features;
    std::vector<GluedHalfEdgePair> gluedHalfEdges;
    std::vector<VgsTransform> vgsTransforms;
};

// Builds the extended mesh of one subdivision request: made, asked once for build, discarded.
// Replaces the mesh's MeshFeatures by the chained sharp and VGS boundary edges; the mesh's faces and
// positions are never written. A fan walk that cannot close round a feature vertex (a border or a
// non-manifold vertex) throws std::runtime_error naming the vertex.
class SurfaceExtensionBuilder {
public:
    // spacing: the offset distance as a fraction of a feature vertex's longest incident edge.
    SurfaceExtensionBuilder(SubdivisionMesh& mesh, double spacing, const std::vector<VertexPair>& sharpEdges,
                            VgsResult vgs);

    ExtendedMesh build();

    // The two steps of build, in this order.
    void splitVertices();
    void stitchStrips();

private:
    // One per sector of a feature vertex: the corner vertex, then rows offset vertices.
    using Row = std::vector<std::size_t>;

    double offsetLength(std::size_t v, const HalfEdge& h0, std::size_t& fanFaces) const;
    Vec3f sectorTangent(std::size_t v, const HalfEdge& h0, const std::unordered_set<std::size_t>& sector,
                        std::size_t from, std::size_t to);
    void addStrip(std::size_t v, std::size_t w, const Row& y, const Row& z);

    SubdivisionMesh& mesh;
    const IndexedMesh& meshData;
    FaceAdjacency& adjacency;
    std::int32_t rows = 1;
    MeshFeatures features;
    // Every feature edge in both directions: [tail][head] = (curve, segment). Ordered, so that the
    // numbering of the added vertices and faces depends on the input alone.
    std::map<std::size_t, std::map<std::size_t, std::pair<std::size_t, std::size_t>>> featureEdges;
    const std::vector<std::size_t>& vertexFaces;
    double spacing;
    MeshFeatures::EdgeMap<StripEdgeOrigin> stripEdgeOrigins;
    std::vector<Vec3i> faces;
    std::vector<Vec3f> vertices;
    // [v][n]: the row of v's sector that begins at the feature edge v -> n.
    std::map<std::size_t, std::map<std::size_t, Row>> rowsOf;
    // v's feature neighbours in rotation order.
    std::map<std::size_t, std::vector<std::size_t>> featureNeighbours;
    std::vector<GluedHalfEdgePair> gluedHalfEdges;
    std::vector<VgsTransform> vgsTransforms;
    std::vector<HalfEdge> vgsBoundary;
};
