#include "subdivision/butterfly.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Reads positions straight from the face list: every half-edge handed in here names a corner
// (the adjacency answers none otherwise, and none is checked before use).
class ButterflyStencils {
public:
    explicit ButterflyStencils(SubdivisionMesh& mesh)
        : adjacency(mesh.adjacency()), faces(mesh.faces), vertices(mesh.vertices)
    {
    }

    // The valence of every half-edge's tail, one fan walk per fan: all half-edges of a closed fan
    // share its valence. A vertex whose fan has several parts (two surfaces touching at one vertex)
    // has a valence per part, so the count is kept per half-edge, not per vertex.
    void countValences()
    {
        valences.assign(faces.size() * 3, -1);
        std::vector<HalfEdge> fan;
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (int c = 0; c < 3; ++c) {
                const HalfEdge h(std::int32_t(f), c);
                if (valences[slot(h)] >= 0)
                    continue;
                fan.clear();
                const FaceAdjacency::FanEnd end = adjacency.forEachAroundTail(h, [&](const HalfEdge& g) {
                    fan.push_back(g);
                    return true;
                });
                if (end != FaceAdjacency::FanEnd::Closed) {
                    valences[slot(h)] = 0;
                    continue;
                }
                for (const HalfEdge& g : fan)
                    valences[slot(g)] = std::int32_t(fan.size());
            }
    }

    // The new point on h's edge, o being h's opposite.
    Vec3f edgePoint(const HalfEdge& h, const HalfEdge& o) const
    {
        if (o.isNone())
            return midpoint(h);
        const std::int32_t a = valences[slot(h)];
        const std::int32_t b = valences[slot(adjacency.next(h))];
        if (a == 6 && b == 6)
            return regular(h, o);
        // A valence of 0 marks a fan that does not close: that end has no stencil.
        const bool tailStencil = a != 6 && a != 0;
        const bool headStencil = b != 6 && b != 0;
        if (tailStencil && headStencil)
            return (extraordinary(h, a) + extraordinary(o, b)) * 0.5f;
        if (tailStencil || (b == 0 && a == 6))
            return extraordinary(h, a);
        if (headStencil || (a == 0 && b == 6))
            return extraordinary(o, b);
        return midpoint(h);
    }

    Vec3f regular(const HalfEdge& h, const HalfEdge& o) const
    {
        Vec3f outer = Vec3f::Zero();
        for (const HalfEdge& e : {adjacency.previous(h), adjacency.next(h), adjacency.previous(o), adjacency.next(o)}) {
            const HalfEdge across = adjacency.opposite(e);
            if (across.isNone())
                return midpoint(h);
            outer += third(across);
        }
        return (tail(h) + head(h)) * 0.5f + (third(h) + third(o)) * 0.125f - outer * 0.0625f;
    }

    // k is the valence of h's tail, 0 when its ring does not close.
    Vec3f extraordinary(const HalfEdge& h, std::int32_t k) const
    {
        if (k <= 0)
            return midpoint(h);
        const float kf = float(k);
        Vec3f sum = Vec3f::Zero();
        HalfEdge r = h;
        for (std::int32_t i = 0; i < k; ++i) {
            sum += weight(i, k, kf) * head(r);
            r = adjacency.rotateAboutTail(r);
            if (r.isNone())
                return midpoint(h);
        }
        return tail(h) * 3.0f * 0.25f + sum;
    }

    Vec3f midpoint(const HalfEdge& h) const { return (tail(h) + head(h)) * 0.5f; }

    const FaceAdjacency& adj() const { return adjacency; }

private:
    static float weight(std::int32_t i, std::int32_t k, float kf)
    {
        if (k == 3)
            return i == 0 ? 0.41666666f : -0.083333336f;
        if (k == 4)
            return i == 0 ? 0.375f : i == 2 ? -0.125f : 0.0f;
        const float fi = float(i);
        return (0.25f + std::cos(6.2831855f * fi / kf) + 0.5f * std::cos(12.566371f * fi / kf)) / kf;
    }

    static std::size_t slot(const HalfEdge& h) { return 3 * std::size_t(h.face) + h.corner; }

    std::size_t vertexIndex(const HalfEdge& h, int offset) const
    {
        return std::size_t(faces[std::size_t(h.face)][(h.corner + offset) % 3]);
    }
    const Vec3f& corner(const HalfEdge& h, int offset) const { return vertices[vertexIndex(h, offset)]; }
    const Vec3f& tail(const HalfEdge& h) const { return corner(h, 0); }
    const Vec3f& head(const HalfEdge& h) const { return corner(h, 1); }
    const Vec3f& third(const HalfEdge& h) const { return corner(h, 2); }

    const FaceAdjacency& adjacency;
    const std::vector<Vec3i>& faces;
    const std::vector<Vec3f>& vertices;
    std::vector<std::int32_t> valences;
};

void requireIndexRoom(const IndexedMesh& mesh)
{
    const std::size_t limit = std::size_t(std::numeric_limits<std::int32_t>::max());
    const std::size_t faceCount = mesh.faces.size();
    if (faceCount > limit / 4 || mesh.vertices.size() > limit - 3 * faceCount)
        throw std::length_error("mesh too large for another butterfly pass");
}

IndexedMesh step(IndexedMesh&& input)
{
    requireIndexRoom(input);
    SubdivisionMesh mesh(std::move(input));
    ButterflyStencils stencils(mesh);
    stencils.countValences();
    const FaceAdjacency& adjacency = stencils.adj();
    const std::size_t faceCount = mesh.faces.size();

    IndexedMesh out;
    out.vertices.reserve(mesh.vertices.size() + faceCount * 3 / 2 + 1);
    out.vertices = mesh.vertices;
    out.faces.reserve(faceCount * 4);
    // Entry 3 f + j: the vertex made on edge j of face f, -1 until face f has been processed.
    std::vector<std::int32_t> edgeVertices(faceCount * 3, -1);

    for (std::size_t f = 0; f < faceCount; ++f) {
        std::int32_t m[3];
        for (int j = 0; j < 3; ++j) {
            const HalfEdge h(std::int32_t(f), j);
            const HalfEdge o = adjacency.opposite(h);
            // A face across that was processed already made this edge's vertex, unless its own
            // neighbour table does not point back here (a non-manifold edge).
            if (!o.isNone() && std::size_t(o.face) < f && edgeVertices[std::size_t(o.face) * 3 + o.corner] >= 0) {
                m[j] = edgeVertices[std::size_t(o.face) * 3 + o.corner];
                continue;
            }
            m[j] = std::int32_t(out.vertices.size());
            out.vertices.push_back(stencils.edgePoint(h, o));
            edgeVertices[f * 3 + std::size_t(j)] = m[j];
        }
        const Vec3i& v = mesh.faces[f];
        out.faces.emplace_back(m[0], m[1], m[2]);
        out.faces.emplace_back(v[0], m[0], m[2]);
        out.faces.emplace_back(v[1], m[1], m[0]);
        out.faces.emplace_back(v[2], m[2], m[1]);
    }
    return out;
}

}  // namespace

IndexedMesh subdivideModifiedButterfly(const IndexedMesh& mesh, std::int32_t count)
{
    if (count < 1)
        return {};
    IndexedMesh result = modifiedButterflyStep(mesh);
    for (std::int32_t pass = 1; pass < count; ++pass)
        result = step(std::move(result));
    return result;
}

IndexedMesh modifiedButterflyStep(const IndexedMesh& mesh) { return step(IndexedMesh(mesh)); }

namespace {

ButterflyStencils stencilsFor(SubdivisionMesh& mesh, const HalfEdge& h)
{
    ButterflyStencils stencils(mesh);
    if (!stencils.adj().contains(h))
        throw std::out_of_range("half-edge names no corner of the mesh");
    return stencils;
}

}  // namespace

Vec3f butterflyRegularStencil(SubdivisionMesh& mesh, const HalfEdge& h)
{
    const ButterflyStencils stencils = stencilsFor(mesh, h);
    const HalfEdge o = stencils.adj().opposite(h);
    return o.isNone() ? stencils.midpoint(h) : stencils.regular(h, o);
}

Vec3f butterflyExtraordinaryStencil(SubdivisionMesh& mesh, const HalfEdge& h)
{
    const ButterflyStencils stencils = stencilsFor(mesh, h);
    return stencils.extraordinary(h, stencils.adj().valence(h));
}
