#include "subdivision/vgs_detector.h"

#include "subdivision/options.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/vgs_shapes.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Restores the process-wide options after each test that changes them.
class VgsDetection : public testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved; }

    static VgsResult detect(IndexedMesh input, const std::vector<std::pair<std::size_t, std::size_t>>& sharp = {})
    {
        SubdivisionMesh mesh(std::move(input));
        return VgsDetector(&mesh, sharp).detect();
    }

    SubdivisionOptions saved = SubdivisionOptions::instance();
};

bool isVertical(const HalfEdge& h, const IndexedMesh& mesh)
{
    const auto [a, b] = halfEdgeEndpoints(h, mesh);
    return a.x() == b.x() && a.y() == b.y();
}

bool isHorizontal(const HalfEdge& h, const IndexedMesh& mesh)
{
    const auto [a, b] = halfEdgeEndpoints(h, mesh);
    return a.z() == b.z();
}

float scaleAlongZ(const VgsTransform& t) { return t.scale(2, 2); }

TEST(VgsCandidateDirections, HoldTwoHundredUnitDirectionsAzimuthOuter)
{
    ASSERT_EQ(vgsCandidateDirections.size(), 200u);
    for (std::size_t k = 0; k < 200; ++k) {
        EXPECT_NEAR(vgsCandidateDirections[k].norm(), 1.0f, 1e-6f) << k;
        EXPECT_GT(vgsCandidateDirections[k].z(), -0.96f) << "(0, 0, -1) is never a candidate: " << k;
    }
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(vgsCandidateDirections[10 * i], Vec3f(0, 0, 1)) << i;
    // Entry 10 i + j: azimuth i x 18 degrees, polar angle j x 18 degrees.
    EXPECT_NEAR((vgsCandidateDirections[5] - Vec3f(1, 0, 0)).norm(), 0.0f, 1e-6f);
    EXPECT_NEAR((vgsCandidateDirections[55] - Vec3f(0, 1, 0)).norm(), 0.0f, 1e-6f);
    EXPECT_NEAR(vgsCandidateDirections[9].z(), std::cos(float(9 * M_PI / 10)), 1e-6f);

    std::vector<Vec3f> rebuilt{Vec3f(1, 2, 3)};
    buildVgsCandidateDirections(rebuilt);
    EXPECT_EQ(rebuilt, vgsCandidateDirections);
}

struct CosineCase {
    const char* name;
    double a, b, c;
    double expected;
};

void PrintTo(const CosineCase& c, std::ostream* os) { *os << c.name; }

class ClampedCosine : public testing::TestWithParam<CosineCase> {};

TEST_P(ClampedCosine, IsTheLawOfCosinesWithinTheClamp)
{
    const CosineCase& c = GetParam();
    EXPECT_NEAR(clampedCosineFromSides(c.a, c.b, c.c), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClampedCosine,
    testing::Values(CosineCase{"right_angle", 3, 5, 4, 0.0}, CosineCase{"acute", 3, 4, 5, 0.6},
                    CosineCase{"flat_open", 1, 2, 1, -0.9999}, CosineCase{"flat_closed", 1, 0, 1, 0.9999},
                    // A side of zero length: no angle; the answer stays finite.
                    CosineCase{"zero_side", 0, 1, 1, 0.0}, CosineCase{"all_zero", 0, 0, 0, 0.0}),
    [](const testing::TestParamInfo<CosineCase>& info) { return std::string(info.param.name); });

TEST(CornerAngleD, MeasuresTheAngleAtTheHeadAndIsNotANumberOnADegenerateFace)
{
    IndexedMesh input;
    input.vertices = {Vec3f(0, 0, 0), Vec3f(4, 0, 0), Vec3f(4, 3, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0)};
    input.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 4)};
    SubdivisionMesh mesh(std::move(input));
    EXPECT_NEAR(cornerAngleD(HalfEdge(0, 0), mesh), M_PI / 2, 1e-12);       // at (4, 0, 0)
    EXPECT_NEAR(cornerAngleD(HalfEdge(0, 1), mesh), std::acos(0.6), 1e-7);  // at (4, 3, 0)
    EXPECT_TRUE(std::isnan(cornerAngleD(HalfEdge(1, 0), mesh)));
}

std::vector<VgsStripStep> numberedSteps(int count)
{
    std::vector<VgsStripStep> steps(std::size_t(count), VgsStripStep{});
    for (int i = 0; i < count; ++i)
        steps[std::size_t(i)].dihedral = i;
    return steps;
}

std::vector<int> numbers(const std::vector<VgsStripStep>& steps)
{
    std::vector<int> out;
    for (const VgsStripStep& s : steps)
        out.push_back(int(s.dihedral));
    return out;
}

TEST(CopyStripRange, CopiesFullPassesThenTheWrappedRange)
{
    EXPECT_EQ(numbers(copyStripRange(numberedSteps(4), 0, 0, 1)), (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(numbers(copyStripRange(numberedSteps(4), 1, 2, 0)), (std::vector<int>{1, 2}));
    EXPECT_EQ(numbers(copyStripRange(numberedSteps(4), 2, 1, 0)), (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(numbers(copyStripRange(numberedSteps(4), 3, 0, 2)), (std::vector<int>{3, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
    EXPECT_TRUE(copyStripRange({}, 0, 3, 1).empty());
}

TEST(VgsStepDefaults, ExitUnknownUntilSet)
{
    const VgsStripStep step;
    EXPECT_TRUE(step.side);
    EXPECT_EQ(step.edgeVector, Vec3f::Zero());
    EXPECT_TRUE(step.edge.isNone());
}

TEST_F(VgsDetection, MeshesWithoutThinCornersHaveNoVgs)
{
    for (const IndexedMesh& m : {IndexedMesh(), shapes::cube(), shapes::icosahedron(), shapes::octahedron()}) {
        const VgsResult r = detect(m);
        EXPECT_TRUE(r.transforms.empty());
        EXPECT_TRUE(r.boundary.empty());
    }
}

TEST_F(VgsDetection, CylinderSidesFormOneRingAlongTheAxis)
{
    const IndexedMesh input = vgs_shapes::cylinder(12, 1.0f, 3.0f);
    const VgsResult r = detect(input);
    ASSERT_EQ(r.transforms.size(), 1u);
    const VgsTransform& t = r.transforms[0];
    EXPECT_LT(t.seedFace, 24u) << "a side face";

    // The best direction is the axis, entry 0 of the table: the matrix is exactly diag(1, 1, d).
    const float d = scaleAlongZ(t);
    EXPECT_GE(d, 0.05f);
    EXPECT_LT(d, 1.0f);
    Matrix3f expected = Matrix3f::Identity();
    expected(2, 2) = d;
    EXPECT_EQ(t.scale, expected);

    // One third edge per face (the top and bottom edges of the sides) and no caps.
    ASSERT_EQ(r.boundary.size(), 24u);
    std::set<int> faces;
    for (const HalfEdge& h : r.boundary) {
        EXPECT_TRUE(isHorizontal(h, input));
        EXPECT_LT(h.face, 24);
        faces.insert(h.face);
    }
    EXPECT_EQ(faces.size(), 24u);
}

TEST_F(VgsDetection, EachBandOfACylinderIsARingOfItsOwn)
{
    const IndexedMesh input = vgs_shapes::cylinder(12, 1.0f, 6.0f, 2);
    const VgsResult r = detect(input);
    ASSERT_EQ(r.transforms.size(), 2u);
    EXPECT_LT(r.transforms[0].seedFace, 24u);
    EXPECT_GE(r.transforms[1].seedFace, 24u);
    EXPECT_LT(r.transforms[1].seedFace, 48u);
    EXPECT_EQ(r.boundary.size(), 48u);
    std::set<int> faces;
    for (const HalfEdge& h : r.boundary)
        faces.insert(h.face);
    EXPECT_EQ(faces.size(), 48u) << "one third edge per face of both rings";
}

TEST_F(VgsDetection, ScaleFactorIsClampedAtOneTwentieth)
{
    const VgsResult r = detect(vgs_shapes::cylinder(12, 1.0f, 60.0f));
    ASSERT_EQ(r.transforms.size(), 1u);
    EXPECT_EQ(scaleAlongZ(r.transforms[0]), 1.0f + (0.05f - 1.0f));
}

TEST_F(VgsDetection, StripNeedingNoScalingIsNotRecorded)
{
    // A tiny wanted ratio asks for heights far above the strip's own: the factor stays 1.
    SubdivisionOptions::instance().desiredRadiusToHeightRatio = 1e-3;
    const VgsResult r = detect(vgs_shapes::cylinder(12, 1.0f, 3.0f));
    EXPECT_TRUE(r.transforms.empty());
    EXPECT_TRUE(r.boundary.empty());
}

TEST_F(VgsDetection, OpenStripGivesItsThirdEdgesAndTwoCaps)
{
    // Nine narrow sides on a 270-degree arc, closed by one wide side whose faces have no thin corner.
    const IndexedMesh input = vgs_shapes::prism(vgs_shapes::polygonArc(12, 10, 1.0f), 3.0f);
    const VgsResult r = detect(input);
    ASSERT_EQ(r.transforms.size(), 1u);
    // 19 steps: 18 narrow faces and the wide face beyond the end.
    ASSERT_EQ(r.boundary.size(), 18u + 2u);
    for (std::size_t i = 0; i < 18; ++i)
        EXPECT_TRUE(isHorizontal(r.boundary[i], input)) << i;
    for (std::size_t i = 18; i < 20; ++i) {
        EXPECT_TRUE(isVertical(r.boundary[i], input)) << i;
        EXPECT_LT(r.boundary[i].face, 18) << "caps lie in the strip's end faces";
    }
    EXPECT_NE(r.boundary[18].face, r.boundary[19].face);
    const float d = scaleAlongZ(r.transforms[0]);
    EXPECT_GE(d, 0.05f);
    EXPECT_LT(d, 1.0f);
}

TEST_F(VgsDetection, SharpEdgeOpensTheRingAndCapsItFromBothSides)
{
    const IndexedMesh input = vgs_shapes::cylinder(12, 1.0f, 3.0f);
    // The vertical edge between sides 0 and 1: bottom vertex 1, top vertex 13.
    const VgsResult r = detect(input, {{1, 13}});
    ASSERT_EQ(r.transforms.size(), 1u);
    ASSERT_EQ(r.boundary.size(), 24u + 2u);
    for (std::size_t i = 24; i < 26; ++i) {
        const auto [a, b] = halfEdgeVertices(r.boundary[i], input);
        EXPECT_EQ(std::min(a, b), 1u);
        EXPECT_EQ(std::max(a, b), 13u);
    }
    EXPECT_NE(r.boundary[24].face, r.boundary[25].face);
}

TEST_F(VgsDetection, PlanarStripIsNeverAVgs)
{
    const VgsResult r = detect(vgs_shapes::flatStrip(40, 0.1f, 2.0f));
    EXPECT_TRUE(r.transforms.empty());
    EXPECT_TRUE(r.boundary.empty());
}

TEST_F(VgsDetection, StripOfTwoFacesIsNeverAVgs)
{
    // One narrow side between wide ones, folded along its diagonal: two thin faces, three steps,
    // bent enough to ask for scaling. Without the dihedral threshold only the step count rejects it.
    SubdivisionOptions::instance().minVgsTotalDihedralAngles = 0;
    const std::vector<Vec2f> square = {Vec2f(0, 0), Vec2f(2, 0), Vec2f(2, 1.9f), Vec2f(1.9f, 2), Vec2f(0, 2)};
    IndexedMesh input = vgs_shapes::prism(square, 2.0f);
    input.vertices[8] += Vec3f(0.3f, 0.3f, 0);  // the top of the narrow side's far edge
    const VgsResult r = detect(input);
    EXPECT_TRUE(r.transforms.empty());
    EXPECT_TRUE(r.boundary.empty());
}

TEST_F(VgsDetection, RingOfThreeFacesIsNeverAVgs)
{
    // At 61 degrees every corner of the regular tetrahedron is thin and each walk circles a vertex.
    SubdivisionOptions::instance().maxVgsTriangleInteriorAngle = 61 * M_PI / 180;
    const VgsResult r = detect(shapes::tetrahedron());
    EXPECT_TRUE(r.transforms.empty());
    EXPECT_TRUE(r.boundary.empty());
}

TEST_F(VgsDetection, StripEndsAtBordersOfAnOpenSurface)
{
    // Half a cylinder wall without caps: borders all round. The strip stops short of the two faces
    // whose way on leaves the mesh.
    const IndexedMesh input = vgs_shapes::openWall(vgs_shapes::polygonArc(12, 7, 1.0f), 3.0f);
    const VgsResult r = detect(input);
    ASSERT_EQ(r.transforms.size(), 1u);
    ASSERT_EQ(r.boundary.size(), 10u + 2u);
    for (const HalfEdge& h : r.boundary)
        EXPECT_GE(h.face, 0);
    EXPECT_LT(scaleAlongZ(r.transforms[0]), 1.0f);
}

// The steps of a walk of `count` faces from e, recorded as detection records them; the last step's
// exit is left unknown.
std::vector<VgsStripStep> walkSteps(VgsDetector& detector, SubdivisionMesh& mesh, HalfEdge e, int count)
{
    const FaceAdjacency& adjacency = mesh.adjacency();
    std::vector<VgsStripStep> steps;
    for (int i = 0; i < count; ++i) {
        VgsStripStep step{e, true, dihedralAngle(e, mesh), Vec3f::Zero()};
        const std::optional<VgsDetector::StripExit> x = detector.nextStripEdge(e);
        if (!x || i + 1 == count) {
            steps.push_back(step);
            break;
        }
        const Vec3f opposite = adjacency.previous(e).tailPosition(mesh);
        step.edgeVector = (x->side ? e.tailPosition(mesh) : adjacency.next(e).tailPosition(mesh)) - opposite;
        step.side = x->side;
        steps.push_back(step);
        e = adjacency.opposite(x->edge);
    }
    return steps;
}

TEST_F(VgsDetection, OnlyALeanTowardTheBaseDirectionCutsAStrip)
{
    // Nine steps round the cylinder: eight faces whose third edges are horizontal, so n = (0, 0, 1).
    // The last step's third edge is outside the direction fit but inside the last window.
    for (const float lean : {-5.0f, 5.0f}) {
        SubdivisionMesh mesh(vgs_shapes::cylinder(12, 1.0f, 3.0f));
        VgsDetector detector(&mesh, {});
        std::vector<VgsStripStep> steps = walkSteps(detector, mesh, HalfEdge(1, 2), 9);
        ASSERT_EQ(steps.size(), 9u);
        steps.back().edgeVector = Vec3f(0, 0, lean);
        detector.evaluateStrip(steps, false);
        // The scan then adds the cylinder's own ring: one transform and 24 boundary half-edges.
        const VgsResult r = detector.detect();
        ASSERT_EQ(r.transforms.size(), 2u) << lean;
        // Uncut: 8 faces and 2 caps. Cut at step 7: steps 0..7 (7 faces and 2 caps), and a part of
        // two steps that is no VGS.
        EXPECT_EQ(r.boundary.size() - 24, lean < 0 ? 10u : 9u) << lean;
    }
}

TEST_F(VgsDetection, NonManifoldEdgeInARingKeepsDetectionBoundedAndFinite)
{
    // A fin of two thin faces on the cylinder's vertical edge 1 - 13 makes that edge non-manifold.
    // The fin's faces come first, so the first walk leaves the fin into the ring.
    IndexedMesh input;
    const Vec3f outward(std::cos(float(M_PI / 6)), std::sin(float(M_PI / 6)), 0);
    const IndexedMesh cylinder = vgs_shapes::cylinder(12, 1.0f, 3.0f);
    input.vertices = cylinder.vertices;
    input.vertices.push_back(cylinder.vertices[1] + 0.3f * outward);   // 26
    input.vertices.push_back(cylinder.vertices[13] + 0.3f * outward);  // 27
    input.faces = {Vec3i(13, 26, 27), Vec3i(13, 1, 26)};
    input.faces.insert(input.faces.end(), cylinder.faces.begin(), cylinder.faces.end());

    const VgsResult r = detect(input);
    for (const VgsTransform& t : r.transforms)
        EXPECT_TRUE(t.scale.allFinite());
    for (const HalfEdge& h : r.boundary)
        EXPECT_LT(std::size_t(h.face), input.faces.size());
}

TEST_F(VgsDetection, EveryResultIsFiniteOnDegenerateInput)
{
    // Repeated positions, a face with a repeated corner and an unused vertex among thin strips.
    IndexedMesh input = vgs_shapes::cylinder(12, 1.0f, 3.0f);
    input.vertices[3] = input.vertices[4];
    input.faces.push_back(Vec3i(0, 0, 1));
    input.vertices.emplace_back(9, 9, 9);
    const VgsResult r = detect(input);
    for (const VgsTransform& t : r.transforms)
        EXPECT_TRUE(t.scale.allFinite());
}

}  // namespace
