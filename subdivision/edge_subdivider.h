#pragma once

// Face refinement: every coarse face of the extended mesh is cut by the edge subdivision count N.
// A plain face becomes an N x N grid of N^2 triangles, the first face of an extension strip one row
// of 2N + 1 triangles whose outer side is resampled at half steps on a local patch, and the second
// face of a strip nothing. The refined mesh keeps the coarse vertices at their indices, carries the
// positions of a purely linear refinement as alternate positions, and links every refined half-edge
// to the coarse half-edge it lies on or runs along.

#include "mesh/types.h"
#include "subdivision/half_edge.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_detector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// What face refinement hands back: the pipeline scales the VGS regions with it and strips the
// extensions with it.
struct ExtensionState {
    // Every point made on a feature curve -> the coinciding point of the side made first for that
    // feature edge; a point of that first side maps to itself.
    std::unordered_map<std::size_t, std::size_t> mergeTargets;
    // The offset vertices and the points of the strips' outer edges.
    std::unordered_set<std::size_t> extensionVertices;
    MeshFeatures::EdgeMap<StripEdgeOrigin> stripEdgeOrigins;
    // One per refined VGS seed face: the first refined face of the coarse seed face.
    std::vector<VgsTransform> vgsTransforms;
};

// The refined points made along the three edges of one coarse face (edge k runs from corner k to
// corner k + 1), each from the edge's tail to its head. The points of one edge are always made one
// after the other, so a list is the run of indices first .. first + count - 1. A run stays empty
// when its face took the points over from the face across the edge.
struct EdgePointRun {
    std::size_t first = 0;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    std::size_t operator[](std::size_t m) const { return first + m; }
};

struct FaceEdgePoints {
    std::array<EdgePointRun, 3> edges;

    EdgePointRun& operator[](int k) { return edges[std::size_t(k)]; }
    const EdgePointRun& operator[](int k) const { return edges[std::size_t(k)]; }
};

// Whether the refined mesh gets what only a smoothing of it reads: the alternate positions and the
// link to the coarse mesh. "No smoothing" reads neither, and the link is most of the refinement's
// time and memory.
enum class SmoothingData { Build, Omit };

// The length of h, in single precision, summed as dy^2 + dz^2 + dx^2.
float halfEdgeLengthF(const HalfEdge& h, const IndexedMesh& mesh);

// One object per subdivision request: constructed, asked once for refineFaces, discarded.
class EdgeSubdivider {
public:
    // Takes the extended mesh over and keeps fixedVertices by reference (only inserted into); the
    // extension vertices join it at once. Reads N from SubdivisionOptions::instance and throws
    // std::invalid_argument when it is below 2.
    EdgeSubdivider(ExtendedMesh extended, std::unordered_set<std::size_t>& fixedVertices,
                   SmoothingData smoothingData = SmoothingData::Build);

    // Replaces target by the refined mesh (alternate positions and coarse link included unless
    // omitted), adds the strip chains to the fixed vertices and returns the extension state. A second
    // call throws std::logic_error.
    ExtensionState refineFaces(SubdivisionMesh& target);

    // The two face kinds; both append to the refined mesh under construction.
    void refinePlainFace(std::size_t f, IndexedMesh& refined);
    void refineStripFace(std::size_t f, IndexedMesh& refined);

    // refinedEdgeOrigins[u][v] = (a, b) unless (u, v) already has an entry.
    void linkRefinedEdge(std::pair<std::size_t, std::size_t> uv, std::pair<std::size_t, std::size_t> ab);
    // Links the points made along edge k of coarse face f to that coarse edge.
    void recordEdgeChain(std::size_t f, int k, const std::vector<std::size_t>& pts);

    // The refined points along coarse half-edge (f, k), from its tail to its head: N - 1 of them, or
    // N on a strip's outer edge, where he is the input face's half-edge across the strip base.
    std::vector<std::size_t> edgePoints(IndexedMesh& refined, std::vector<FaceEdgePoints>& faceEdgePoints,
                                        std::size_t f, int k, std::optional<HalfEdge> he);

    // The height-to-base ratio of he's triangle, stretched by the VGS transform of he's tail. A
    // degenerate triangle falls back to the plain ratio and, where that is zero, the equilateral one.
    double vgsEdgeRatio(const HalfEdge& he);

    // The coarse working mesh (features and vertex transforms included until refineFaces moves them).
    const SubdivisionMesh& coarseMesh() const { return mesh; }
    std::int32_t subdivisionCount() const { return edgeSubdivisionCount; }

private:
    std::vector<std::size_t> featureEdgePoints(IndexedMesh& refined, std::size_t f, int k, const StripEdgeOrigin& origin,
                                               std::size_t p, std::size_t q, bool pairIsTailHead);
    std::vector<std::size_t> outerEdgePoints(IndexedMesh& refined, std::size_t f, int k, const HalfEdge& he);
    EdgePointRun straightEdgePoints(IndexedMesh& refined, std::size_t f, int k);
    std::optional<Matrix3f> transformOf(std::size_t vertex) const;
    // The points of edge k of plain face f as a run read forwards (step 1) or backwards (step -1):
    // edgePoints without a list of its own.
    struct OrientedRun {
        std::size_t start = 0;
        std::ptrdiff_t step = 1;
        std::size_t at(int m) const { return std::size_t(std::ptrdiff_t(start) + step * m); }
    };
    OrientedRun plainEdgePoints(IndexedMesh& refined, std::size_t f, int k);
    // The N - 1 points the face across (f, k) made, if it has made them.
    const EdgePointRun* pointsAcross(const std::vector<FaceEdgePoints>& faceEdgePoints, std::size_t f, int k);
    const StripEdgeOrigin* stripEdgeOrigin(std::size_t p, std::size_t q) const;
    void storeRun(std::size_t f, int k, const std::vector<std::size_t>& pts);

    std::int32_t edgeSubdivisionCount = 0;
    SubdivisionMesh mesh;
    MeshFeatures::EdgeMap<StripEdgeOrigin> stripEdgeOrigins;
    std::unordered_set<std::size_t> extensionVertices;
    // Ascending keys by construction: points are numbered in the order they are made.
    std::vector<std::pair<std::size_t, Vec3f>> alternatePoints;
    std::unordered_set<std::size_t>& fixedVertices;
    std::unordered_map<std::size_t, std::unordered_map<std::size_t, std::vector<std::size_t>>> edgePointCache;
    std::unordered_map<std::size_t, std::size_t> mergeTargets;
    std::vector<FaceEdgePoints> faceEdgePoints;
    // Absent when the smoothing data are omitted.
    std::unique_ptr<CoarseMeshLink> link;
    bool facesRefined = false;
    std::unordered_map<std::size_t, Matrix3f> seedFaceTransforms;
    std::vector<VgsTransform> refinedVgsTransforms;

    // The grid of the face being refined, rows 0 .. N one after the other, and the points of one of
    // its edges for the link; kept between faces.
    std::vector<std::size_t> grid;
    std::vector<std::size_t> chain;
};
