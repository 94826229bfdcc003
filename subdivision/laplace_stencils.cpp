/*
 * Turns the fan of faces round a refined vertex into a scale and a list of weighted neighbours.
 * prepare() comes first and fills the areas and the weight table from the positions then standing
 * in the mesh; stencil() afterwards picks a builder for the vertex and keeps the result. A vertex
 * off the feature chains gets its one-ring directly, while the feature builders describe a cyclic
 * ring of real and virtual neighbours and hand it to ringStencil(). Whether an edge is a feature
 * is decided on the coarse mesh, reached through the recorded origin of the refined edge. A broken
 * fan ends in an exception, whereas degenerate geometry comes out as non-finite numbers that
 * requireFiniteStencil() turns into one.
 */
#include "subdivision/laplace_stencils.h"

#include "subdivision/feature_normals.h"
#include "subdivision/mollified_triangle.h"
#include "subdivision/options.h"
#include "subdivision/vgs_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Exchanges the position buffers for its lifetime, so that an exception cannot leave them swapped.
class SwappedBuffers {
public:
    explicit SwappedBuffers(SubdivisionMesh& mesh) : mesh(mesh) { mesh.swapVertexBuffers(); }
    ~SwappedBuffers() { mesh.swapVertexBuffers(); }
    SwappedBuffers(const SwappedBuffers&) = delete;
    SwappedBuffers& operator=(const SwappedBuffers&) = delete;

private:
    SubdivisionMesh& mesh;
};

std::size_t headVertex(const HalfEdge& h, const IndexedMesh& mesh) { return halfEdgeVertices(h, mesh).second; }

// Throws where findHalfEdge() would answer none, because callers use the result as an index into
// the faces or the weight table.
HalfEdge requireHalfEdge(std::size_t a, std::size_t b, SubdivisionMesh& mesh)
{
    const HalfEdge h = findHalfEdge(a, b, mesh);
    if (h.isNone())
        throw std::out_of_range("Laplacian stencil: no edge from vertex " + std::to_string(a) + " to vertex " +
                                std::to_string(b));
    return h;
}

// Cotangent of a virtual neighbour's angle: the cosine, already clamped, is rounded to single
// precision and clamped again, tighter.
float virtualCotangent(double cosine)
{
    // The tighter bound limits the cotangent to about 7.02 either way: 0.99 / sqrt(1 - 0.9801). A
    // flat triangle at a virtual neighbour therefore cannot outweigh the rest of the ring.
    float c = float(cosine);
    c = c < -0.99f ? -0.99f : std::min(0.99f, c);
    return c / std::sqrt(1.0f - c * c);
}

Vec3f normalisedOrZero(const Vec3f& u) { return u.squaredNorm() > 0 ? Vec3f(u.normalized()) : Vec3f(u); }

// The cotangent of the angle between sides e and b of a triangle whose third side is d.
double cotangentFromSides(double e, double b, double d)
{
    // Law of cosines: sides 3 and 4 with third side 5 give cosine 0 and cotangent 0. The clamp
    // below keeps the square root away from zero and the result within about 70.7 either way.
    double cosine = (e * e + b * b - d * d) / (2 * b * e);
    // std::min keeps 0.9999 for a NaN cosine (a zero-length side).
    cosine = cosine < -0.9999 ? -0.9999 : std::min(0.9999, cosine);
    return cosine / std::sqrt(1 - cosine * cosine);
}

// A negative cotangent weight (the two angles opposite an edge add up to more than 180 degrees)
// pulls a vertex away from its neighbour: with it the membrane can leave the hull of its fixed
// values and the higher orders lose their definiteness. Such an edge counts as no link at all.
double nonNegativeWeight(double w) { return w < 0 ? 0.0 : w; }

// |(f, c)| for c = 0, 1, 2, as halfEdgeLength measures them, mollified as the areas are.
std::array<double, 3> sideLengths(const IndexedMesh& mesh, std::size_t f)
{
    const Vec3i& face = mesh.faces[f];
    std::array<double, 3> lengths{};
    for (int c = 0; c < 3; ++c)
        lengths[std::size_t(c)] = double(
            (mesh.vertices[std::size_t(face[(c + 1) % 3])] - mesh.vertices[std::size_t(face[c])]).norm());
    return mollifiedSides(lengths);
}

// The cotangent of the angle opposite half-edge (f, c), from the face's side lengths.
double cotangentOpposite(const std::array<double, 3>& lengths, int c)
{
    // Half-edge (f, c) joins corners c and c + 1, so the angle opposite it sits at corner c + 2,
    // where the other two sides meet.
    return cotangentFromSides(lengths[std::size_t((c + 1) % 3)], lengths[std::size_t((c + 2) % 3)],
                              lengths[std::size_t(c)]);
}

} // namespace

double cotAngleAtHead(const HalfEdge& g, SubdivisionMesh& mesh)
{
    const FaceAdjacency& adjacency = mesh.adjacency();
    // g and its successor meet at g's head, and the predecessor is the side facing that corner.
    return cotangentFromSides(halfEdgeLength(g, mesh), halfEdgeLength(adjacency.next(g), mesh),
                              halfEdgeLength(adjacency.previous(g), mesh));
}

bool stencilIsFinite(const LaplaceStencil& stencil)
{
    if (!std::isfinite(stencil.scale))
        return false;
    for (const StencilEntry& entry : stencil.entries) {
        if (!std::isfinite(entry.weight))
            return false;
        // A vertex node holds an index and no position, so there is nothing in it to test here.
        if (!entry.node.isVertex() && !entry.node.point().allFinite())
            return false;
    }
    return true;
}

void requireFiniteStencil(const LaplaceStencil& stencil, std::size_t v)
{
    if (!stencilIsFinite(stencil))
        throw std::runtime_error("The Laplacian stencil of vertex " + std::to_string(v) +
                                 " is not finite (a degenerate triangle around it)");
}

LaplaceStencilProvider::LaplaceStencilProvider(SubdivisionMesh& mesh, std::int32_t edgeSubdivisionCount)
    : edgeSubdivisionCount(edgeSubdivisionCount), mesh(&mesh), meshData(&mesh.meshData()),
      adjacency(&mesh.adjacency())
{
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    useSharpFanStencils =
        options.keepSharpFans && options.subdivisionType != std::int32_t(SubdivisionType::Laplacian3);
}

void LaplaceStencilProvider::prepare()
{
    // Called for its effect of having the areas ready. Areas and weights must come from the same
    // positions, so the buffers may not be exchanged between these two steps.
    mesh->vertexAreas();
    computeHalfEdgeWeights();
}

void LaplaceStencilProvider::computeHalfEdgeWeights()
{
    // Faces are handled in ascending order, so a neighbour with a smaller index already has its
    // row. Copying its entry, instead of computing it again, makes both halves of an edge agree to
    // the last bit; a different face order would read rows that do not exist yet.
    halfEdgeWeights.clear();
    halfEdgeWeights.reserve(meshData->faces.size());
    for (std::size_t f = 0; f < meshData->faces.size(); ++f) {
        const std::array<double, 3> lengths = sideLengths(*meshData, f);
        std::array<double, 3> row{};
        for (int c = 0; c < 3; ++c) {
            const HalfEdge o = adjacency->opposite(HalfEdge(std::int32_t(f), c));
            const double own = cotangentOpposite(lengths, c);
            if (o.isNone())
                // A border edge has one angle opposite it: its one-sided weight.
                row[std::size_t(c)] = own * 0.5;
            else if (std::size_t(o.face) < f)
                row[std::size_t(c)] = halfEdgeWeights[std::size_t(o.face)][o.corner];
            else
                row[std::size_t(c)] = (cotangentOpposite(sideLengths(*meshData, std::size_t(o.face)), o.corner) + own) * 0.5;
        }
        // The clamp acts on the finished mean, not on the single cotangents, so an obtuse angle
        // can be made up for by the other side. Angles of 100 and 40 degrees give (-0.176 + 1.192)
        // / 2 = 0.508, which stays; 120 and 90 degrees give -0.289, which becomes 0.
        for (double& w : row)
            w = nonNegativeWeight(w);
        halfEdgeWeights.push_back(row);
    }
}

double LaplaceStencilProvider::halfEdgeWeight(const HalfEdge& h) const
{
    if (h.isNone() || std::size_t(h.face) >= halfEdgeWeights.size() || h.corner > 2)
        throw std::out_of_range("Laplacian stencil: no prepared weight for half-edge (" + std::to_string(h.face) +
                                ", " + std::to_string(int(h.corner)) + ")");
    return halfEdgeWeights[std::size_t(h.face)][h.corner];
}

const CoarseMeshLink& LaplaceStencilProvider::link() const
{
    // Methods that use mesh->coarseLink directly rely on this check having run earlier on their
    // path; stencil() gets it through isFeatureChainVertex().
    if (!mesh->coarseLink)
        throw std::runtime_error("Laplacian stencils need a refined mesh with its coarse mesh");
    return *mesh->coarseLink;
}

bool LaplaceStencilProvider::isFeatureChainVertex(std::size_t v) const
{
    return link().featureChainVertices.contains(v);
}

std::optional<HalfEdge> LaplaceStencilProvider::coarseHalfEdge(const HalfEdge& h)
{
    // The origin table is keyed by refined tail, then head, and yields the ordered pair of coarse
    // vertices. An edge without an entry, such as one that does not stem from a coarse edge, has
    // no answer, and neither has a pair that the coarse mesh joins in the opposite direction only.
    const auto [t, d] = halfEdgeVertices(h, *meshData);
    const auto& origins = link().refinedEdgeOrigins;
    const auto from = origins.find(t);
    if (from == origins.end())
        return std::nullopt;
    const auto to = from->second.find(d);
    if (to == from->second.end())
        return std::nullopt;
    const HalfEdge c = findHalfEdge(to->second.first, to->second.second, mesh->coarseLink->coarseMesh);
    if (c.isNone())
        return std::nullopt;
    return c;
}

std::optional<HalfEdge> LaplaceStencilProvider::coarseFeatureHalfEdge(const HalfEdge& h)
{
    // Tests the tail alone. The result need not be a feature edge; isFeatureHalfEdge() adds that
    // question.
    if (!isFeatureChainVertex(h.tailVertex(*meshData)))
        return std::nullopt;
    return coarseHalfEdge(h);
}

bool LaplaceStencilProvider::isFeatureHalfEdge(const HalfEdge& g)
{
    const std::optional<HalfEdge> c = coarseFeatureHalfEdge(g);
    return c && findFeatureEdge(*c, mesh->coarseLink->coarseMesh).found;
}

Matrix3f LaplaceStencilProvider::vertexTransform(std::size_t v) const
{
    const auto transform = mesh->vertexTransforms.find(v);
    return transform == mesh->vertexTransforms.end() ? Matrix3f::Identity() : transform->second;
}

HalfEdge LaplaceStencilProvider::stepAround(const HalfEdge& h, std::size_t v) const
{
    const HalfEdge g = adjacency->rotateAboutTail(h);
    if (g.isNone())
        throw std::runtime_error("The fan of vertex " + std::to_string(v) + " reaches a border");
    return g;
}

std::size_t LaplaceStencilProvider::fanSize(const HalfEdge& h0, std::size_t v) const
{
    const std::size_t limit = meshData->faces.size();
    std::size_t count = 0;
    HalfEdge h = h0;
    do {
        // A fan cannot hold more half-edges than the mesh has faces. Without this limit, a walk
        // caught in a cycle that misses h0 would run forever.
        if (count++ == limit)
            throw std::runtime_error("The fan of vertex " + std::to_string(v) + " does not close");
        h = stepAround(h, v);
    } while (h != h0);
    return count;
}

const LaplaceStencil& LaplaceStencilProvider::stencil(std::size_t v, std::size_t previous)
{
    // A cached stencil is returned whatever previous is, so for a feature vertex the first request
    // decides the side from which its stencil is built.
    if (const auto cached = cache.find(v); cached != cache.end())
        return cached->second;
    if (!isFeatureChainVertex(v))
        return cache.emplace(v, interiorStencil(v)).first->second;

    const HalfEdge h0 = requireHalfEdge(v, previous, *mesh);
    SubdivisionMesh& coarse = mesh->coarseLink->coarseMesh;

    if (useSharpFanStencils) {
        if (const std::optional<HalfEdge> c = coarseFeatureHalfEdge(h0)) {
            // featureAwareNormal() works at the head of the half-edge it is given, so it gets the
            // opposite of c. On a border there is no opposite, and the vertex goes on to the
            // ordinary classification.
            const HalfEdge into = coarse.adjacency().opposite(*c);
            if (!into.isNone()) {
                const FeatureNormal fan = featureAwareNormal(into, coarse, 3);
                if (fan.sharpFan) {
                    // Normals transform by the inverse transpose, which keeps them perpendicular
                    // to the transformed surface. Stretching x by 2 turns tangent (1, -1, 0) into
                    // (2, -1, 0) and normal (1, 1, 0) into (0.5, 1, 0), whose product is still 0.
                    // The result is made unit length because it serves as a rotation axis.
                    const Vec3f axis = normalisedOrZero(vertexTransform(v).inverse().transpose() * fan.normal);
                    // The ring starts at previous, so the stencil depends on it and is kept
                    // outside the per-vertex cache.
                    sharpFanStencils.push_back(sharpFanStencil(v, previous, axis));
                    return sharpFanStencils.back();
                }
            }
        }
    }

    std::vector<FeatureEdgeMatch> matches;
    // A walk that ends at a border is accepted here, since interiorStencil() can handle an open
    // fan. The curve and corner builders step with stepAround() and throw at a border.
    const FaceAdjacency::FanEnd end = adjacency->forEachAroundTail(h0, [&](const HalfEdge& g) {
        if (const std::optional<HalfEdge> cg = coarseFeatureHalfEdge(g)) {
            const FeatureEdgeMatch match = findFeatureEdge(*cg, coarse);
            if (match.found)
                matches.push_back(match);
        }
        return true;
    });
    if (end == FaceAdjacency::FanEnd::Unclosed)
        throw std::runtime_error("The fan of vertex " + std::to_string(v) + " does not close");

    LaplaceStencil st;
    // Without a match the vertex is treated as an ordinary one. Exactly two matches that agree in
    // both curve and direction go to curveStencil(); everything else goes to cornerStencil(),
    // including a single match, for which that builder throws std::bad_optional_access.
    if (matches.empty())
        st = interiorStencil(v);
    else if (matches.size() == 2 && matches[0].sameDirection == matches[1].sameDirection &&
             matches[0].curve == matches[1].curve)
        st = curveStencil(v, previous);
    else
        st = cornerStencil(v, previous);
    return cache.emplace(v, std::move(st)).first->second;
}

LaplaceStencil LaplaceStencilProvider::interiorStencil(std::size_t v)
{
    const std::vector<double>& areas = mesh->vertexAreas();
    const std::vector<std::size_t>& vertexFaces = mesh->vertexFaces();
    LaplaceStencil st;
    // A zero area gives an infinite scale here and no exception; stencilIsFinite() reports it.
    st.scale = 1.0 / areas.at(v);
    const HalfEdge h0 = halfEdgeFromVertexInFace(v, vertexFaces.at(v), *meshData);
    const FaceAdjacency::FanEnd end = adjacency->forEachAroundTail(h0, [&](const HalfEdge& h) {
        st.entries.push_back({StencilNode::vertex(headVertex(h, *meshData)), halfEdgeWeight(h)});
        return true;
    });
    if (end == FaceAdjacency::FanEnd::Unclosed)
        throw std::runtime_error("The fan of vertex " + std::to_string(v) + " does not close");
    if (end == FaceAdjacency::FanEnd::Border) {
        // An open fan has one neighbour more than outgoing half-edges: the tail of the border edge
        // that ends at v. Its area is NaN already, so such a stencil never passes a finiteness check.
        HalfEdge first = h0;
        // Rewinds to the outgoing half-edge next to the border. The comparison with h0 ends the
        // loop should the backward walk come round.
        for (HalfEdge g = adjacency->rotateAboutTailBackward(h0); !g.isNone() && g != h0;
             g = adjacency->rotateAboutTailBackward(g))
            first = g;
        const HalfEdge incoming = adjacency->previous(first);
        st.entries.push_back({StencilNode::vertex(incoming.tailVertex(*meshData)), halfEdgeWeight(incoming)});
    }
    return st;
}

// Builds a stencil from neighbours in cyclic order round v, the last one adjoining the first.
// Consecutive real vertices must share an edge, and each real vertex must share one with v, or
// requireHalfEdge() throws.
LaplaceStencil LaplaceStencilProvider::ringStencil(std::size_t v, const std::vector<RingNeighbour>& ring)
{
    if (mesh->alternatePositions.size() != meshData->vertices.size())
        throw std::runtime_error("Laplacian stencils need one alternate position per vertex");
    const std::size_t m = ring.size();
    LaplaceStencil st;
    if (m == 0) {
        // An empty ring has no area. The NaN scale lets the finiteness check reject it.
        st.scale = std::numeric_limits<double>::quiet_NaN();
        return st;
    }
    // Positions of v and of the real neighbours are copied before the buffers are exchanged below,
    // so p and g keep the values that stood in vertices at the call. The weights start at 0 and
    // are filled in once the triangles on both sides of a neighbour are known.
    const Vec3f p = meshData->vertices.at(v);
    std::vector<Vec3f> g(m);
    st.entries.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        if (ring[i].isVertex()) {
            g[i] = meshData->vertices.at(ring[i].vertexIndex());
            st.entries.push_back({StencilNode::vertex(ring[i].vertexIndex()), 0.0});
        } else {
            g[i] = ring[i].virtualNeighbour().shape;
            st.entries.push_back({StencilNode::fixedPoint(ring[i].virtualNeighbour().value), 0.0});
        }
    }

    // From here to the return, lengths measured on the mesh come from the other buffer; the equal
    // sizes checked above are what let every index remain valid after the exchange.
    SwappedBuffers swapped(*mesh);
    std::vector<double> d(m);
    for (std::size_t i = 0; i < m; ++i)
        d[i] = ring[i].isVertex() ? halfEdgeLength(requireHalfEdge(v, ring[i].vertexIndex(), *mesh), *meshData)
                                  : double((p - g[i]).norm());
    std::vector<double> s(m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = (i + 1) % m;
        if (ring[i].isVertex() && ring[j].isVertex()) {
            // Either direction measures the same edge; at a border only one of them exists.
            const std::size_t x = ring[i].vertexIndex();
            const std::size_t y = ring[j].vertexIndex();
            const HalfEdge xy = findHalfEdge(x, y, *mesh);
            s[i] = halfEdgeLength(xy.isNone() ? requireHalfEdge(y, x, *mesh) : xy, *meshData);
        } else {
            // With a virtual end there is no mesh edge to measure. The directions come from the
            // copied points and the lengths from d: lengths 2 and 1 at 60 degrees give sqrt(4 + 1
            // - 2), about 1.73.
            const Vec3f ui = normalisedOrZero(g[i] - p);
            const Vec3f uj = normalisedOrZero(g[j] - p);
            s[i] = double((float(d[i]) * ui - float(d[j]) * uj).norm());
        }
    }

    // Ring triangle i is (v, r_i, r_(i+1)): its sides opposite v, r_i and r_(i+1).
    std::vector<std::array<double, 3>> sides(m);
    for (std::size_t i = 0; i < m; ++i)
        sides[i] = mollifiedSides({s[i], d[(i + 1) % m], d[i]});
    double area = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const auto& [opposite, toNext, toOwn] = sides[i];
        area += mixedVoronoiArea(opposite, toNext, toOwn);
        if (ring[i].isVertex()) {
            // A real neighbour keeps its prepared weight even beside a virtual one; virtual
            // neighbours affect its entry through the shared area alone.
            st.entries[i].weight = halfEdgeWeight(requireHalfEdge(v, ring[i].vertexIndex(), *mesh));
        } else {
            // The edge from v to r_i is toOwn in triangle i and toThis in the triangle before it;
            // its weight is half the sum of the two cotangents opposite it. If both triangles are
            // equilateral, that is 0.577. Adding m before subtracting 1 keeps the unsigned index
            // from wrapping: i = 0 with m = 6 gives 5.
            const auto& [before, toThis, toBefore] = sides[(i + m - 1) % m];
            const float cb = virtualCotangent(clampedCosineFromSides(toNext, toOwn, opposite));
            const float ca = virtualCotangent(clampedCosineFromSides(before, toThis, toBefore));
            st.entries[i].weight = nonNegativeWeight(double(ca + cb) * 0.5);
        }
    }
    st.scale = 1.0 / area;
    return st;
}

LaplaceStencil LaplaceStencilProvider::sharpFanStencil(std::size_t v, std::size_t previous, const Vec3f& axis)
{
    std::vector<RingNeighbour> ring{RingNeighbour::vertex(previous)};
    // Six neighbours 60 degrees apart (pi / 3) close the full turn: previous and five rotated
    // copies. With axis z and an offset of (1, 0, 0), the first copy lies at (0.5, 0.866, 0).
    // AngleAxisf expects a unit axis, which is why the caller normalises it.
    const Matrix3f rotation = Eigen::AngleAxisf(1.0471976f, axis).toRotationMatrix();
    const Vec3f centre = meshData->vertices.at(v);
    Vec3f d = meshData->vertices.at(previous) - centre;
    for (int k = 0; k < 5; ++k) {
        d = rotation * d;
        const Vec3f q = centre + d;
        // The same point is both measured and carried, as it has no counterpart on the mesh from
        // which a separate value could be read.
        ring.push_back(RingNeighbour::virtualPoint({q, q}));
    }
    return ringStencil(v, ring);
}
