// The stencils of the corner vertices into which the surface extension splits a feature vertex:
// the sector on the previous vertex's side is kept, the extension side is left out or replaced by
// points where the sector's surface would go on across the feature curve.

#include "subdivision/feature_normals.h"
#include "subdivision/laplace_stencils.h"
#include "subdivision/vgs_patch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The half-edge from a feature vertex to the neighbour its stencil is asked from.
HalfEdge edgeToPreviousIn(SubdivisionMesh& mesh, std::size_t v, std::size_t previous)
{
    const HalfEdge h0 = findHalfEdge(v, previous, mesh);
    if (h0.isNone())
        throw std::out_of_range("Laplacian stencil: no edge from vertex " + std::to_string(v) + " to vertex " +
                                std::to_string(previous));
    return h0;
}

}  // namespace

VgsPatch LaplaceStencilProvider::coarseVgsPatch(const HalfEdge& h)
{
    SubdivisionMesh& coarse = mesh->coarseLink->coarseMesh;
    if (std::optional<VgsPatch> stored = coarse.findVgsPatch(h))
        return std::move(*stored);
    return VgsPatch(h, false, &coarse, false);
}

LaplaceStencil LaplaceStencilProvider::curveStencil(std::size_t v, std::size_t previous)
{
    const HalfEdge h0 = edgeToPreviousIn(*mesh, v, previous);
    // The advance past the extension can step over h0; a walk longer than the fan then gives up.
    const std::size_t limit = fanSize(h0, v);
    std::size_t steps = 0;
    const auto advance = [&](const HalfEdge& h) {
        if (steps++ == limit)
            throw std::runtime_error("The feature-curve end at vertex " + std::to_string(v) +
                                     " has no walk back to vertex " + std::to_string(previous));
        return stepAround(h, v);
    };

    std::vector<RingNeighbour> ring;
    HalfEdge h = h0;
    do {
        if (isFeatureHalfEdge(h)) {
            // The shape is the neighbour's place on the linear refinement, the value its place on the curve.
            const std::size_t x = adjacency->next(h).tailVertex(*meshData);
            const Vec3f shape = mesh->alternatePositions.at(x);
            const Vec3f value = meshData->vertices.at(x);
            ring.push_back(RingNeighbour::virtualPoint({shape, value}));
            for (int k = 0; k < 4; ++k)
                h = advance(h);
        } else {
            ring.push_back(RingNeighbour::vertex(adjacency->next(h).tailVertex(*meshData)));
        }
        h = advance(h);
    } while (h != h0);
    return ringStencil(v, ring);
}

LaplaceStencil LaplaceStencilProvider::cornerStencil(std::size_t v, std::size_t previous)
{
    const HalfEdge h0 = edgeToPreviousIn(*mesh, v, previous);
    const std::size_t limit = fanSize(h0, v);

    std::optional<HalfEdge> fe0;
    std::optional<HalfEdge> fe1;
    HalfEdge h = h0;
    do {
        if (isFeatureHalfEdge(h))
            (fe0 ? fe1 : fe0) = h;
        h = stepAround(h, v);
    } while (h != h0);

    // A corner without two feature half-edges has no answer: value() throws std::bad_optional_access.
    const std::optional<HalfEdge> c0 = fe0 ? coarseFeatureHalfEdge(*fe0) : std::nullopt;
    const std::optional<HalfEdge> c1 = fe1 ? coarseFeatureHalfEdge(*fe1) : std::nullopt;
    const HalfEdge coarse0 = c0.value();
    const HalfEdge coarse1 = c1.value();

    // The refined mesh is VGS-scaled; the coarse mesh and its patches are not.
    const Matrix3f m = vertexTransform(v);
    const Matrix3f mInverse = m.inverse();

    SubdivisionMesh& coarse = mesh->coarseLink->coarseMesh;
    const HalfEdge o1 = coarse.adjacency().opposite(coarse1);
    if (o1.isNone())
        throw std::runtime_error("The feature edge at vertex " + std::to_string(v) + " lies on a border");
    const VgsPatch shape0(coarse0, false, &coarse, true);
    const VgsPatch shape1(o1, false, &coarse, true);
    const VgsPatch value0 = coarseVgsPatch(coarse0);
    const VgsPatch value1 = coarseVgsPatch(o1);

    const Vec3f e0 = mInverse * halfEdgeVector(*fe0, *meshData);
    const Vec3f e1 = mInverse * halfEdgeVector(*fe1, *meshData);
    const float ratio0 = (m * e0).norm() / e0.norm();
    const float ratio1 = (m * e1).norm() / e1.norm();

    const Vec3f n = featureAwareNormalVector(h0, *mesh, 0);
    const float swept = orientedAngle(e0, e1, e0.cross(e1).dot(n) < 0);
    const long steps = std::lround(double(swept) / 1.0471975511965976);
    const int between = int(std::max(0L, steps - 1));

    std::vector<RingNeighbour> ring;
    const std::optional<Matrix3f> scaling = m;
    const float count = float(edgeSubdivisionCount);
    for (int i = 0; i <= between + 1; ++i) {
        const float t = float(i) / float(between + 1);
        const float a = t * swept;
        const float b = swept - a;
        const float w = float(1.0 - double(t));
        const Vec2f uv0(std::cos(a) / count, -ratio0 * std::sin(a) / count);
        const Vec2f uv1(float(1.0 - double(std::cos(b) / count)), -ratio1 * std::sin(b) / count);
        const Vec3f shape =
            m * (t * shape1.pointAtDistance(uv1, scaling) + w * shape0.pointAtDistance(uv0, scaling));
        const Vec3f value =
            m * (t * value1.pointAtDistance(uv1, scaling) + w * value0.pointAtDistance(uv0, scaling));
        ring.push_back(RingNeighbour::virtualPoint({shape, value}));
    }

    std::size_t walked = 0;
    for (HalfEdge g = stepAround(*fe1, v); g != *fe0; g = stepAround(g, v)) {
        if (walked++ == limit)
            throw std::runtime_error("The fan of vertex " + std::to_string(v) + " does not close");
        ring.push_back(RingNeighbour::vertex(adjacency->next(g).tailVertex(*meshData)));
    }
    return ringStencil(v, ring);
}
