// Where the points along a coarse edge lie: on the feature curve, on a local patch beyond the curve
// (a strip's outer edge), or on the straight edge; and which face makes them.

#include "subdivision/edge_subdivider.h"

#include "subdivision/curve_point_limit.h"
#include "subdivision/vgs_patch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The point at fraction i / n from tail to head, with both weights rounded from double.
Vec3f straightPoint(const Vec3f& tail, const Vec3f& head, int i, int n)
{
    const double t = double(i) / double(n);
    return tail * float(1.0 - t) + head * float(t);
}

} // namespace

float halfEdgeLengthF(const HalfEdge& h, const IndexedMesh& mesh)
{
    const Vec3f d = halfEdgeVector(h, mesh);
    return std::sqrt(d.y() * d.y() + d.z() * d.z() + d.x() * d.x());
}

std::optional<Matrix3f> EdgeSubdivider::transformOf(std::size_t vertex) const
{
    if (mesh.vertexTransforms.empty())
        return std::nullopt;
    const auto it = mesh.vertexTransforms.find(vertex);
    if (it == mesh.vertexTransforms.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::size_t> EdgeSubdivider::edgePoints(IndexedMesh& refined, std::vector<FaceEdgePoints>& faceEdgePoints,
                                                    std::size_t f, int k, std::optional<HalfEdge> he)
{
    if (!he)
        if (const EdgePointRun* across = pointsAcross(faceEdgePoints, f, k)) {
            std::vector<std::size_t> reversed(across->size());
            for (std::size_t m = 0; m < reversed.size(); ++m)
                reversed[m] = (*across)[reversed.size() - 1 - m];
            return reversed;
        }

    const Vec3i& face = mesh.faces[f];
    const std::size_t tail = std::size_t(face[k]);
    const std::size_t head = std::size_t(face[(k + 1) % 3]);
    if (const StripEdgeOrigin* origin = stripEdgeOrigin(tail, head))
        return featureEdgePoints(refined, f, k, *origin, tail, head, true);
    if (const StripEdgeOrigin* origin = stripEdgeOrigin(head, tail))
        return featureEdgePoints(refined, f, k, *origin, head, tail, false);
    if (he)
        return outerEdgePoints(refined, f, k, *he);
    const EdgePointRun run = straightEdgePoints(refined, f, k);
    std::vector<std::size_t> result(run.size());
    for (std::size_t m = 0; m < run.size(); ++m)
        result[m] = run[m];
    return result;
}

EdgeSubdivider::OrientedRun EdgeSubdivider::plainEdgePoints(IndexedMesh& refined, std::size_t f, int k)
{
    // The cases of edgePoints without a strip's outer edge; only a feature edge needs a list.
    if (const EdgePointRun* across = pointsAcross(faceEdgePoints, f, k))
        return {(*across)[across->size() - 1], -1};
    const Vec3i& face = mesh.faces[f];
    const std::size_t tail = std::size_t(face[k]);
    const std::size_t head = std::size_t(face[(k + 1) % 3]);
    if (stripEdgeOrigin(tail, head) || stripEdgeOrigin(head, tail))
        return {edgePoints(refined, faceEdgePoints, f, k, std::nullopt).front(), 1};
    return {straightEdgePoints(refined, f, k).first, 1};
}

const EdgePointRun* EdgeSubdivider::pointsAcross(const std::vector<FaceEdgePoints>& faceEdgePoints, std::size_t f,
                                                 int k)
{
    // A border has no face across it, so its points are made here; so are a strip's outer N.
    const HalfEdge o = mesh.adjacency().opposite(HalfEdge(std::int32_t(f), k));
    if (o.isNone())
        return nullptr;
    const EdgePointRun& across = faceEdgePoints[std::size_t(o.face)][o.corner];
    return across.size() == std::size_t(edgeSubdivisionCount - 1) ? &across : nullptr;
}

const StripEdgeOrigin* EdgeSubdivider::stripEdgeOrigin(std::size_t p, std::size_t q) const
{
    if (stripEdgeOrigins.empty())
        return nullptr;
    const auto outer = stripEdgeOrigins.find(p);
    if (outer == stripEdgeOrigins.end())
        return nullptr;
    const auto inner = outer->second.find(q);
    return inner == outer->second.end() ? nullptr : &inner->second;
}

void EdgeSubdivider::storeRun(std::size_t f, int k, const std::vector<std::size_t>& pts)
{
    for (std::size_t m = 1; m < pts.size(); ++m)
        if (pts[m] != pts[0] + m)
            throw std::logic_error("the points of an edge are not numbered one after the other");
    faceEdgePoints[f][k] = pts.empty() ? EdgePointRun{} : EdgePointRun{pts.front(), pts.size()};
}

std::vector<std::size_t> EdgeSubdivider::featureEdgePoints(IndexedMesh& refined, std::size_t f, int k,
                                                           const StripEdgeOrigin& origin, std::size_t p,
                                                           std::size_t q, bool pairIsTailHead)
{
    const int n = edgeSubdivisionCount;
    // The curve reference of the half-edge p -> q, stored in either direction.
    const auto refOf = [this](std::size_t t, std::size_t h) -> const FeatureEdgeRef* {
        const auto outer = mesh.features.curveRefs.find(t);
        if (outer == mesh.features.curveRefs.end())
            return nullptr;
        const auto inner = outer->second.find(h);
        return inner == outer->second.end() ? nullptr : &inner->second;
    };
    const FeatureEdgeRef* ref = refOf(p, q);
    if (!ref)
        ref = refOf(q, p);
    if (!ref || ref->curve >= mesh.features.curves.size())
        throw std::out_of_range("strip base edge " + std::to_string(p) + " -> " + std::to_string(q) +
                                " has no feature curve");
    const CubicSpline& curve = mesh.features.curves[ref->curve];
    const bool forward = pairIsTailHead ? origin.aIsOrigin : !origin.aIsOrigin;

    const Vec3i& face = mesh.faces[f];
    const Vec3f pt = mesh.vertices[std::size_t(face[k])];
    const Vec3f ph = mesh.vertices[std::size_t(face[(k + 1) % 3])];
    const Vec3f pc = mesh.vertices[std::size_t(face[(k + 2) % 3])];
    std::vector<std::size_t> result;
    result.reserve(std::size_t(n - 1));
    for (int i = 1; i < n; ++i) {
        const double x = double(forward ? i : n - i) / double(n) + double(ref->segment);
        const std::size_t index = refined.vertices.size();
        const Vec3f onCurve = curve.pointAtChordFraction(x);
        refined.vertices.push_back(limitCurvePointToFace(onCurve, pt, ph, pc, double(i) / double(n), n));
        result.push_back(index);
        alternatePoints.emplace_back(index, straightPoint(pt, ph, i, n));
    }
    storeRun(f, k, result);

    // Both sides of the curve share the input's feature edge (a, b); the second side runs the other way.
    // Its points start where the first side's limit left them, and what its own face allows then
    // holds for both, so that the two sides still coincide.
    auto& cacheOfA = edgePointCache[origin.a];
    if (const auto cached = cacheOfA.find(origin.b); cached != cacheOfA.end()) {
        const std::vector<std::size_t>& first = cached->second;
        const std::size_t count = std::min(first.size(), result.size());
        for (std::size_t m = 0; m < count; ++m) {
            const std::size_t twin = first[first.size() - 1 - m];
            const Vec3f shared = limitCurvePointToFace(refined.vertices[twin], pt, ph, pc,
                                                       double(m + 1) / double(n), n);
            refined.vertices[result[m]] = shared;
            refined.vertices[twin] = shared;
            mergeTargets[result[m]] = twin;
        }
    } else {
        cacheOfA.emplace(origin.b, result);
        for (const std::size_t point : result)
            mergeTargets[point] = point;
    }
    return result;
}

std::vector<std::size_t> EdgeSubdivider::outerEdgePoints(IndexedMesh& refined, std::size_t f, int k,
                                                         const HalfEdge& he)
{
    const int n = edgeSubdivisionCount;
    const Vec3i& face = mesh.faces[f];
    const Matrix3f m = transformOf(std::size_t(face[k])).value_or(Matrix3f::Identity());

    // The edge fit stored for a VGS strip, else a fresh fit over the neighbouring face; the
    // alternates lie on that face's plane.
    std::optional<VgsPatch> surface = mesh.findVgsPatch(he);
    if (!surface)
        surface.emplace(he, false, &mesh, false);
    const VgsPatch planar(he, false, &mesh, true);
    const double bv = vgsEdgeRatio(he) / double(n);

    std::vector<std::size_t> result;
    result.reserve(std::size_t(n));
    for (int i = 1; i <= n; ++i) {
        const Vec2f uv(float((double(i) - 0.5) / double(n)), float(-bv));
        const std::size_t index = refined.vertices.size();
        refined.vertices.push_back(surface->pointAtDistance(uv, m));
        result.push_back(index);
        alternatePoints.emplace_back(index, planar.pointAtDistance(uv, m));
    }
    storeRun(f, k, result);
    return result;
}

EdgePointRun EdgeSubdivider::straightEdgePoints(IndexedMesh& refined, std::size_t f, int k)
{
    const int n = edgeSubdivisionCount;
    const Vec3i& face = mesh.faces[f];
    const Vec3f pt = mesh.vertices[std::size_t(face[k])];
    const Vec3f ph = mesh.vertices[std::size_t(face[(k + 1) % 3])];
    const EdgePointRun run{refined.vertices.size(), std::size_t(n - 1)};
    for (int i = 1; i < n; ++i)
        refined.vertices.push_back(straightPoint(pt, ph, i, n));
    faceEdgePoints[f][k] = run;
    return run;
}

double EdgeSubdivider::vgsEdgeRatio(const HalfEdge& he)
{
    FaceAdjacency& adjacency = mesh.adjacency();
    const HalfEdge previous = adjacency.previous(he);
    const HalfEdge next = adjacency.next(he);
    const Vec3f w = (halfEdgeVector(previous, mesh) - halfEdgeVector(next, mesh)) * 0.5f;
    const float tl = (halfEdgeLengthF(previous, mesh) + halfEdgeLengthF(next, mesh)) * 0.5f;
    const float base = halfEdgeLengthF(he, mesh);

    // A zero-length base or a third corner on the base's midpoint has no height to base ratio:
    // the equilateral one keeps the outer row a row away from the curve.
    constexpr double equilateral = 0.8660254037844386;
    const float height = std::sqrt(std::max(tl * tl - base * base * 0.25f, 0.0f));
    const float ratio = height / base;
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
        return equilateral;
    const float median = w.norm();
    const std::optional<Matrix3f> m = transformOf(he.tailVertex(mesh));
    if (!m || !(median > 0.0f))
        return double(ratio);
    const float stretched = ((*m * w).norm() / median) * height / base;
    return std::isfinite(stretched) ? double(stretched) : double(ratio);
}
