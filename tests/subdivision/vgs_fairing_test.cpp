// Shrink prevention together with the fairing: "Laplacian 2" on a cone whose tip and side bands are
// rings of thin triangles, so that every side ring is a VGS and its boundaries run along the rings.

#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivide.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_detector.h"
#include "support/options_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float coneRadius = 30.0f;
constexpr float coneHeight = 60.0f;

// The shape of the default mesh: a closed cone standing on z = 0, its side cut into sideRings rings
// (a fan round the tip, then bands of two triangles per sector) and its base into baseRings rings
// round a centre vertex; counter-clockwise seen from outside.
IndexedMesh cone(int sectors, int sideRings, int baseRings)
{
    IndexedMesh m;
    const auto ring = [&](float radius, float z) {
        const int first = int(m.vertices.size());
        for (int k = 0; k < sectors; ++k) {
            const double a = 2 * M_PI * k / sectors;
            m.vertices.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)), z);
        }
        return first;
    };
    const int apex = int(m.vertices.size());
    m.vertices.emplace_back(0.0f, 0.0f, coneHeight);
    std::vector<int> side;
    for (int i = 1; i <= sideRings; ++i)
        side.push_back(ring(coneRadius * float(i) / float(sideRings), coneHeight * (1 - float(i) / float(sideRings))));
    const int centre = int(m.vertices.size());
    m.vertices.emplace_back(0.0f, 0.0f, 0.0f);
    std::vector<int> base;
    for (int i = 1; i < baseRings; ++i)
        base.push_back(ring(coneRadius * float(i) / float(baseRings), 0.0f));
    base.push_back(side.back());

    for (int k = 0; k < sectors; ++k) {
        const int n = (k + 1) % sectors;
        m.faces.emplace_back(side[0] + k, side[0] + n, apex);
        for (std::size_t r = 0; r + 1 < side.size(); ++r) {
            const int upper = side[r], lower = side[r + 1];
            m.faces.emplace_back(upper + k, lower + k, lower + n);
            m.faces.emplace_back(upper + k, lower + n, upper + n);
        }
        m.faces.emplace_back(base[0] + n, base[0] + k, centre);
        for (std::size_t r = 0; r + 1 < base.size(); ++r) {
            const int inner = base[r], outer = base[r + 1];
            m.faces.emplace_back(inner + k, inner + n, outer + n);
            m.faces.emplace_back(inner + k, outer + n, outer + k);
        }
    }
    return m;
}

Vec3f faceNormal(const IndexedMesh& m, const Vec3i& f)
{
    const Vec3f& a = m.vertices[std::size_t(f[0])];
    return (m.vertices[std::size_t(f[1])] - a).cross(m.vertices[std::size_t(f[2])] - a).normalized();
}

struct Crease {
    double degrees = 0;
    Vec3f midpoint = Vec3f::Zero();
};

// The angle between the normals of the two faces at every interior edge, with the edge's midpoint.
std::vector<Crease> creases(const IndexedMesh& m)
{
    std::map<std::pair<int, int>, std::size_t> faceOf;
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            faceOf[{m.faces[f][c], m.faces[f][(c + 1) % 3]}] = f;
    std::vector<Crease> out;
    for (const auto& [edge, f] : faceOf) {
        if (edge.first > edge.second)
            continue;
        const auto twin = faceOf.find({edge.second, edge.first});
        if (twin == faceOf.end())
            continue;
        const float cosine = faceNormal(m, m.faces[f]).dot(faceNormal(m, m.faces[twin->second]));
        const double degrees = std::acos(std::clamp(double(cosine), -1.0, 1.0)) * 180.0 / M_PI;
        out.push_back({degrees, (m.vertices[std::size_t(edge.first)] + m.vertices[std::size_t(edge.second)]) * 0.5f});
    }
    return out;
}

bool onRim(const Vec3f& p)
{
    return std::abs(p.z()) < 1e-3f && std::abs(std::hypot(p.x(), p.y()) - coneRadius) < 0.5f;
}

// Distance from p to the input cone's surface (side and base), in the plane through its axis.
double distanceToCone(const Vec3f& p)
{
    const double r = std::hypot(double(p.x()), double(p.y()));
    const double z = p.z();
    const auto toSegment = [&](double r0, double z0, double r1, double z1) {
        const double dr = r1 - r0, dz = z1 - z0;
        const double t = std::clamp(((r - r0) * dr + (z - z0) * dz) / (dr * dr + dz * dz), 0.0, 1.0);
        return std::hypot(r - (r0 + t * dr), z - (z0 + t * dz));
    };
    return std::min(toSegment(coneRadius, 0, 0, coneHeight), toSegment(0, 0, coneRadius, 0));
}

IndexedMesh laplacian2(const IndexedMesh& input, int n, bool preventShrinking)
{
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(SubdivisionType::Laplacian2);
    o.edgeSubdivisionCount = n;
    o.preventShrinking = preventShrinking;
    SubdivisionRequestResult r = subdivide(input);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.ok() ? std::move(*r.mesh) : IndexedMesh();
}

struct ConeCase {
    const char* name;
    int sectors;
    int sideRings;
    int baseRings;
    int n;
};

void PrintTo(const ConeCase& c, std::ostream* os) { *os << c.name; }

class VgsFairingTest : public ::testing::TestWithParam<ConeCase> {
protected:
    OptionsGuard guard;
};

class VgsFairingReferenceTest : public ::testing::Test {
protected:
    OptionsGuard guard;
};

TEST_P(VgsFairingTest, ThinTriangleRingsFairWithoutFolds)
{
    const ConeCase& c = GetParam();
    const IndexedMesh input = cone(c.sectors, c.sideRings, c.baseRings);
    {
        // The case must take the shrink prevention road: the side rings are VGSs.
        SubdivisionMesh probe{IndexedMesh(input)};
        const std::vector<VertexPair> sharp = detectSharpEdges(probe);
        EXPECT_EQ(VgsDetector(&probe, sharp).detect().transforms.size(), std::size_t(c.sideRings));
    }

    const IndexedMesh result = laplacian2(input, c.n, true);
    ASSERT_EQ(result.faces.size(), input.faces.size() * std::size_t(c.n * c.n));

    // Without shrink prevention only the rim is sharp; with it the side must not fold either.
    std::size_t rimCreases = 0;
    double worstOffRim = 0;
    for (const Crease& crease : creases(result)) {
        if (onRim(crease.midpoint))
            rimCreases += crease.degrees >= 40.0 ? 1 : 0;
        else
            worstOffRim = std::max(worstOffRim, crease.degrees);
    }
    EXPECT_LT(worstOffRim, 30.0);
    EXPECT_EQ(rimCreases, std::size_t(c.sectors * c.n));

    double worstDistance = 0;
    for (const Vec3f& p : result.vertices)
        worstDistance = std::max(worstDistance, distanceToCone(p));
    EXPECT_LT(worstDistance, 0.05 * coneRadius);
}

TEST_F(VgsFairingReferenceTest, WithoutShrinkPreventionOnlyTheRimIsSharp)
{
    // The reference the test above holds the VGS road to.
    const IndexedMesh result = laplacian2(cone(48, 3, 2), 2, false);
    std::size_t sharp = 0;
    for (const Crease& crease : creases(result))
        if (crease.degrees >= 30.0) {
            ++sharp;
            EXPECT_TRUE(onRim(crease.midpoint)) << crease.midpoint.transpose();
        }
    EXPECT_EQ(sharp, std::size_t(48 * 2));
}

TEST_F(VgsFairingReferenceTest, RingEdgePatchesKeepToTheirTriangles)
{
    // Along the rings both triangles of a boundary edge stand equally high over it, where a cubic
    // through both triangles cannot be determined; the stored patch must still lie on them.
    SubdivisionOptions::instance().subdivisionType = std::int32_t(SubdivisionType::Laplacian2);
    SubdivisionMesh mesh{cone(48, 3, 2)};
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    VgsResult vgs = VgsDetector(&mesh, sharp).detect();
    ASSERT_FALSE(vgs.boundary.empty());
    const ExtendedMesh extended = SurfaceExtensionBuilder(mesh, 0.125, sharp, std::move(vgs)).build();

    std::size_t patches = 0;
    for (const auto& [tail, heads] : extended.features.edgePatches)
        for (const auto& [head, patch] : heads) {
            ++patches;
            ASSERT_EQ(patch.points.size(), 6u);
            ASSERT_EQ(patch.uvs.size(), 2u);
            const Vec3f a = patch.points[0], b = patch.points[1];
            for (int t = 0; t < 2; ++t) {
                const Vec3f apex = patch.points[t == 0 ? 2 : 4];
                const float size = std::max({(b - a).norm(), (apex - a).norm(), (apex - b).norm()});
                const Vec2f centreUv = (Vec2f(0, 0) + Vec2f(1, 0) + patch.uvs[std::size_t(t)]) / 3.0f;
                const Vec3f centre = (a + b + apex) / 3.0f;
                EXPECT_LT((patch.pointAt(centreUv) - centre).norm(), 0.2f * size) << "patch " << tail << " -> " << head;
            }
        }
    // Both sides of every ring edge: 48 edges on each of the two rings between the side rings.
    EXPECT_EQ(patches, std::size_t(2 * 2 * 48));
}

INSTANTIATE_TEST_SUITE_P(Cones, VgsFairingTest,
                         ::testing::Values(ConeCase{"DefaultMeshN2", 48, 3, 2, 2},
                                           ConeCase{"DefaultMeshN4", 48, 3, 2, 4},
                                           ConeCase{"FewerSectorsN3", 24, 3, 2, 3}),
                         [](const ::testing::TestParamInfo<ConeCase>& info) { return std::string(info.param.name); });

}  // namespace
