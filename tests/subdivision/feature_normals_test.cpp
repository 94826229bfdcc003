#include "subdivision/feature_normals.h"

#include "subdivision/options.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// Every test may change the process-wide options; each gets them back as they were.
class FeatureNormals : public ::testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved_; }

private:
    SubdivisionOptions saved_ = SubdivisionOptions::instance();
};

void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << actual.transpose();
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << actual.transpose();
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << actual.transpose();
}

// The half-edge of each base face that ends at the base centre (vertex 0) of shapes::pyramid.
HalfEdge intoCentre(std::size_t baseFace) { return {std::int32_t(baseFace), 2}; }

// A regular six-sided pyramid whose apex has the given total corner angle.
SubdivisionMesh coneWithApexAngle(double totalAngle)
{
    const double half = totalAngle / 6 / 2;
    const double slant = std::sin(std::numbers::pi / 6) / std::sin(half);
    return SubdivisionMesh(shapes::pyramid(shapes::regularPolygon(6), float(std::sqrt(slant * slant - 1))));
}

// A half-edge of a side face of shapes::pyramid that ends at the apex.
HalfEdge intoApex(std::size_t side) { return {std::int32_t(6 + side), 1}; }

TEST_F(FeatureNormals, FlatVertexHasNoAngleDeficitInAnyMode)
{
    // Even a tiny threshold is not reached: the sector of a flat fan has no deficit at all.
    SubdivisionOptions::instance().sharpFanAverageTotalAngle = 1e-4;
    SubdivisionMesh mesh(shapes::pyramid(shapes::regularPolygon(6), 1.0f));
    for (std::size_t face = 0; face < 6; ++face)
        for (std::int32_t mode : {0, 1, 2, 3, 7}) {
            const FeatureNormal n = featureAwareNormal(intoCentre(face), mesh, mode);
            EXPECT_FALSE(n.sharpFan) << "face " << face << " mode " << mode;
            expectNear(n.normal, Vec3f(0, 0, -1));
        }
}

TEST_F(FeatureNormals, ConeTipIsASharpFanAnsweredByFaceNormals)
{
    SubdivisionMesh mesh = coneWithApexAngle(5.5);
    const HalfEdge h = intoApex(0);
    float total = 0;
    for (std::size_t side = 0; side < 6; ++side)
        total += cornerAngle(intoApex(side), mesh);
    ASSERT_NEAR(total, 5.5, 1e-5);

    const std::vector<Vec3f>& normals = mesh.faceNormals();
    const Vec3f own = normals[std::size_t(h.face)];
    const Vec3f across = normals[std::size_t(mesh.adjacency().opposite(h).face)];
    const struct {
        std::int32_t mode;
        Vec3f expected;
    } cases[] = {{0, own}, {1, across}, {2, own}, {3, (own + across).normalized()}, {9, own}};
    for (const auto& c : cases) {
        const FeatureNormal n = featureAwareNormal(h, mesh, c.mode);
        EXPECT_TRUE(n.sharpFan) << "mode " << c.mode;
        expectNear(n.normal, c.expected);
    }
}

TEST_F(FeatureNormals, DeficitOfASymmetricConeIsTwoPiLessItsTotalAngle)
{
    // The corners are projected onto the plane of the unit vertex normal, where they close a full
    // turn; an unnormalised mean normal would leave the deficit near 0.72 instead of 0.783.
    SubdivisionMesh mesh = coneWithApexAngle(5.5);
    const double deficit = twoPi - 5.5;
    SubdivisionOptions::instance().sharpFanAverageTotalAngle = deficit - 0.01;
    EXPECT_TRUE(featureAwareNormal(intoApex(2), mesh, 0).sharpFan);

    SubdivisionOptions::instance().sharpFanAverageTotalAngle = deficit + 0.01;
    const FeatureNormal n = featureAwareNormal(intoApex(2), mesh, 0);
    EXPECT_FALSE(n.sharpFan);
    expectNear(n.normal, Vec3f(0, 0, 1));
}

// The octahedron's top vertex 4 with the half-edge 2 -> 4 of face (0, 2, 4). Behind h lies face
// (2, 1, 4), bounded by 1 -> 4; ahead of h, beyond 4 -> 0, face (3, 0, 4). Its fan is pointed enough to
// count as sharp, so the threshold is raised out of the way of the sector rules tested here.
class OctahedronTop : public FeatureNormals {
protected:
    void SetUp() override { SubdivisionOptions::instance().sharpFanAverageTotalAngle = 10; }

    SubdivisionMesh mesh{shapes::octahedron()};
    const HalfEdge h{0, 1};
    const Vec3f hFace = Vec3f(1, 1, 1).normalized();
    const Vec3f faceBehind = Vec3f(-1, 1, 1).normalized();

    // A straight curve through the points, one segment per pair, equal intervals.
    static CubicSpline straight(const std::vector<Vec3f>& points)
    {
        CubicSpline curve;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            curve.intervals.push_back(1.0f / float(points.size() - 1));
            CubicSegment s;
            s.a0 = points[i];
            s.a1 = points[i + 1] - points[i];
            curve.segments.push_back(s);
        }
        return curve;
    }
};

TEST_F(OctahedronTop, BetweenTwoEdgesOfOneCurveTheNormalIsPerpendicularToIt)
{
    // The curve rises along (-1, 0, 1) through vertex 4, so the plain sector normal (0, 1, 1) / sqrt 2
    // is far from perpendicular to it.
    mesh.features.curves = {straight({Vec3f(1, 0, 0), Vec3f(0, 0, 1), Vec3f(-1, 0, 2)})};
    mesh.features.curveRefs[0][4] = {0, 0, true};
    mesh.features.curveRefs[4][1] = {0, 1, true};

    const FeatureNormal n = featureAwareNormal(h, mesh, 0);
    EXPECT_FALSE(n.sharpFan);
    const Vec3f tangent = mesh.features.curves[0].tangentAt(1).normalized();
    EXPECT_NEAR(n.normal.dot(tangent), 0, 1e-6);
    expectNear(n.normal, Vec3f(1, 2, 1).normalized());
}

TEST_F(OctahedronTop, WhereTwoCurvesMeetTheNormalIsAlongTheCrossOfTheirTangents)
{
    // Curve 0 runs 0 -> 4 (into the vertex, ahead of h); curve 1 runs 4 -> 1 (out of it, behind h).
    mesh.features.curves = {straight({Vec3f(1, 0, 0), Vec3f(0, 0, 1)}), straight({Vec3f(0, 0, 1), Vec3f(-1, 0, 0)})};
    mesh.features.curveRefs[0][4] = {0, 0, true};
    mesh.features.curveRefs[4][1] = {1, 0, true};

    // tangent behind x tangent ahead: (-1, 0, -1) x (-1, 0, 1), up the side of h.
    expectNear(featureAwareNormal(h, mesh, 0).normal, Vec3f(0, 1, 0));
    expectNear(featureAwareNormal(h, mesh, 3).normal, Vec3f(0, 1, 0));
    // The one-sided modes take the plain sector normal: behind h without h's face, or from h's face on.
    expectNear(featureAwareNormal(h, mesh, 1).normal, faceBehind);
    expectNear(featureAwareNormal(h, mesh, 2).normal, hFace);
}

TEST_F(OctahedronTop, VgsBoundaryEdgesBoundNothingEvenOnACurve)
{
    mesh.features.curves = {straight({Vec3f(1, 0, 0), Vec3f(0, 0, 1), Vec3f(-1, 0, 0)})};
    mesh.features.curveRefs[0][4] = {0, 0, true};
    mesh.features.curveRefs[4][1] = {0, 1, true};
    mesh.features.vgsBoundaryEdges[4] = {0};

    // Forward from h the walk now passes 4 -> 0 and stops only at 1 -> 4: faces (0, 2, 4), (3, 0, 4), (1, 3, 4).
    expectNear(featureAwareNormal(h, mesh, 2).normal, Vec3f(1, -1, 3).normalized());
}

TEST_F(OctahedronTop, ExtraStopEdgesBoundOnlyTheOneSidedModesAndOnlyWhenSharp)
{
    FeatureEdgeRefMap extra;
    extra[0][4] = {0, 0, true};
    expectNear(featureAwareNormal(h, mesh, 2, extra).normal, hFace);
    expectNear(featureAwareNormal(h, mesh, 0, extra).normal, Vec3f(0, 0, 1));
    expectNear(featureAwareNormal(h, mesh, 3, extra).normal, Vec3f(0, 0, 1));

    extra[0][4].sharp = false;  // a VGS-only edge
    expectNear(featureAwareNormal(h, mesh, 2, extra).normal, Vec3f(0, 0, 1));
}

TEST_F(OctahedronTop, TheBackwardWalkIsNotStoppedByHItselfAsAnExtraEdge)
{
    FeatureEdgeRefMap extra;
    extra[4][2] = {0, 0, true};  // h's own edge, stored the other way round
    extra[1][4] = {0, 1, true};
    expectNear(featureAwareNormal(h, mesh, 1, extra).normal, faceBehind);
}

TEST_F(FeatureNormals, OnAnOpenMeshEveryNormalIsAFiniteUnitVector)
{
    IndexedMesh open = shapes::cube();
    open.faces.erase(open.faces.begin(), open.faces.begin() + 2);
    SubdivisionMesh mesh(std::move(open));
    mesh.features.curves = {CubicSpline{{1.0f}, {CubicSegment{}}}};
    mesh.features.curveRefs[0][1] = {0, 0, true};
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int corner = 0; corner < 3; ++corner)
            for (std::int32_t mode : {0, 1, 2, 3}) {
                const HalfEdge g(std::int32_t(f), corner);
                const Vec3f n = featureAwareNormalVector(g, mesh, mode);
                EXPECT_NEAR(n.norm(), 1.0f, 1e-5f) << "face " << f << " corner " << corner << " mode " << mode;
                const Vec3f t = fanTangent(g, {f}, mesh);
                EXPECT_TRUE(t.allFinite());
            }
}

TEST_F(FeatureNormals, OnBrokenFacesEveryNormalAndTangentIsFinite)
{
    IndexedMesh broken = shapes::cube();
    broken.faces.insert(broken.faces.begin(), Vec3i(0, 3, 3));  // a repeated corner, met first
    broken.faces.push_back(Vec3i(0, 1, 2));                     // a third face on two edges
    SubdivisionMesh mesh(std::move(broken));
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int corner = 0; corner < 3; ++corner) {
            const HalfEdge g(std::int32_t(f), corner);
            for (std::int32_t mode : {0, 1, 2, 3})
                EXPECT_TRUE(featureAwareNormalVector(g, mesh, mode).allFinite()) << f << "/" << corner;
            EXPECT_TRUE(fanTangent(g, {f, 0, 5}, mesh).allFinite()) << f << "/" << corner;
        }
}

// The base of a pyramid over the square rim: rim corners 1 .. 8 from (1, 0) counter-clockwise, so base
// faces 0 .. 3 lie on the side y > 0 of the straight line 5 - 0 - 1 and faces 4 .. 7 below it.
SubdivisionMesh squarePyramid() { return SubdivisionMesh(shapes::pyramid(shapes::squareRim(), 1.0f)); }

TEST_F(FeatureNormals, FanTangentAtAStraightEdgeLeadsAwayFromTheGivenSide)
{
    SubdivisionMesh mesh = squarePyramid();
    for (std::size_t f = 0; f < 8; ++f) {
        const HalfEdge leaving = halfEdgeFromVertexInFace(0, f, mesh);
        expectNear(fanTangent(leaving, {0, 1, 2, 3}, mesh), Vec3f(0, -1, 0));
        expectNear(fanTangent(leaving, {4, 5, 6, 7}, mesh), Vec3f(0, 1, 0));
    }
}

TEST_F(FeatureNormals, FanTangentOverNoFaceOfTheFanIsZero)
{
    SubdivisionMesh mesh = squarePyramid();
    EXPECT_EQ(fanTangent(halfEdgeFromVertexInFace(0, 0, mesh), {8, 9, 10}, mesh), Vec3f::Zero());
    EXPECT_EQ(fanTangent(halfEdgeFromVertexInFace(0, 0, mesh), {}, mesh), Vec3f::Zero());
}

}  // namespace
