/*
 * Holds a triangle mesh together with tables derived from it, and offers half-edge navigation and
 * angle, normal and area measures on top. Neighbours, face normals, vertex faces and vertex areas
 * are each built at the first request and then kept; the vertex measures reach their fan of faces
 * through the vertex-to-face table and then the adjacency. Glued half-edge pairs are laid over the
 * neighbour table, so fan walks see them as ordinary neighbours. The adjacency points at the
 * mesh's own face list, which is why moving a mesh has to bind it again.
 */
#include "subdivision/subdivision_mesh.h"

#include "mesh/mesh_model.h"
#include "subdivision/mollified_triangle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double halfPi = 1.5707963267948966;
constexpr double twoPi = 6.283185307179586;

// Clamps to [-limit, limit]; a cosine that is not a number (a zero-length side) becomes limit.
template <class T>
T clampCosine(T cosine, T limit)
{
    // The argument order handles the value that is not a number: std::min returns its first
    // argument unless the second is smaller, and that comparison is false here. Swapped, the bad
    // value would pass through to acos.
    return cosine < -limit ? -limit : std::min(limit, cosine);
}

// Half-edge c of a face runs from corner c to corner (c + 1) % 3, so offset 0 gives the tail and
// offset 1 the head; for corner 2 the head is corner 0. Throws rather than reading outside the
// face or vertex list.
std::size_t vertexAt(const HalfEdge& h, int cornerOffset, const IndexedMesh& mesh)
{
    if (h.face < 0 || std::size_t(h.face) >= mesh.faces.size() || h.corner > 2)
        throw std::out_of_range("half-edge names no corner of the mesh");
    const int v = mesh.faces[std::size_t(h.face)][(h.corner + cornerOffset) % 3];
    if (v < 0 || std::size_t(v) >= mesh.vertices.size())
        throw std::out_of_range("face uses a vertex that does not exist");
    return std::size_t(v);
}

std::size_t headVertex(const HalfEdge& h, const IndexedMesh& mesh) { return vertexAt(h, 1, mesh); }

const Vec3f& headPosition(const HalfEdge& h, const IndexedMesh& mesh) { return mesh.vertices[headVertex(h, mesh)]; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// HalfEdge and FaceAdjacency

std::size_t HalfEdge::tailVertex(const IndexedMesh& mesh) const { return vertexAt(*this, 0, mesh); }

Vec3f HalfEdge::tailPosition(const IndexedMesh& mesh) const { return mesh.vertices[tailVertex(mesh)]; }

// Keeps the address of the face list, not a copy, so the list must outlive this object, and
// whoever moves the list must set the pointer again.
FaceAdjacency::FaceAdjacency(FaceNeighborTable neighbours, const std::vector<Vec3i>& faces)
    : neighbours(std::move(neighbours)), faces(&faces)
{
}

// The number of half-edges leaving h's tail, or 0 when the walk does not come full circle, so a
// partial count at a border is never mistaken for a valence.
std::int32_t FaceAdjacency::valence(const HalfEdge& h) const
{
    std::int32_t count = 0;
    const FanEnd end = forEachAroundTail(h, [&](const HalfEdge&) {
        ++count;
        return true;
    });
    return end == FanEnd::Closed ? count : 0;
}

void FaceAdjacency::glue(const GluedHalfEdgePair& pair)
{
    const auto inTable = [&](const HalfEdge& h) {
        return h.face >= 0 && std::size_t(h.face) < neighbours.size() && h.corner < 3;
    };
    // The pair is skipped as a whole if either side lies outside the table; writing one side alone
    // would leave a link that leads across but not back.
    if (!inTable(pair.first) || !inTable(pair.second))
        return;
    neighbours[std::size_t(pair.first.face)][pair.first.corner] = pair.second.face;
    neighbours[std::size_t(pair.second.face)][pair.second.corner] = pair.first.face;
}

// ---------------------------------------------------------------------------------------------
// SubdivisionMesh

SubdivisionMesh::SubdivisionMesh() = default;

SubdivisionMesh::SubdivisionMesh(IndexedMesh mesh) : IndexedMesh(std::move(mesh)) {}

SubdivisionMesh::SubdivisionMesh(SubdivisionMesh&& other) noexcept
    : IndexedMesh(std::move(other)),
      gluedHalfEdges(std::move(other.gluedHalfEdges)),
      coarseLink(std::move(other.coarseLink)),
      alternatePositions(std::move(other.alternatePositions)),
      vertexTransforms(std::move(other.vertexTransforms)),
      features(std::move(other.features)),
      adjacency_(std::move(other.adjacency_)),
      vertexAreas_(std::move(other.vertexAreas_)),
      vertexFaces_(std::move(other.vertexFaces_)),
      faceNormals_(std::move(other.faceNormals_))
{
    bindAdjacency();
}

SubdivisionMesh& SubdivisionMesh::operator=(SubdivisionMesh&& other) noexcept
{
    if (this == &other)
        return *this;
    // Moves only the IndexedMesh part of other, so its remaining members are still intact for the
    // lines below.
    IndexedMesh::operator=(std::move(other));
    gluedHalfEdges = std::move(other.gluedHalfEdges);
    coarseLink = std::move(other.coarseLink);
    alternatePositions = std::move(other.alternatePositions);
    vertexTransforms = std::move(other.vertexTransforms);
    features = std::move(other.features);
    adjacency_ = std::move(other.adjacency_);
    vertexAreas_ = std::move(other.vertexAreas_);
    vertexFaces_ = std::move(other.vertexFaces_);
    faceNormals_ = std::move(other.faceNormals_);
    bindAdjacency();
    return *this;
}

SubdivisionMesh::~SubdivisionMesh() = default;

// The adjacency object changes owner without being rebuilt, so after a move it would still point
// at the face list of the mesh moved from.
void SubdivisionMesh::bindAdjacency()
{
    if (adjacency_)
        adjacency_->faces = &faces;
}

void SubdivisionMesh::requireValidIndices() const
{
    const std::size_t count = vertices.size();
    for (const Vec3i& f : faces)
        for (int c = 0; c < 3; ++c)
            if (f[c] < 0 || std::size_t(f[c]) >= count)
                throw std::out_of_range("face uses a vertex that does not exist");
}

// Glued pairs are applied after the neighbour search, since they override what the shared vertices
// alone say. Pairs set before the first call are picked up here; setGluedHalfEdges handles those
// set later.
FaceAdjacency& SubdivisionMesh::adjacency()
{
    if (!adjacency_) {
        requireValidIndices();
        adjacency_ = std::make_unique<FaceAdjacency>(its_find_neighbors_parallel(*this), faces);
        for (const GluedHalfEdgePair& pair : gluedHalfEdges)
            adjacency_->glue(pair);
    }
    return *adjacency_;
}

const std::vector<Vec3f>& SubdivisionMesh::faceNormals()
{
    // An empty list stands for "not computed yet". Once filled, it is returned as it is, so the
    // normals describe the positions at the time of the first call.
    if (faceNormals_.empty()) {
        requireValidIndices();
        faceNormals_ = its_face_unit_normals(*this);
    }
    return faceNormals_;
}

const std::vector<std::size_t>& SubdivisionMesh::vertexFaces()
{
    if (vertexFaces_.empty())
        vertexFaces_ = buildVertexFaceTable(*this);
    return vertexFaces_;
}

const std::vector<double>& SubdivisionMesh::vertexAreas()
{
    if (vertexAreas_.empty())
        vertexAreas_ = vertexMixedAreas(*this);
    return vertexAreas_;
}

// Works before or after the adjacency is built. With a built table it only adds links: those glued
// by an earlier call are not undone.
void SubdivisionMesh::setGluedHalfEdges(std::vector<GluedHalfEdgePair> pairs)
{
    gluedHalfEdges = std::move(pairs);
    if (adjacency_)
        for (const GluedHalfEdgePair& pair : gluedHalfEdges)
            adjacency_->glue(pair);
}

// Exchanges the two position sets without copying vertices. Cached normals and areas are not
// recomputed by this.
void SubdivisionMesh::swapVertexBuffers() { vertices.swap(alternatePositions); }

std::optional<VgsPatch> SubdivisionMesh::findVgsPatch(const HalfEdge& h) const
{
    // Answers "no patch" for a half-edge that names no corner; without this test halfEdgeVertices
    // would throw.
    if (h.face < 0 || std::size_t(h.face) >= faces.size() || h.corner > 2)
        return std::nullopt;
    const auto [tail, head] = halfEdgeVertices(h, *this);
    const auto row = features.edgePatches.find(tail);
    if (row == features.edgePatches.end())
        return std::nullopt;
    // Looks up tail to head only, so a half-edge and its opposite can have different answers,
    // unlike isVgsBoundaryEdge, which accepts either direction.
    const auto patch = row->second.find(head);
    if (patch == row->second.end())
        return std::nullopt;
    return patch->second;
}

bool SubdivisionMesh::isVgsBoundaryEdge(std::size_t a, std::size_t b) const
{
    const auto holds = [&](std::size_t from, std::size_t to) {
        const auto row = features.vgsBoundaryEdges.find(from);
        return row != features.vgsBoundaryEdges.end() && row->second.count(to) != 0;
    };
    return holds(a, b) || holds(b, a);
}

// Calling this with false and later with true brings each vertex back to its place up to rounding,
// provided the matrices are invertible and unchanged in between.
void SubdivisionMesh::applyVgsTransforms(bool inverse)
{
    for (const auto& [vertex, m] : vertexTransforms)
        transformVertex(vertex, m, inverse);
}

void SubdivisionMesh::transformVertex(std::size_t vertex, const Matrix3f& m, bool inverse)
{
    const Matrix3f a = inverse ? Matrix3f(m.inverse()) : m;
    Vec3f& position = vertices.at(vertex);
    position = a * position;
    // The alternate positions get the same matrix, so both buffers stay in the same space
    // whichever one swapVertexBuffers makes current.
    if (!alternatePositions.empty()) {
        Vec3f& alternate = alternatePositions.at(vertex);
        alternate = a * alternate;
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation helpers

std::pair<std::size_t, std::size_t> halfEdgeVertices(const HalfEdge& h, const IndexedMesh& mesh)
{
    return {h.tailVertex(mesh), headVertex(h, mesh)};
}

std::pair<Vec3f, Vec3f> halfEdgeEndpoints(const HalfEdge& h, const IndexedMesh& mesh)
{
    return {h.tailPosition(mesh), headPosition(h, mesh)};
}

Vec3f halfEdgeVector(const HalfEdge& h, const IndexedMesh& mesh)
{
    return headPosition(h, mesh) - h.tailPosition(mesh);
}

Vec3f halfEdgeMidpoint(const HalfEdge& h, const IndexedMesh& mesh)
{
    return (h.tailPosition(mesh) + headPosition(h, mesh)) * 0.5f;
}

double halfEdgeLength(const HalfEdge& h, const IndexedMesh& mesh) { return double(halfEdgeVector(h, mesh).norm()); }

HalfEdge firstHalfEdge(std::size_t f) { return {std::int32_t(f), 0}; }

HalfEdge halfEdgeFromVertexInFace(std::size_t v, std::size_t f, const IndexedMesh& mesh)
{
    if (f >= mesh.faces.size())
        return HalfEdge::none();
    for (int c = 0; c < 3; ++c)
        if (mesh.faces[f][c] >= 0 && std::size_t(mesh.faces[f][c]) == v)
            return {std::int32_t(f), c};
    return HalfEdge::none();
}

// The half-edge ending at corner c starts two corners on: for c = 0 it is half-edge 2, which runs
// from corner 2 to corner 0.
HalfEdge halfEdgeEndingAtCorner(int c, std::size_t f) { return {std::int32_t(f), (c + 2) % 3}; }

namespace {

// A half-edge leaving v, from the face the vertex-to-face table records; none for an unused vertex.
HalfEdge halfEdgeLeaving(std::size_t v, SubdivisionMesh& mesh)
{
    const std::vector<std::size_t>& table = mesh.vertexFaces();
    return v < table.size() ? halfEdgeFromVertexInFace(v, table[v], mesh) : HalfEdge::none();
}

}  // namespace

// Walks the fan round a until a half-edge has b as its head; returning false from the callback
// stops the walk. The result is directed from a to b, and is none if the walk does not meet b.
HalfEdge findHalfEdge(std::size_t a, std::size_t b, SubdivisionMesh& mesh)
{
    const HalfEdge start = halfEdgeLeaving(a, mesh);
    HalfEdge found = HalfEdge::none();
    mesh.adjacency().forEachAroundTail(start, [&](const HalfEdge& h) {
        if (headVertex(h, mesh) != b)
            return true;
        found = h;
        return false;
    });
    return found;
}

FeatureEdgeMatch findFeatureEdge(const HalfEdge& h, const SubdivisionMesh& mesh)
{
    if (h.face < 0 || std::size_t(h.face) >= mesh.faces.size() || h.corner > 2)
        return {};
    const auto [tail, head] = halfEdgeVertices(h, mesh);
    const auto lookup = [&](std::size_t from, std::size_t to) -> const FeatureEdgeRef* {
        const auto row = mesh.features.curveRefs.find(from);
        if (row == mesh.features.curveRefs.end())
            return nullptr;
        const auto ref = row->second.find(to);
        return ref == row->second.end() ? nullptr : &ref->second;
    };
    // The stored direction is tried first. The second flag of the answer is true when h runs the
    // way the edge was stored and false when it runs against it.
    if (const FeatureEdgeRef* ref = lookup(tail, head))
        return {true, true, ref->curve, ref->segment};
    if (const FeatureEdgeRef* ref = lookup(head, tail))
        return {true, false, ref->curve, ref->segment};
    return {};
}

// ---------------------------------------------------------------------------------------------
// Geometry

float cornerAngle(const HalfEdge& h, const IndexedMesh& mesh)
{
    // The angle at h's head, between h and the next half-edge, by the law of cosines: y = 3, x =
    // 4, z = 5 give cosine 0 and a right angle. For the angle at a half-edge's tail, pass the
    // previous half-edge. The clamp keeps results at least about 0.0141 away from 0 and pi.
    const HalfEdge next(h.face, (h.corner + 1) % 3);
    const HalfEdge previous(h.face, (h.corner + 2) % 3);
    const float x = halfEdgeVector(next, mesh).norm();
    const float y = halfEdgeVector(h, mesh).norm();
    const float z = halfEdgeVector(previous, mesh).norm();
    const float cosine = (x * x + y * y - z * z) / (2 * x * y);
    return std::acos(clampCosine(cosine, 0.9999f));
}

// The angle between the two face normals: 0 for a flat edge, pi/2 for the edge of a cube. An edge
// with no face across counts as flat.
double dihedralAngle(const HalfEdge& h, SubdivisionMesh& mesh)
{
    const HalfEdge across = mesh.adjacency().opposite(h);
    if (across.isNone() || h.face < 0)
        return 0;
    const std::vector<Vec3f>& normals = mesh.faceNormals();
    Vec3f p = normals[std::size_t(h.face)];
    Vec3f q = normals[std::size_t(across.face)];
    // Equal normals need their own exit, because the clamp below would report about 0.0141 instead
    // of 0.
    if (p == q)
        return 0;
    // Works on copies, so the cached normals stay as they are. A zero normal is not divided by its
    // length; against a non-zero one it yields a dot product of 0 and thus pi/2.
    for (Vec3f* n : {&p, &q})
        if (n->squaredNorm() > 0)
            n->normalize();
    return std::acos(clampCosine(double(p.dot(q)), 0.9999));
}

Vec3f angleWeightedVertexNormal(std::size_t v, SubdivisionMesh& mesh)
{
    const HalfEdge start = halfEdgeLeaving(v, mesh);
    const FaceAdjacency& adjacency = mesh.adjacency();
    const std::vector<Vec3f>& normals = mesh.faceNormals();

    // The fan in walk order, each entry the half-edge of its face that ends at v. On a closed fan the
    // sums start at the face after the start face and end with it.
    std::vector<HalfEdge> fan;
    const FaceAdjacency::FanEnd end = adjacency.forEachAroundTail(start, [&](const HalfEdge& leaving) {
        // The previous half-edge ends at v, which is where cornerAngle measures.
        fan.push_back(adjacency.previous(leaving));
        return true;
    });
    if (end == FaceAdjacency::FanEnd::Closed && !fan.empty())
        std::rotate(fan.begin(), fan.begin() + 1, fan.end());

    std::vector<float> angles;
    angles.reserve(fan.size());
    double total = 0;
    for (const HalfEdge& h : fan) {
        angles.push_back(cornerAngle(h, mesh));
        total += angles.back();
    }
    const float totalF = float(total);
    Vec3f sum = Vec3f::Zero();
    for (std::size_t i = 0; i < fan.size(); ++i)
        sum += normals[std::size_t(fan[i].face)] * angles[i] / totalF;
    // The weights add up to 1 but the sum is not normalised: three perpendicular faces with right
    // angles give (1/3, 1/3, 1/3), of length about 0.58. An empty fan gives the zero vector.
    return sum;
}

// The share of a triangle's area that belongs to the corner between sides b and c, opposite a. If
// that corner is obtuse the share is half the area, if another one is, a quarter; otherwise it is
// the Voronoi region. An equilateral triangle of side 1 gives about 0.144, a third of its area.
double mixedVoronoiArea(double a, double b, double c)
{
    // Strict inequalities, negated, so that flat triangles and lengths that are not numbers are
    // both turned away before acos and the divisions.
    if (!(c < a + b && b < a + c && a < b + c))
        return std::numeric_limits<double>::quiet_NaN();
    const double gamma = std::acos((a * a + b * b - c * c) / (2 * a * b));
    const double alpha = std::acos((b * b + c * c - a * a) / (2 * b * c));
    const double beta = pi - gamma - alpha;
    const double s = (a + b + c) * 0.5;
    const double area = std::sqrt(s * (s - a) * (s - b) * (s - c));
    if (alpha > halfPi)
        return area * 0.5;
    if (beta > halfPi || gamma > halfPi)
        return area * 0.25;
    return (c * c / std::tan(gamma) + b * b / std::tan(beta)) * 0.125;
}

std::vector<double> vertexMixedAreas(SubdivisionMesh& mesh)
{
    const FaceAdjacency& adjacency = mesh.adjacency();
    std::vector<double> areas(mesh.vertices.size(), 0.0);
    for (std::size_t v = 0; v < areas.size(); ++v) {
        const HalfEdge start = halfEdgeLeaving(v, mesh);
        // A vertex used by no face keeps area 0, whereas a fan that does not close gets a value
        // that is not a number, so its partial sum cannot pass for an area.
        if (start.isNone())
            continue;
        double sum = 0;
        const FaceAdjacency::FanEnd end = adjacency.forEachAroundTail(start, [&](const HalfEdge& h) {
            const auto [opposite, own, incoming] = mollifiedSides(
                {halfEdgeLength(adjacency.next(h), mesh), halfEdgeLength(h, mesh), halfEdgeLength(adjacency.previous(h), mesh)});
            sum += mixedVoronoiArea(opposite, own, incoming);
            return true;
        });
        areas[v] = end == FaceAdjacency::FanEnd::Closed ? sum : std::numeric_limits<double>::quiet_NaN();
    }
    return areas;
}

float orientedAngle(const Vec3f& u, const Vec3f& w, bool positive)
{
    float s = u.cross(w).norm();
    if (!positive)
        s = -s;
    const float angle = std::atan2(s, u.dot(w));
    // The result lies above 0 and up to 2 pi, so equal directions give 2 pi, not 0. Perpendicular
    // vectors give pi/2 when positive is set and 3 pi/2 otherwise.
    return angle > 0 ? angle : float(double(angle) + twoPi);
}

// Needs n of unit length: n = (0, 0, 1) and w = (1, 2, 3) give (1, 2, 0).
Vec3f projectOntoPlane(const Vec3f& n, const Vec3f& w) { return w - n.dot(w) * n; }

// Records one face per vertex, the last that uses it. An unused vertex keeps 0, which looks like
// face 0; halfEdgeLeaving tells them apart by searching that face for the vertex.
std::vector<std::size_t> buildVertexFaceTable(const IndexedMesh& mesh)
{
    std::vector<std::size_t> table(mesh.vertices.size(), 0);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int v = mesh.faces[i][c];
            if (v >= 0 && std::size_t(v) < table.size())
                table[std::size_t(v)] = i;
        }
    return table;
}
