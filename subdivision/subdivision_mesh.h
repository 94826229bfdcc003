#pragma once

// The working mesh of the subdivision core: an indexed triangle mesh with its derived data (built at
// the first request and never rebuilt), half-edge navigation and the feature records it carries.
//
// Borders and bad input: navigation answers the none half-edge where no half-edge exists; every fan
// walk stops at a border and takes at most as many steps as there are faces. Reading a vertex or a
// position through a half-edge that names no corner of the mesh throws std::out_of_range.

#include "mesh/face_neighbors.h"
#include "mesh/types.h"
#include "subdivision/cubic_spline.h"
#include "subdivision/half_edge.h"

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class SubdivisionMesh;

// The face across every edge, with the navigation that derives from it and the face list.
class FaceAdjacency {
public:
    // Entry j of face f: the face across the edge leaving corner j, -1 when none.
    FaceNeighborTable neighbours;
    // The owning mesh's face list; the mesh re-binds it when it is moved.
    const std::vector<Vec3i>* faces = nullptr;

    FaceAdjacency(FaceNeighborTable neighbours, const std::vector<Vec3i>& faces);

    // True when h names a corner of an existing face.
    bool contains(const HalfEdge& h) const;

    // Next and previous in the same face; none for a half-edge that names no corner.
    HalfEdge next(const HalfEdge& h) const;
    HalfEdge previous(const HalfEdge& h) const;
    // The half-edge across h's edge, running from h's head; none at a border. A none h is returned as is.
    HalfEdge opposite(const HalfEdge& h) const;
    // opposite(next(h)): the half-edge ending at h's head in the face across the edge after h.
    HalfEdge rotate(const HalfEdge& h) const;
    // next(opposite(h)): the next half-edge leaving h's tail; none at a border.
    HalfEdge rotateAboutTail(const HalfEdge& h) const;
    // opposite(previous(h)): the previous half-edge leaving h's tail, the reverse of rotateAboutTail.
    HalfEdge rotateAboutTailBackward(const HalfEdge& h) const;
    // Number of faces around h's tail; 0 when the fan reaches a border or does not close.
    std::int32_t valence(const HalfEdge& h) const;

    // How a walk round a vertex ended: back at its start, at borders (both sides visited), cut off
    // after one step per face without closing (a non-manifold vertex), or stopped by its visitor.
    enum class FanEnd { Closed, Border, Unclosed, Stopped };

    // Calls visit(g) for every half-edge g leaving start's tail, start first, then in rotateAboutTail
    // order. If that reaches a border, the walk goes on from start in the other direction up to the
    // other border, so an open fan is visited whole too. visit returns false to stop the walk. The
    // walk makes at most as many visits as the mesh has faces.
    template <class Visit>
    FanEnd forEachAroundTail(const HalfEdge& start, Visit&& visit) const;

    // Writes one glued pair into the table; pairs naming faces outside the table are ignored.
    void glue(const GluedHalfEdgePair& pair);
};

// One edge of a feature path.
struct FeatureEdgeRef {
    std::size_t curve = 0;    // index into MeshFeatures::curves
    std::size_t segment = 0;  // the curve segment that the edge follows
    bool sharp = false;
};

// The answer of findFeatureEdge; all zero when not found.
struct FeatureEdgeMatch {
    bool found = false;
    bool sameDirection = false;  // the half-edge runs in the stored direction
    std::size_t curve = 0;
    std::size_t segment = 0;
};

// A local cubic patch over one triangle, or over the two triangles of a base half-edge A -> B.
// The default patch is empty, a placeholder until a fitted one is assigned. Its fits and its
// evaluation are defined with the patch code (vgs_patch.cpp).
class VgsPatch {
public:
    using Coefficients = Eigen::Matrix<double, 10, 3, Eigen::ColMajor | Eigen::DontAlign>;

    // Corner positions in fit order: A, B, C for a triangle fit; A, B, C, A, D, B for an edge fit.
    std::vector<Vec3f> points;
    // Parameter points of the corners off the base edge: {C} or {C, D}.
    std::vector<Vec2f> uvs;
    // coefficients(k, c): monomial k of coordinate c, stored coordinate after coordinate.
    Coefficients coefficients = Coefficients::Zero();
    // A one-segment curve from A to B whose offset from the chord pointAt adds.
    std::optional<CubicSpline> correction;

    VgsPatch() = default;
    VgsPatch(const HalfEdge& h, bool edgeFit, SubdivisionMesh* mesh, bool forcePlanar);

    Vec3f pointAt(const Vec2f& uv) const;
    Vec3f pointAtDistance(const Vec2f& uv, const std::optional<Matrix3f>& transform) const;
    static std::vector<Vec3f> sampleCurve(const HalfEdge& h, SubdivisionMesh* mesh,
                                          const std::vector<double>& parameters);
    static void setBasisRow(Eigen::MatrixXd& basis, Eigen::MatrixXd& targets, Eigen::Index row, const Vec2f& uv,
                            const Vec3f& target);

private:
    void fitEdge(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar);
    void fitTriangle(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar);
};

// The feature records a mesh carries.
struct MeshFeatures {
    template <class T>
    using EdgeMap = std::unordered_map<std::size_t, std::unordered_map<std::size_t, T>>;

    std::vector<CubicSpline> curves;                // one per feature path
    EdgeMap<FeatureEdgeRef> curveRefs;              // [tail][head], once per edge, in the path's direction
    std::unordered_map<std::size_t, std::unordered_set<std::size_t>> vgsBoundaryEdges;  // either direction
    EdgeMap<VgsPatch> edgePatches;                  // [tail][head] of a directed strip edge
};

struct CoarseMeshLink;

// faces and vertices (the IndexedMesh base) plus derived data and feature records. A mesh is never
// copied: copy its IndexedMesh and build a new mesh from that.
class SubdivisionMesh : public IndexedMesh {
public:
    std::vector<GluedHalfEdgePair> gluedHalfEdges;  // replace through setGluedHalfEdges
    std::unique_ptr<CoarseMeshLink> coarseLink;     // only in a mesh made by face refinement
    std::vector<Vec3f> alternatePositions;          // empty, or a second position per vertex
    std::map<std::size_t, Matrix3f> vertexTransforms;  // VGS scaling matrix of each scaled vertex
    MeshFeatures features;

    SubdivisionMesh();
    explicit SubdivisionMesh(IndexedMesh mesh);
    SubdivisionMesh(SubdivisionMesh&& other) noexcept;
    SubdivisionMesh& operator=(SubdivisionMesh&& other) noexcept;
    SubdivisionMesh(const SubdivisionMesh&) = delete;
    SubdivisionMesh& operator=(const SubdivisionMesh&) = delete;
    ~SubdivisionMesh();

    IndexedMesh& meshData() { return *this; }
    const IndexedMesh& meshData() const { return *this; }

    // Derived data, built at the first request from the mesh as it stands then and kept from then on
    // (an empty result counts as missing and is built again). Building any of them throws
    // std::out_of_range when a face uses a vertex index outside the vertex list.
    FaceAdjacency& adjacency();
    const std::vector<Vec3f>& faceNormals();
    const std::vector<std::size_t>& vertexFaces();
    const std::vector<double>& vertexAreas();

    // Replaces the glued pairs; written into the adjacency at once if it exists, else when it is built.
    void setGluedHalfEdges(std::vector<GluedHalfEdgePair> pairs);
    // Exchanges vertices and alternatePositions in constant time.
    void swapVertexBuffers();

    // A copy of the patch of h's own direction, none when there is none.
    std::optional<VgsPatch> findVgsPatch(const HalfEdge& h) const;
    bool isVgsBoundaryEdge(std::size_t a, std::size_t b) const;

    // Multiplies every vertex in vertexTransforms (ascending) by its matrix or by its inverse.
    void applyVgsTransforms(bool inverse);
    // Multiplies one vertex, in both position buffers when the alternate one is filled.
    void transformVertex(std::size_t vertex, const Matrix3f& m, bool inverse);

private:
    void requireValidIndices() const;
    void bindAdjacency();

    std::unique_ptr<FaceAdjacency> adjacency_;
    std::vector<double> vertexAreas_;
    std::vector<std::size_t> vertexFaces_;
    std::vector<Vec3f> faceNormals_;
};

// The refined mesh's link to the coarse mesh it was refined from.
struct CoarseMeshLink {
    SubdivisionMesh coarseMesh;
    // [u][v] = (a, b): the coarse half-edge a -> b that refined half-edge u -> v lies on or runs along.
    // A refined vertex has about six such half-edges: they are kept inline, so that refinement makes
    // one allocation per vertex rather than one per half-edge.
    std::unordered_map<std::size_t,
                       boost::container::small_flat_map<std::size_t, std::pair<std::size_t, std::size_t>, 6>>
        refinedEdgeOrigins;
    std::set<std::size_t> featureChainVertices;
};

// Navigation helpers. The ones that read vertices or positions throw std::out_of_range for a
// half-edge that names no corner of the mesh (the none half-edge included).
std::pair<std::size_t, std::size_t> halfEdgeVertices(const HalfEdge& h, const IndexedMesh& mesh);
std::pair<Vec3f, Vec3f> halfEdgeEndpoints(const HalfEdge& h, const IndexedMesh& mesh);
Vec3f halfEdgeVector(const HalfEdge& h, const IndexedMesh& mesh);
Vec3f halfEdgeMidpoint(const HalfEdge& h, const IndexedMesh& mesh);
double halfEdgeLength(const HalfEdge& h, const IndexedMesh& mesh);
HalfEdge firstHalfEdge(std::size_t f);
// The half-edge of face f whose tail is v (corners tried from 0 up); none when f does not use v.
HalfEdge halfEdgeFromVertexInFace(std::size_t v, std::size_t f, const IndexedMesh& mesh);
// (f, (c + 2) mod 3): the half-edge of face f whose head is at corner c.
HalfEdge halfEdgeEndingAtCorner(int c, std::size_t f);
// The half-edge from a to b, or none. An open fan round a is searched from both sides.
HalfEdge findHalfEdge(std::size_t a, std::size_t b, SubdivisionMesh& mesh);
FeatureEdgeMatch findFeatureEdge(const HalfEdge& h, const SubdivisionMesh& mesh);

// Geometry.
// Interior angle of h's face at h's head, single precision, cosine clamped to [-0.9999, 0.9999].
float cornerAngle(const HalfEdge& h, const IndexedMesh& mesh);
// Angle between the unit normals on both sides of h, in [0, pi); 0 at a border (no face across).
double dihedralAngle(const HalfEdge& h, SubdivisionMesh& mesh);
// Corner-angle-weighted mean of the face normals round v, not normalised; an open fan counts the
// faces it has; zero for a vertex used by no face.
Vec3f angleWeightedVertexNormal(std::size_t v, SubdivisionMesh& mesh);
// Mixed area of the corner between sides b and c of a triangle whose third side is a; NaN when the
// sides break the strict triangle inequality.
double mixedVoronoiArea(double a, double b, double c);
// Each vertex's mixed area summed over its fan: NaN where the fan does not close, 0 for a vertex
// used by no face.
std::vector<double> vertexMixedAreas(SubdivisionMesh& mesh);
// Angle from u to w in (0, 2 pi]: equal directions give 2 pi.
float orientedAngle(const Vec3f& u, const Vec3f& w, bool positive);
// w - (n . w) n for a unit normal n.
Vec3f projectOntoPlane(const Vec3f& n, const Vec3f& w);
// One face per vertex: the highest-index face using it, 0 for an unused vertex.
std::vector<std::size_t> buildVertexFaceTable(const IndexedMesh& mesh);

// Small enough to inline: every fan walk of the core runs through these.
inline bool FaceAdjacency::contains(const HalfEdge& h) const
{
    return h.face >= 0 && std::size_t(h.face) < faces->size() && h.corner < 3;
}

inline HalfEdge FaceAdjacency::next(const HalfEdge& h) const
{
    return contains(h) ? HalfEdge(h.face, (h.corner + 1) % 3) : HalfEdge::none();
}

inline HalfEdge FaceAdjacency::previous(const HalfEdge& h) const
{
    return contains(h) ? HalfEdge(h.face, (h.corner + 2) % 3) : HalfEdge::none();
}

inline HalfEdge FaceAdjacency::opposite(const HalfEdge& h) const
{
    if (h.face < 0)
        return h;
    if (!contains(h) || std::size_t(h.face) >= neighbours.size())
        return HalfEdge::none();
    const int n = neighbours[std::size_t(h.face)][h.corner];
    if (n < 0 || std::size_t(n) >= faces->size())
        return HalfEdge::none();
    const int head = (*faces)[std::size_t(h.face)][(h.corner + 1) % 3];
    const Vec3i& across = (*faces)[std::size_t(n)];
    for (int c = 0; c < 3; ++c)
        if (across[c] == head)
            return {n, c};
    return HalfEdge::none();
}

inline HalfEdge FaceAdjacency::rotate(const HalfEdge& h) const { return opposite(next(h)); }

inline HalfEdge FaceAdjacency::rotateAboutTail(const HalfEdge& h) const { return next(opposite(h)); }

inline HalfEdge FaceAdjacency::rotateAboutTailBackward(const HalfEdge& h) const { return opposite(previous(h)); }

template <class Visit>
FaceAdjacency::FanEnd FaceAdjacency::forEachAroundTail(const HalfEdge& start, Visit&& visit) const
{
    if (!contains(start))
        return FanEnd::Border;
    const std::size_t limit = faces->size();
    std::size_t visits = 0;
    HalfEdge h = start;
    do {
        if (visits++ == limit)
            return FanEnd::Unclosed;
        if (!visit(h))
            return FanEnd::Stopped;
        h = rotateAboutTail(h);
    } while (h != start && !h.isNone());
    if (h == start)
        return FanEnd::Closed;
    for (h = rotateAboutTailBackward(start); !h.isNone(); h = rotateAboutTailBackward(h)) {
        if (h == start || visits++ == limit)
            return FanEnd::Unclosed;
        if (!visit(h))
            return FanEnd::Stopped;
    }
    return FanEnd::Border;
}
