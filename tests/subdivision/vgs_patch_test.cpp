/*
 * Tests of the cubic patches fitted over a mesh half-edge, from the small helpers up to whole
 * meshes. The helper tests settle monomial order, edge coordinates and the reversed frame, which
 * the patch tests then rely on. Those build a VgsPatch from a half-edge, an edge-fit flag, the
 * mesh and a force-planar flag, and compare its points and coefficients with corners, averaged
 * planes or the edge curve. The last test feeds many patches into a PatchRecord, which can write
 * its numbers to a file or compare them with an earlier one. Such a comparison goes by position,
 * so the order in which patches are recorded matters.
 */
#include "subdivision/vgs_patch.h"

#include "mesh/mesh_io.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_shapes.h"
#include "support/meshes.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

// The test is strict and goes by Euclidean distance over all three coordinates. A point with a NaN
// coordinate fails too, because its distance never compares as less than the tolerance.
void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance)
{
    EXPECT_LT((actual - expected).norm(), tolerance) << "actual (" << actual.transpose() << "), expected ("
                                                     << expected.transpose() << ")";
}

// Looks the vertex up through the face, so a test can name a corner the way a HalfEdge does and
// need not know the vertex numbering of the shape.
Vec3f position(const SubdivisionMesh& mesh, int face, int corner)
{
    return mesh.vertices[std::size_t(mesh.faces[std::size_t(face)][corner])];
}

// A bent quad: faces (0, 1, 2) and (1, 0, 3) share the base edge 0 -> 1 and meet at a fold.
IndexedMesh foldedPair()
{
    IndexedMesh m;
    // The first three points lie in z = 0 and only the fourth is lifted, so face 0 alone spans a
    // plane known in advance while the pair has a real fold. The shared edge has length 2 and runs
    // 0 -> 1 in face 0 but 1 -> 0 in face 1, which makes HalfEdge(1, 0) the opposite of
    // HalfEdge(0, 0).
    m.vertices = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 1.5f, 0), Vec3f(1, -1.5f, 0.8f)};
    m.faces = {Vec3i(0, 1, 2), Vec3i(1, 0, 3)};
    return m;
}

// Row k of a patch's coefficients belongs to u^u[k] * v^v[k], giving 1, u, v, u², uv, v², u³, u²v,
// uv², v³. Rows 0 to 2 are therefore the affine part, which the planar tests depend on when they
// expect rows 3 to 9 to vanish.
TEST(CubicMonomialExponents, OrderConstantLinearQuadraticCubic)
{
    EXPECT_EQ(cubicMonomialExponents.u, (std::array<std::int32_t, 10>{0, 1, 0, 2, 1, 0, 3, 2, 1, 0}));
    EXPECT_EQ(cubicMonomialExponents.v, (std::array<std::int32_t, 10>{0, 0, 1, 0, 1, 2, 0, 1, 2, 3}));
}

TEST(Powers, ListsEachPowerUpToN)
{
    // The list has n + 1 entries starting with the zeroth power, so n = 0 still gives the single
    // value 1 and n = -1 gives nothing.
    EXPECT_EQ(powers(2.0, 3), (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(powers(-0.5, 0), (std::vector<double>{1}));
    EXPECT_TRUE(powers(3.0, -1).empty());
}

TEST(LocalEdgeCoordinates, ScaleByTheBaseLengthOnEitherSide)
{
    // The base has length 2 and both coordinates are divided by it. The point (2, 3, 0) lies 1
    // along and 2 away, giving (0.5, 1). Its mirror image (2, -1, 0) gives the same answer, as v
    // is a plain distance whose sign comes only from the last argument. Beyond b, u simply goes on
    // growing: (5, 1, 0) is 4 along, so u = 2.
    const Vec3f a(1, 1, 0), b(3, 1, 0);
    EXPECT_EQ(localEdgeCoordinates(a, b, a, false), Vec2f(0, 0));
    EXPECT_EQ(localEdgeCoordinates(a, b, b, false), Vec2f(1, 0));
    EXPECT_EQ(localEdgeCoordinates(a, b, Vec3f(2, 3, 0), false), Vec2f(0.5f, 1));
    EXPECT_EQ(localEdgeCoordinates(a, b, Vec3f(2, -1, 0), false), Vec2f(0.5f, 1));
    EXPECT_EQ(localEdgeCoordinates(a, b, Vec3f(2, 1, 2), true), Vec2f(0.5f, -1));
    EXPECT_EQ(localEdgeCoordinates(a, b, Vec3f(5, 1, 0), false), Vec2f(2, 0));
}

TEST(LocalEdgeCoordinates, ZeroLengthBaseGivesAFiniteAnswer)
{
    const Vec3f a(1, 1, 0);
    const Vec2f uv = localEdgeCoordinates(a, a, Vec3f(1, 4, 0), true);
    EXPECT_TRUE(uv.allFinite());
    // With no direction and no length to divide by, u is 0 and v keeps the unscaled distance: the
    // point is 3 away from a, and the flag turns that into -3.
    EXPECT_EQ(uv, Vec2f(0, -3));
}

TEST(ReversedEdgeFrame, IsPAtOneMinusUAndMinusVAndItsOwnInverse)
{
    // The fixed seed keeps the coefficients the same from run to run, and filling all ten rows
    // makes sure the cubic terms are exercised as well as the affine ones.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coefficient(-2, 2);
    VgsPatch patch;
    for (int k = 0; k < 10; ++k)
        for (int c = 0; c < 3; ++c)
            patch.coefficients(k, c) = coefficient(random);

    // Applying the change twice gives 1 - (1 - u) = u and -(-v) = v, so the coefficients must
    // return up to rounding.
    EXPECT_LT((reversedEdgeFrame(reversedEdgeFrame(patch.coefficients)) - patch.coefficients).norm(), 1e-12);

    VgsPatch reversed;
    reversed.coefficients = reversedEdgeFrame(patch.coefficients);
    // Each parameter is checked against its counterpart seen from the other end of the edge;
    // (0.25, 0.5) in the reversed patch must meet (0.75, -0.5) in the original.
    for (const Vec2f& uv : {Vec2f(0, 0), Vec2f(0.25f, 0.5f), Vec2f(1, -0.75f), Vec2f(0.6f, 0.1f)})
        expectNear(reversed.pointAt(uv), patch.pointAt(Vec2f(1 - uv.x(), -uv.y())), 1e-5f);
}

// A default-constructed patch has no points and no correction, and evaluates to the origin
// whichever of the two evaluation methods is asked.
TEST(VgsPatch, EmptyPatchIsAFinitePlaceholder)
{
    const VgsPatch patch;
    EXPECT_TRUE(patch.points.empty());
    EXPECT_FALSE(patch.correction);
    EXPECT_EQ(patch.pointAt(Vec2f(0.5f, 0.5f)), Vec3f::Zero());
    EXPECT_EQ(patch.pointAtDistance(Vec2f(0.5f, 0.5f), std::nullopt), Vec3f::Zero());
}

TEST(VgsPatch, PlanarTriangleFitIsTheAffineMapThroughItsCorners)
{
    SubdivisionMesh mesh(foldedPair());
    const VgsPatch patch(HalfEdge(0, 0), false, &mesh, true);
    ASSERT_EQ(patch.points.size(), 3u);
    ASSERT_EQ(patch.uvs.size(), 1u);
    EXPECT_FALSE(patch.correction);
    const Vec3f a = position(mesh, 0, 0), b = position(mesh, 0, 1), c = position(mesh, 0, 2);
    EXPECT_EQ(patch.points, (std::vector<Vec3f>{a, b, c}));
    expectNear(patch.pointAt(Vec2f(0, 0)), a, 1e-5f);
    expectNear(patch.pointAt(Vec2f(1, 0)), b, 1e-5f);
    expectNear(patch.pointAt(patch.uvs[0]), c, 1e-5f);
    // An affine map takes midpoints to midpoints, so this point on the side b-c would show up a
    // bend that the three corners alone cannot reveal.
    const Vec2f mid = (Vec2f(1, 0) + patch.uvs[0]) / 2;
    expectNear(patch.pointAt(mid), (b + c) / 2, 1e-5f);
    for (int k = 3; k < 10; ++k)
        EXPECT_NEAR(patch.coefficients.row(k).norm(), 0.0, 1e-9) << k;
}

TEST(VgsPatch, PointAtDistanceOnAPlanarFitIsPointAt)
{
    SubdivisionMesh mesh(foldedPair());
    const VgsPatch patch(HalfEdge(0, 0), false, &mesh, true);
    // The distance answer is held to 8e-3 only, much looser than the 1e-5 used for pointAt
    // elsewhere. At v = 0 there is no distance to cover, so the last check asks for exact
    // equality.
    for (const Vec2f& uv : {Vec2f(0.5f, 0.5f), Vec2f(0.2f, 1.0f), Vec2f(0.9f, -0.3f), Vec2f(0.5f, 3.0f)})
        expectNear(patch.pointAtDistance(uv, Matrix3f::Identity()), patch.pointAt(uv), 8e-3f);
    EXPECT_EQ(patch.pointAtDistance(Vec2f(0.3f, 0), Matrix3f::Identity()), patch.pointAt(Vec2f(0.3f, 0)));
}

TEST(VgsPatch, PointAtDistanceMeasuresAfterTheTransform)
{
    SubdivisionMesh mesh(foldedPair());
    const VgsPatch patch(HalfEdge(0, 0), false, &mesh, true);  // in the plane z = 0, v along +y
    Matrix3f squeeze = Matrix3f::Identity();
    // Halves y, the direction of v in this patch. To measure v = 0.5 after the transform, the
    // point has to sit at v = 1.0 before it, since 1.0 * 0.5 = 0.5.
    squeeze(1, 1) = 0.5f;
    // Half the distance after the transform: the point must lie twice as far out before it.
    const Vec3f p = patch.pointAtDistance(Vec2f(0.5f, 0.5f), squeeze);
    expectNear(p, patch.pointAt(Vec2f(0.5f, 1.0f)), 4e-3f);
}

TEST(VgsPatch, CubicTriangleFitInterpolatesItsCorners)
{
    SubdivisionMesh mesh(shapes::icosahedron());
    // HalfEdge(4, 1) runs from corner 1 to corner 2 of face 4, leaving corner 0 as the third. The
    // expected positions below follow that rotation, so u = 0 is corner 1 and u = 1 is corner 2.
    const VgsPatch patch(HalfEdge(4, 1), false, &mesh, false);
    EXPECT_FALSE(patch.correction) << "corners of 60 degrees never fall back";
    expectNear(patch.pointAt(Vec2f(0, 0)), position(mesh, 4, 1), 1e-4f);
    expectNear(patch.pointAt(Vec2f(1, 0)), position(mesh, 4, 2), 1e-4f);
    expectNear(patch.pointAt(patch.uvs[0]), position(mesh, 4, 0), 1e-4f);
    EXPECT_TRUE(patch.coefficients.allFinite());
}

TEST(VgsPatch, EdgeFitWithForcePlanarAveragesTheTwoPlanes)
{
    SubdivisionMesh mesh(foldedPair());
    const VgsPatch patch(HalfEdge(0, 0), true, &mesh, true);
    EXPECT_FALSE(patch.correction);
    const Vec3f a = mesh.vertices[0], b = mesh.vertices[1], c = mesh.vertices[2], d = mesh.vertices[3];
    // An edge fit stores two triangles of three points each: the own one as a, b, c, then the one
    // across as a, d, b. The third corners are thus at indices 2 and 4, matching uvs[0] and
    // uvs[1].
    EXPECT_EQ(patch.points, (std::vector<Vec3f>{a, b, c, a, d, b}));
    ASSERT_EQ(patch.uvs.size(), 2u);
    EXPECT_LT(patch.uvs[1].y(), 0.0f) << "D lies on the -v side";
    expectNear(patch.pointAt(Vec2f(0, 0)), a, 1e-5f);
    expectNear(patch.pointAt(Vec2f(1, 0)), b, 1e-5f);

    const VgsPatch own(HalfEdge(0, 0), false, &mesh, true);
    const VgsPatch other(HalfEdge(1, 0), false, &mesh, true);
    // The fit across the edge is expressed along 1 -> 0, so its coefficients must be brought into
    // the frame of 0 -> 1 before the two can be averaged term by term.
    const VgsPatch::Coefficients expected = (own.coefficients + reversedEdgeFrame(other.coefficients)) / 2;
    EXPECT_LT((patch.coefficients - expected).norm(), 1e-12);
}

TEST(VgsPatch, EdgeFitOfAFlatPairReproducesAllFourCorners)
{
    IndexedMesh flat = foldedPair();
    // Flattening D puts both triangles in one plane, so averaging their fits loses nothing and all
    // four corners must be met. With the fold left in, the averaged plane would run between the
    // two triangles and miss their outer corners.
    flat.vertices[3].z() = 0;
    SubdivisionMesh mesh(std::move(flat));
    for (const bool planar : {true, false}) {
        const VgsPatch patch(HalfEdge(0, 0), true, &mesh, planar);
        EXPECT_FALSE(patch.correction);
        expectNear(patch.pointAt(Vec2f(0, 0)), mesh.vertices[0], 1e-4f);
        expectNear(patch.pointAt(Vec2f(1, 0)), mesh.vertices[1], 1e-4f);
        expectNear(patch.pointAt(patch.uvs[0]), mesh.vertices[2], 1e-4f);
        expectNear(patch.pointAt(patch.uvs[1]), mesh.vertices[3], 1e-4f);
    }
}

TEST(VgsPatch, ThinTriangleWithCurvedEdgesIsAPlaneAlongItsCurvedBase)
{
    // The polar faces of a sphere of 72 meridians have a corner of 5 degrees at the pole, and their
    // meridian edges curve by far more than half of that.
    SubdivisionMesh mesh(vgs_shapes::uvSphere(72, 6));
    const HalfEdge base(0, 1);  // along the first latitude ring; the pole is the third corner
    const VgsPatch patch(base, false, &mesh, false);
    ASSERT_TRUE(patch.correction);
    // The curve is taken from the same half-edge as the patch, so its chord fraction runs in the
    // direction of u and the two can be compared directly at v = 0.
    const CubicSpline curve = edgeCurve(base, &mesh);
    const Vec3f a = patch.points[0], b = patch.points[1];
    for (const float u : {0.0f, 0.25f, 0.5f, 1.0f})
        expectNear(patch.pointAt(Vec2f(u, 0)), curve.pointAtChordFraction(u), 1e-6f);
    // Shows that the loop above tested something: on a straight base the uncorrected plane would
    // pass it as well. The curve must leave the chord's midpoint by more than a thousandth of the
    // base length.
    EXPECT_GT((patch.pointAt(Vec2f(0.5f, 0)) - (a + b) / 2).norm(), 1e-3f * (b - a).norm()) << "a curved base";

    const VgsPatch plane(base, false, &mesh, true);
    EXPECT_FALSE(plane.correction);
    // Outside the base edge no correction is added.
    expectNear(patch.pointAt(Vec2f(-0.5f, 0.2f)), plane.pointAt(Vec2f(-0.5f, 0.2f)), 1e-6f);
    expectNear(patch.pointAt(Vec2f(1.5f, 0)), plane.pointAt(Vec2f(1.5f, 0)), 1e-6f);
    // Without a transform a corrected patch answers its plain point.
    EXPECT_EQ(patch.pointAtDistance(Vec2f(0.5f, 0.4f), std::nullopt), patch.pointAt(Vec2f(0.5f, 0.4f)));

    // The edge fit takes the curve over and averages the two planar fits.
    const VgsPatch edge(base, true, &mesh, false);
    ASSERT_TRUE(edge.correction);
    expectNear(edge.pointAt(Vec2f(0.5f, 0)), curve.pointAtChordFraction(0.5), 1e-5f);
    // The opposite half-edge belongs to the neighbouring face and runs the other way, hence the
    // reversed frame in the average below. The curve is held apart in the correction, so the
    // coefficients are still those of the two planes.
    const VgsPatch other(mesh.adjacency().opposite(base), false, &mesh, true);
    EXPECT_LT((edge.coefficients - (plane.coefficients + reversedEdgeFrame(other.coefficients)) / 2).norm(), 1e-12);
}

TEST(VgsPatch, DegenerateTrianglesGiveFiniteAnswers)
{
    IndexedMesh m;
    // Face 0 has no area; face 1 has a base edge of zero length.
    m.vertices = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0)};
    m.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 4)};
    SubdivisionMesh mesh(std::move(m));
    for (const int face : {0, 1}) {
        for (const bool planar : {true, false}) {
            const VgsPatch patch(HalfEdge(face, 0), false, &mesh, planar);
            EXPECT_TRUE(patch.coefficients.allFinite()) << face;
            // The parameters lie on both sides of the base and on the base itself, so a division
            // by a zero length or zero area on any of these paths would show as an infinity or
            // NaN.
            for (const Vec2f& uv : {Vec2f(0.5f, 1.0f), Vec2f(0.5f, -2.0f), Vec2f(0, 0)}) {
                EXPECT_TRUE(patch.pointAt(uv).allFinite()) << face;
                EXPECT_TRUE(patch.pointAtDistance(uv, Matrix3f::Identity()).allFinite()) << face;
                EXPECT_TRUE(patch.pointAtDistance(uv, std::nullopt).allFinite()) << face;
            }
        }
    }
    // The zero-area planar patch does not open up across its base: the plain point is the answer.
    const VgsPatch flat(HalfEdge(0, 0), false, &mesh, true);
    EXPECT_EQ(flat.pointAtDistance(Vec2f(0.5f, 1.0f), Matrix3f::Identity()), flat.pointAt(Vec2f(0.5f, 1.0f)));
}

TEST(VgsPatch, EdgeFitOnABorderEdgeFitsTheOwnTriangle)
{
    SubdivisionMesh mesh(foldedPair());
    const VgsPatch patch(HalfEdge(0, 1), true, &mesh, false);  // 1 -> 2 has no face across
    // Three points instead of six tell a border fit from a two-sided one, so a reader of the
    // points has to check the size before reaching for the second triangle.
    EXPECT_EQ(patch.points.size(), 3u);
    EXPECT_TRUE(patch.coefficients.allFinite());
}

// Every number a set of patches yields: coefficients, parameter points, corrections and the points
// at and at a distance from a grid of parameters, with and without a transform.
class PatchRecord {
public:
    void add(double x, double scale)
    {
        values.push_back(x);
        scales.push_back(scale);
    }

    void addPatch(const VgsPatch& patch)
    {
        // The largest coordinate of the patch's points is the yardstick for its differences. The
        // tiny starting value keeps compare from dividing by zero when every point is at the
        // origin.
        double scale = 1e-30;
        for (const Vec3f& p : patch.points)
            scale = std::max(scale, double(p.cwiseAbs().maxCoeff()));
        for (int k = 0; k < 10; ++k)
            for (int c = 0; c < 3; ++c)
                add(patch.coefficients(k, c), scale);
        for (const Vec2f& uv : patch.uvs) {
            add(uv.x(), 1);
            add(uv.y(), 1);
        }
        add(patch.correction ? 1 : 0, 1);
        // Identity minus 0.6 times the projection on a unit vector n: lengths along n shrink to
        // 0.4 and lengths across it stay as they are.
        const Matrix3f squeeze = Matrix3f::Identity() - 0.6f * Vec3f(0.3f, 0.4f, 0.866f).normalized() *
                                                            Vec3f(0.3f, 0.4f, 0.866f).normalized().transpose();
        const std::optional<Matrix3f> transforms[3] = {std::nullopt, Matrix3f::Identity(), squeeze};
        // The u values go past both ends of the base edge, where a correction stops. Both zeros
        // are among the v values because compare works on bits and notices a changed sign of zero.
        // The 36 parameters yield four points each, so 36 * 4 * 3 = 432 numbers per patch besides
        // its coefficients, uvs and correction flag.
        for (const float u : {-0.25f, 0.0f, 0.3f, 0.5625f, 1.0f, 1.5f}) {
            for (const float v : {-0.7f, -0.0f, 0.0f, 0.02f, 0.6f, 1.3f}) {
                addPoint(patch.pointAt(Vec2f(u, v)), scale);
                for (const auto& m : transforms)
                    addPoint(patch.pointAtDistance(Vec2f(u, v), m), scale);
            }
        }
    }

    // Edge and triangle fits, planar and not, of every half-edge of every stride-th face.
    void addMesh(SubdivisionMesh& mesh, std::size_t stride)
    {
        // Each visited face gives 3 * 2 * 2 = 12 patches. The stride must be at least 1, as 0
        // would never advance the loop.
        for (std::size_t f = 0; f < mesh.faces.size(); f += stride)
            for (int corner = 0; corner < 3; ++corner)
                for (const bool edgeFit : {false, true})
                    for (const bool planar : {false, true})
                        addPatch(VgsPatch(HalfEdge(int(f), corner), edgeFit, &mesh, planar));
    }

    void write(const std::string& path) const
    {
        std::ofstream out(path);
        char line[64];
        for (const double x : values) {
            // Hexadecimal floating point loses no digits, so strtod in compare gets back exactly
            // the same double and an unchanged computation shows no difference at all.
            std::snprintf(line, sizeof line, "%a\n", x);
            out << line;
        }
    }

    // The values that are not bit-identical to the reference's, and the largest of their
    // differences relative to the patch's coordinate scale (NaN where one side is not a number).
    void compare(const std::string& path) const
    {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        std::vector<double> reference;
        for (std::string line; std::getline(in, line);)
            reference.push_back(std::strtod(line.c_str(), nullptr));
        // Values are paired by index alone, with no labels in the file, so a record of another
        // length cannot be compared. Any change to the grid, the strides or the order of the
        // shapes needs a new reference.
        ASSERT_EQ(reference.size(), values.size());
        std::size_t differing = 0;
        double worst = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double a = values[i], b = reference[i];
            // Identical bits or two NaNs count as equal. A zero that changed sign is counted as
            // differing but adds a difference of 0.
            if (std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)))
                continue;
            ++differing;
            // Dividing by the scale makes patches of very different size comparable. If only one
            // side is NaN or infinite, the difference is not finite and counts as infinity, which
            // fails the limit below.
            worst = std::max(worst, std::isfinite(a - b) ? std::abs(a - b) / scales[i] : INFINITY);
        }
        std::printf("patch record: %zu values, %zu differ, largest relative difference %g\n", values.size(),
                    differing, worst);
        EXPECT_LT(worst, 1e-6);
    }

    std::size_t size() const { return values.size(); }

private:
    void addPoint(const Vec3f& p, double scale)
    {
        for (int c = 0; c < 3; ++c)
            add(p[c], scale);
    }

    // Numbers in the order they were added; scales[i] belongs to values[i], and add extends both
    // lists together.
    std::vector<double> values;
    std::vector<double> scales;
};

// Pairs of random triangles over a shared edge: ordinary, thin (a corner under 30 degrees, so the
// fallback test runs) and nearly flat ones, at several scales; then degenerate ones.
IndexedMesh randomPairs(int count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1, 1);
    IndexedMesh m;
    for (int i = 0; i < count; ++i) {
        // Cycles through seven powers of ten, from 0.001 at i = 0 to 1000 at i = 6.
        const float scale = std::pow(10.0f, float(i % 7) - 3);
        const Vec3f a(unit(random), unit(random), unit(random));
        const Vec3f b = a + Vec3f(1 + unit(random) * 0.5f, unit(random) * 0.3f, unit(random) * 0.3f);
        // The three shapes alternate with period 3 and the scales with period 7, so the first 21
        // pairs cover every combination of the two.
        const float spread = i % 3 == 0 ? 0.08f : (i % 3 == 1 ? 0.6f : 1.2f);
        const Vec3f c = (a + b) / 2 + Vec3f(unit(random) * 0.4f, spread, unit(random) * spread);
        const Vec3f d = (a + b) / 2 + Vec3f(unit(random) * 0.4f, -spread, unit(random) * spread);
        const int base = int(m.vertices.size());
        // Every pair gets its own four vertices, so pairs are never connected to each other;
        // within a pair the second face uses the shared edge in reverse.
        for (const Vec3f& p : {a, b, c, d})
            m.vertices.push_back(p * scale);
        m.faces.emplace_back(base, base + 1, base + 2);
        m.faces.emplace_back(base + 1, base, base + 3);
    }
    const int base = int(m.vertices.size());
    // Several points coincide but keep separate indices: 2 and 3, 0 and 4, and 6 to 8. The faces
    // below are thus degenerate in shape while still naming three different vertices.
    m.vertices.insert(m.vertices.end(), {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 0, 0),
                                         Vec3f(0, 1, 0), Vec3f(3, 3, 3), Vec3f(3, 3, 3), Vec3f(3, 3, 3)});
    m.faces.emplace_back(base, base + 1, base + 2);      // no area
    m.faces.emplace_back(base + 1, base, base + 3);      // no area, across the same edge
    m.faces.emplace_back(base + 0, base + 4, base + 5);  // a base of zero length
    m.faces.emplace_back(base + 6, base + 7, base + 8);  // a single point
    return m;
}

std::optional<SubdivisionMesh> extendedRealMesh(const std::string& file, int n)
{
    MeshModel model;
    if (!import_mesh((realMeshDir() / file).string(), model))
        return std::nullopt;
    SubdivisionMesh input{IndexedMesh(model)};
    const std::vector<VertexPair> sharp = detectSharpEdges(input);
    ExtendedMesh extended = SurfaceExtensionBuilder(input, 1.0 / n, sharp, VgsResult{}).build();
    // The builder hands back geometry, features and glued half-edges as separate members. Each is
    // moved on its own, and the latter two must be put on the new mesh before patches are fitted
    // to it.
    std::optional<SubdivisionMesh> mesh(std::in_place, std::move(extended.mesh));
    mesh->features = std::move(extended.features);
    mesh->setGluedHalfEdges(std::move(extended.gluedHalfEdges));
    return mesh;
}

// Records every fit and evaluation over a varied set of patches. With QUORVEX_PATCH_RECORD set the
// record is written to that file; with QUORVEX_PATCH_REFERENCE set it is compared with the record
// in that file, so that a change in how patches are computed can be shown not to change them.
TEST(VgsPatch, RecordOfVariedPatches)
{
    PatchRecord record;
    {
        SubdivisionMesh pairs(randomPairs(30, 11));
        record.addMesh(pairs, 1);
    }
    for (IndexedMesh shape : {shapes::icosahedron(), vgs_shapes::uvSphere(72, 6), vgs_shapes::cylinder(64, 1.0f, 3.0f, 3)}) {
        SubdivisionMesh mesh(std::move(shape));
        record.addMesh(mesh, 13);
    }
    {
        // The cube's extended mesh: feature curves along every edge, strips beside them.
        SubdivisionMesh cube(shapes::cube());
        ExtendedMesh extended = SurfaceExtensionBuilder(cube, 0.25, detectSharpEdges(cube), VgsResult{}).build();
        SubdivisionMesh mesh(std::move(extended.mesh));
        mesh.features = std::move(extended.features);
        mesh.setGluedHalfEdges(std::move(extended.gluedHalfEdges));
        record.addMesh(mesh, 2);
    }
    // These meshes are optional, and their presence changes the length of the record. A reference
    // written with them can only be compared where they are available too.
    if (std::filesystem::is_directory(realMeshDir())) {
        for (const char* file : {"featuretype.STL", "cylinder.stl"}) {
            std::optional<SubdivisionMesh> mesh = extendedRealMesh(file, 4);
            ASSERT_TRUE(mesh) << file;
            // Limits the work to at most 40 faces whatever the mesh size: 1000 faces give a stride
            // of 26 and so 39 visited faces.
            record.addMesh(*mesh, mesh->faces.size() / 40 + 1);
        }
    }
    EXPECT_GT(record.size(), 100000u);
    // Writing comes before comparing, so with both variables naming the same file the record would
    // only be compared with itself.
    if (const char* out = std::getenv("QUORVEX_PATCH_RECORD"))
        record.write(out);
    if (const char* reference = std::getenv("QUORVEX_PATCH_REFERENCE"))
        record.compare(reference);
}

}  // namespace
