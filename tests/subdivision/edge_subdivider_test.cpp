/*
 * Checks the refinement of coarse triangle meshes, first without extensions, then with the strips
 * that run along sharp edges. A test builds an extended mesh, hands it with a subdivision count to
 * the subdivider, and compares the refined mesh, extension state and fixed set with counts and
 * positions worked out by hand. The count travels through the global options, so it has to be set
 * before a subdivider is built and stay the same while the strip helpers read the result. Those
 * helpers find a strip's refined faces purely by position in the face list, which makes the output
 * order part of what is tested.
 */
#include "subdivision/edge_subdivider.h"

#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_patch.h"
#include "support/shapes.h"
#include "subdivision/pipeline.h"
#include "support/test_names.h"
#include "vgs_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// GoogleTest builds a new fixture object for each test, so the options are copied before the test
// body runs and put back after it. Tests that change the subdivision count need this base, or
// their count would leak into later tests.
class EdgeSubdividerTest : public ::testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved_; }

private:
    // Copied when the fixture is constructed, which is before the test body can change the
    // singleton.
    SubdivisionOptions saved_ = SubdivisionOptions::instance();
};

// What one refinement leaves behind, kept together so that the strip helpers can relate refined
// indices to coarse ones.
struct Refined {
    SubdivisionMesh mesh;
    ExtensionState state;
    // Starts with the input vertices and is handed to the subdivider by reference, so after
    // refinement it also holds what the subdivider added.
    std::unordered_set<std::size_t> fixed;
    IndexedMesh coarse;  // the extended mesh that was refined
};

std::unordered_set<std::size_t> firstVertices(std::size_t count)
{
    std::unordered_set<std::size_t> set;
    for (std::size_t v = 0; v < count; ++v)
        set.insert(v);
    return set;
}

// Leaves the extension vertices, strip origins and transforms empty, so each face is split into N
// * N faces and no strip is made.
ExtendedMesh plainExtended(IndexedMesh mesh)
{
    ExtendedMesh extended;
    extended.mesh = std::move(mesh);
    return extended;
}

// Refines the extended mesh with N = n; the fixed set starts as the first inputVertices vertices.
Refined refine(ExtendedMesh extended, int n, std::size_t inputVertices)
{
    // Has to come before the constructor, which reads the count from the options and throws when
    // it is below two.
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    Refined r;
    // Copied before the move below empties the argument; tests use its vertex count as the border
    // between coarse and newly made vertices.
    r.coarse = extended.mesh;
    r.fixed = firstVertices(inputVertices);
    EdgeSubdivider subdivider(std::move(extended), r.fixed);
    r.state = subdivider.refineFaces(r.mesh);
    return r;
}

// The input's sharp edges extended into strips, as the pipeline does it.
ExtendedMesh extendedAlongSharpEdges(SubdivisionMesh& input, int n)
{
    const std::vector<VertexPair> sharp = detectSharpEdges(input);
    // The strips are built for this n, so the same n must be given to the later refinement. The
    // empty VgsResult leaves the sharp edges as the only feature edges.
    SurfaceExtensionBuilder builder(input, 1.0 / n, sharp, VgsResult{});
    return builder.build();
}

// Links are stored as a map of maps, from start vertex to end vertex to coarse edge, so the number
// of linked half-edges is the sum of the inner sizes.
std::size_t linkEntries(const CoarseMeshLink& link)
{
    std::size_t count = 0;
    for (const auto& [u, inner] : link.refinedEdgeOrigins)
        count += inner.size();
    return count;
}

// Looks a directed half-edge up without inserting, and gives null when it has no link. The pointer
// goes into the link's own map, so the link must outlive it.
const std::pair<std::size_t, std::size_t>* linkOf(const CoarseMeshLink& link, std::size_t u, std::size_t v)
{
    const auto outer = link.refinedEdgeOrigins.find(u);
    if (outer == link.refinedEdgeOrigins.end())
        return nullptr;
    const auto inner = outer->second.find(v);
    return inner == outer->second.end() ? nullptr : &inner->second;
}

// Converts to double before subtracting, so the small faces of a fine refinement are not judged by
// single-precision rounding.
double area(const IndexedMesh& mesh, const Vec3i& f)
{
    const Vec3d a = mesh.vertices[std::size_t(f[0])].cast<double>();
    const Vec3d b = mesh.vertices[std::size_t(f[1])].cast<double>();
    const Vec3d c = mesh.vertices[std::size_t(f[2])].cast<double>();
    return 0.5 * (b - a).cross(c - a).norm();
}

struct PlainCase {
    const char* name;
    // A function pointer rather than a mesh, so the shape is built inside the running test and not
    // when the cases are registered.
    IndexedMesh (*shape)();
    int n;
};

// Takes no arguments, so its address has exactly the type that PlainCase::shape needs.
IndexedMesh cubeShape() { return shapes::cube(); }

class PlainRefinement : public EdgeSubdividerTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainRefinement, CountsPositionsAndAnEmptyState)
{
    const IndexedMesh input = GetParam().shape();
    const std::size_t n = std::size_t(GetParam().n);
    const std::size_t f = input.faces.size();
    const std::size_t v = input.vertices.size();
    // Holds for closed meshes only: each edge is shared by two faces, so 4 faces give 3 * 4 / 2 =
    // 6 edges. The shapes in this suite must therefore be closed.
    const std::size_t e = 3 * f / 2;
    const Refined r = refine(plainExtended(input), GetParam().n, v);

    EXPECT_EQ(r.mesh.faces.size(), f * n * n);
    // Corners keep their indices, each edge adds N - 1 points and each face adds (N - 1)(N - 2) /
    // 2 inner ones. The octahedron with N = 7 gives 6 + 12 * 6 + 8 * 15 = 198.
    EXPECT_EQ(r.mesh.vertices.size(), v + e * (n - 1) + f * (n - 1) * (n - 2) / 2);
    for (std::size_t i = 0; i < v; ++i)
        EXPECT_EQ(r.mesh.vertices[i], input.vertices[i]) << "vertex " << i;
    // Without feature edges there is no curve to leave the straight edge, so both position sets
    // must be equal to the last bit.
    EXPECT_EQ(r.mesh.alternatePositions, r.mesh.vertices);
    EXPECT_TRUE(r.state.mergeTargets.empty());
    EXPECT_TRUE(r.state.extensionVertices.empty());
    EXPECT_TRUE(r.state.stripEdgeOrigins.empty());
    EXPECT_TRUE(r.state.vgsTransforms.empty());
    // Points made on ordinary edges and inside faces stay out of the fixed set, so it is unchanged
    // here.
    EXPECT_EQ(r.fixed, firstVertices(v));
    EXPECT_TRUE(isClosedManifold(r.mesh));
    EXPECT_TRUE(r.mesh.vertexTransforms.empty());
    EXPECT_TRUE(r.mesh.gluedHalfEdges.empty());
    for (const Vec3i& face : r.mesh.faces)
        EXPECT_GT(area(r.mesh, face), 0.0);
}

TEST_P(PlainRefinement, EveryRefinedHalfEdgeLeavingNoCornerIsLinkedToTheCoarseEdgeItRunsAlong)
{
    const IndexedMesh input = GetParam().shape();
    const std::size_t n = std::size_t(GetParam().n);
    const std::size_t v = input.vertices.size();
    const Refined r = refine(plainExtended(input), GetParam().n, v);
    ASSERT_NE(r.mesh.coarseLink, nullptr);
    const CoarseMeshLink& link = *r.mesh.coarseLink;

    EXPECT_EQ(link.coarseMesh.faces, input.faces);
    EXPECT_EQ(link.coarseMesh.vertices, input.vertices);
    EXPECT_EQ(link.featureChainVertices.size(), v);
    // Directed pairs, so an edge of a closed mesh is in the set twice, once for each face beside
    // it. A link may name either direction.
    std::set<std::pair<std::size_t, std::size_t>> coarseEdges;
    for (const Vec3i& face : input.faces)
        for (int k = 0; k < 3; ++k)
            coarseEdges.insert({std::size_t(face[k]), std::size_t(face[(k + 1) % 3])});

    // Only the half-edges from a point to a coarse corner stay out: two per coarse edge.
    EXPECT_EQ(linkEntries(link), 3 * r.mesh.faces.size() - coarseEdges.size());
    for (const Vec3i& face : r.mesh.faces)
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = std::size_t(face[k]);
            const std::size_t b = std::size_t(face[(k + 1) % 3]);
            const auto* origin = linkOf(link, a, b);
            // Corners keep the indices below v, so this picks the half-edges that end in a coarse
            // corner. Those must have no link, while the ones that leave a corner must have one.
            if (b < v) {
                EXPECT_EQ(origin, nullptr);
                continue;
            }
            ASSERT_NE(origin, nullptr) << a << " -> " << b;
            ASSERT_TRUE(coarseEdges.count(*origin));
            const Vec3f refinedDir = r.mesh.vertices[b] - r.mesh.vertices[a];
            const Vec3f coarseDir = input.vertices[origin->second] - input.vertices[origin->first];
            // A dot product near +1 rather than -1 shows that the linked coarse edge also has the
            // same direction, which a link to the reversed edge would fail.
            EXPECT_NEAR(refinedDir.normalized().dot(coarseDir.normalized()), 1.0f, 1e-5f);
            // Uniform splitting makes a refined edge one N-th of its coarse edge, also inside the
            // face. The tolerance grows with the edge length because the positions are floats.
            EXPECT_NEAR(refinedDir.norm() * float(n), coarseDir.norm(), 1e-4f * coarseDir.norm());
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PlainRefinement,
                         ::testing::Values(PlainCase{"tetrahedron_2", shapes::tetrahedron, 2},
                                           PlainCase{"tetrahedron_3", shapes::tetrahedron, 3},
                                           PlainCase{"cube_4", cubeShape, 4},
                                           PlainCase{"octahedron_7", shapes::octahedron, 7},
                                           PlainCase{"icosahedron_16", shapes::icosahedron, 16}),
                         [](const auto& info) { return testNameFrom(info.param.name); });

TEST_F(EdgeSubdividerTest, TetrahedronGivesTheCountsOfTheFormula)
{
    // The numbers are written out so that an error in the general formula can't hide: 4 * 4 = 16
    // faces and 4 + 6 * 1 + 0 = 10 vertices here, then 4 * 9 = 36 faces and 4 + 6 * 2 + 4 * 1 = 20
    // vertices for N = 3.
    const Refined two = refine(plainExtended(shapes::tetrahedron()), 2, 4);
    EXPECT_EQ(two.mesh.faces.size(), 16u);
    EXPECT_EQ(two.mesh.vertices.size(), 10u);
    const Refined three = refine(plainExtended(shapes::tetrahedron()), 3, 4);
    EXPECT_EQ(three.mesh.faces.size(), 36u);
    EXPECT_EQ(three.mesh.vertices.size(), 20u);
}

// Pins the corner order inside the first refined face: a point towards corner 2, corner 0 itself,
// then a point towards corner 1. Seen from corner 0 this is the same winding as the coarse face.
TEST_F(EdgeSubdividerTest, FirstRefinedFaceIsTheCornerTriangleAtCornerZero)
{
    const IndexedMesh input = shapes::tetrahedron();
    const int n = 3;
    const Refined r = refine(plainExtended(input), n, 4);
    for (std::size_t f = 0; f < input.faces.size(); ++f) {
        const Vec3i coarse = input.faces[f];
        // Refined faces are stored in blocks of n * n in coarse face order, so with n = 3 the
        // block of face 2 starts at 18.
        const Vec3i first = r.mesh.faces[f * n * n];
        const Vec3f p0 = input.vertices[std::size_t(coarse[0])];
        const Vec3f p1 = input.vertices[std::size_t(coarse[1])];
        const Vec3f p2 = input.vertices[std::size_t(coarse[2])];
        EXPECT_EQ(first[1], coarse[0]);
        EXPECT_TRUE(r.mesh.vertices[std::size_t(first[0])].isApprox(p0 + (p2 - p0) / n, 1e-6f));
        EXPECT_TRUE(r.mesh.vertices[std::size_t(first[2])].isApprox(p0 + (p1 - p0) / n, 1e-6f));
    }
}

TEST_F(EdgeSubdividerTest, TheLowerFaceMakesEvenlySpacedPointsAndTheOtherTakesThemOverReversed)
{
    // Faces 0 (0, 1, 2) and 1 (0, 3, 1) share 0 -> 1; face 0's edge points follow its inner points.
    const IndexedMesh input = shapes::tetrahedron();
    const int n = 5;
    const Refined r = refine(plainExtended(input), n, 4);
    // Four corners come first, then the 4 * 3 / 2 = 6 inner points of face 0, so the points of its
    // edge 0 -> 1 are vertices 10 to 13.
    const std::size_t firstPoint = 4 + std::size_t((n - 1) * (n - 2) / 2);
    const Vec3f p0 = input.vertices[0];
    const Vec3f p1 = input.vertices[1];
    for (int i = 1; i < n; ++i) {
        const double t = double(i) / n;
        // Compared exactly, so the weights have to be computed in double and then narrowed to
        // float, one by one, as written here.
        EXPECT_EQ(r.mesh.vertices[firstPoint + std::size_t(i - 1)], Vec3f(p0 * float(1 - t) + p1 * float(t)));
    }
    // Face 1 (0, 3, 1) takes them over for its edge 2 (1 -> 0) and makes no points of its own there.
    std::set<int> usedByFace1;
    // The second block of n * n refined faces, 25 to 49 for n = 5, belongs to face 1.
    for (int k = n * n; k < 2 * n * n; ++k)
        for (int c = 0; c < 3; ++c)
            usedByFace1.insert(r.mesh.faces[std::size_t(k)][c]);
    for (int i = 0; i < n - 1; ++i)
        EXPECT_TRUE(usedByFace1.count(int(firstPoint) + i)) << i;
}

struct SingleFaceCase {
    int n;
    // Links expected for one lone face. With N = 3 that is 3 * 6 from the second-kind faces plus 3
    // * 4 along the border, 30 in total. This is more than the 27 half-edges of the 9 faces, since
    // a border segment between two new points is linked both ways although only one face uses it.
    std::size_t entries;
};

class SingleFace : public EdgeSubdividerTest, public ::testing::WithParamInterface<SingleFaceCase> {};

TEST_P(SingleFace, RefinesWithoutTwinsAndRecordsItsLinks)
{
    IndexedMesh face;
    face.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    face.faces = {Vec3i(0, 1, 2)};
    const std::size_t n = std::size_t(GetParam().n);
    const Refined r = refine(plainExtended(face), GetParam().n, 3);
    EXPECT_EQ(r.mesh.faces.size(), n * n);
    EXPECT_EQ(r.mesh.vertices.size(), 3 + 3 * (n - 1) + (n - 1) * (n - 2) / 2);
    EXPECT_EQ(linkEntries(*r.mesh.coarseLink), GetParam().entries);
    // Also fixes the vertex order: corners, inner points, then the points of edges 0, 1 and 2.
    // Edge 2 runs from corner 2 to corner 0, so its last point, the last vertex of the mesh, is
    // the one next to corner 0. For N = 3 the face is (9, 0, 4).
    EXPECT_EQ(r.mesh.faces[0], Vec3i(int(r.mesh.vertices.size() - 1), 0, int(3 + (n - 1) * (n - 2) / 2)));
}

// 6 per second-kind face, N (N - 1) / 2 of them, and 2 + 2 (N - 2) per coarse edge.
INSTANTIATE_TEST_SUITE_P(Counts, SingleFace,
                         ::testing::Values(SingleFaceCase{2, 12}, SingleFaceCase{3, 30}, SingleFaceCase{4, 54}),
                         [](const auto& info) { return "N" + std::to_string(info.param.n); });

TEST_F(EdgeSubdividerTest, BorderEdgesMakeTheirOwnPoints)
{
    const IndexedMesh open = shapes::withoutFace(shapes::tetrahedron(), 3);
    const Refined r = refine(plainExtended(open), 3, 4);
    EXPECT_EQ(r.mesh.faces.size(), 27u);
    // Taking one face off the tetrahedron leaves its 6 edges in place, three of them with a single
    // face. Each still gets exactly 2 points, and the 3 faces add one inner point each: 4 + 12 + 3
    // = 19.
    EXPECT_EQ(r.mesh.vertices.size(), 4u + 6u * 2u + 3u);
    EXPECT_EQ(checkClosedManifold(r.mesh).defect, MeshDefect::OpenEdge);

    const Refined disc = refine(plainExtended(shapes::disc(5)), 4, 6);
    EXPECT_EQ(disc.mesh.faces.size(), 5u * 16u);
    // Five spokes and five rim edges make the 10 edges, each with 3 points, and each of the 5
    // faces has 3 inner points: 6 + 30 + 15 = 51.
    EXPECT_EQ(disc.mesh.vertices.size(), 6u + 10u * 3u + 5u * 3u);
}

TEST_F(EdgeSubdividerTest, CountsBelowTwoAreRefused)
{
    for (const int n : {1, 0, -3}) {
        SubdivisionOptions::instance().edgeSubdivisionCount = n;
        std::unordered_set<std::size_t> fixed;
        ExtendedMesh extended = plainExtended(shapes::tetrahedron());
        // Gives the constructor an extension vertex to deal with, so that the empty set checked
        // below shows that a refused count leaves the caller's fixed set untouched.
        extended.extensionVertices = {2};
        EXPECT_THROW(EdgeSubdivider(std::move(extended), fixed), std::invalid_argument) << n;
        EXPECT_TRUE(fixed.empty());
    }
}

// Separates what the constructor refuses, a vertex index out of range, from what only shows during
// refinement, such as a missing strip or curve. The exception types differ by cause, so changing
// one breaks its block here.
TEST_F(EdgeSubdividerTest, AnExtendedMeshThatIsNotAsBuiltFailsClearly)
{
    std::unordered_set<std::size_t> fixed;
    SubdivisionOptions::instance().edgeSubdivisionCount = 3;
    {
        // A face using a vertex that does not exist.
        ExtendedMesh extended = plainExtended(shapes::tetrahedron());
        extended.mesh.faces[2] = Vec3i(0, 9, 3);
        EXPECT_THROW(EdgeSubdivider(std::move(extended), fixed), std::out_of_range);
    }
    {
        // A face with one extension corner but no strip around it.
        ExtendedMesh extended;
        extended.mesh.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
        extended.mesh.faces = {Vec3i(0, 1, 2)};
        extended.extensionVertices = {1};
        EdgeSubdivider subdivider(std::move(extended), fixed);
        SubdivisionMesh target;
        EXPECT_THROW(subdivider.refineFaces(target), std::runtime_error);
    }
    {
        // A strip-edge origin whose edge has no curve.
        ExtendedMesh extended = plainExtended(shapes::tetrahedron());
        extended.stripEdgeOrigins[0][1] = StripEdgeOrigin{0, 1, true};
        EdgeSubdivider subdivider(std::move(extended), fixed);
        SubdivisionMesh target;
        EXPECT_THROW(subdivider.refineFaces(target), std::out_of_range);
    }
    {
        // More faces than 32-bit indices can name: refused before anything is allocated.
        SubdivisionOptions::instance().edgeSubdivisionCount = 100000;
        EdgeSubdivider subdivider(plainExtended(shapes::tetrahedron()), fixed);
        SubdivisionMesh target;
        // Four faces times 100000 squared is 4 * 10^10, well over the largest 32-bit index of
        // about 2.1 * 10^9.
        EXPECT_THROW(subdivider.refineFaces(target), std::length_error);
    }
    {
        SubdivisionOptions::instance().edgeSubdivisionCount = 3;
        EdgeSubdivider subdivider(plainExtended(shapes::tetrahedron()), fixed);
        SubdivisionMesh target;
        subdivider.refineFaces(target);
        // A subdivider refines once only. The second call must throw before it touches the target,
        // which still has its 4 * 9 faces afterwards.
        EXPECT_THROW(subdivider.refineFaces(target), std::logic_error);
        EXPECT_EQ(target.faces.size(), 36u);
    }
    {
        // An empty mesh is valid input: it refines to nothing, yet the coarse link is still
        // created.
        const Refined empty = refine(ExtendedMesh{}, 3, 0);
        EXPECT_TRUE(empty.mesh.faces.empty());
        EXPECT_TRUE(empty.mesh.vertices.empty());
        ASSERT_NE(empty.mesh.coarseLink, nullptr);
    }
}

TEST_F(EdgeSubdividerTest, VgsSeedFacesNameTheirFirstRefinedFaceAndKeepTheFirstMatrix)
{
    const Matrix3f m1 = Matrix3f::Identity() * 0.5f;
    const Matrix3f m2 = Matrix3f::Identity() * 0.25f;
    Matrix3f m3 = Matrix3f::Identity();
    m3(2, 2) = 0.75f;
    ExtendedMesh extended = plainExtended(shapes::tetrahedron());
    // Face 2 is listed twice and before face 0, so the input tests both rules at once: the first
    // matrix of a face wins, and the result is ordered by face.
    extended.vgsTransforms = {{2, m1}, {2, m2}, {0, m3}};
    const int n = 3;
    const Refined r = refine(std::move(extended), n, 4);
    ASSERT_EQ(r.state.vgsTransforms.size(), 2u);
    EXPECT_EQ(r.state.vgsTransforms[0].seedFace, 0u);
    EXPECT_EQ(r.state.vgsTransforms[0].scale, m3);
    // Coarse face 2 starts after two blocks of n * n refined faces, at index 18. Its entry carries
    // m1, and m2 is dropped.
    EXPECT_EQ(r.state.vgsTransforms[1].seedFace, 2u * n * n);
    EXPECT_EQ(r.state.vgsTransforms[1].scale, m1);
    // The refined mesh gets its transforms from the pipeline, afterwards.
    EXPECT_TRUE(r.mesh.vertexTransforms.empty());
}

// One triangle whose base is a -> b and whose opposite corner is c, with the height-to-base ratio
// expected for it.
struct RatioCase {
    const char* name;
    Vec3f a, b, c;
    float stretch;  // scaling along the median, 1 for none
    double expected;
};

class EdgeRatio : public EdgeSubdividerTest, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(EdgeRatio, IsTheHeightToBaseRatioThroughTheTransform)
{
    const RatioCase& c = GetParam();
    ExtendedMesh extended;
    extended.mesh.vertices = {c.a, c.b, c.c};
    extended.mesh.faces = {Vec3i(0, 1, 2)};
    // A stretch of 1 leaves the transform list empty, so those cases also cover a face that has no
    // transform at all.
    if (c.stretch != 1.0f) {
        // Scaling along y, the median's direction in every case that uses it.
        Matrix3f m = Matrix3f::Identity();
        m(1, 1) = c.stretch;
        extended.vgsTransforms = {{0, m}};
    }
    SubdivisionOptions::instance().edgeSubdivisionCount = 4;
    std::unordered_set<std::size_t> fixed;
    EdgeSubdivider subdivider(std::move(extended), fixed);
    // Half-edge (0, 0) runs from corner 0 to corner 1 of face 0, so the base is a -> b.
    const double ratio = subdivider.vgsEdgeRatio(HalfEdge(0, 0));
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_NEAR(ratio, c.expected, 1e-6);
}

const float root3half = 0.8660254f;

// The expected height is that of an isosceles triangle whose legs have the mean length of the two
// real ones. For legs_averaged the legs are 2 and 2.828, mean 2.414, so the height is sqrt(2.414^2
// - 1) = 2.197 and the ratio over base 2 is 1.099. Where base or height is zero the equilateral
// ratio 0.866 is expected instead, and a transform doesn't scale that fallback.
INSTANTIATE_TEST_SUITE_P(
    Triangles, EdgeRatio,
    ::testing::Values(
        RatioCase{"equilateral", Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, root3half, 0), 1.0f, 0.8660254037844386},
        RatioCase{"isosceles_tall", Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 3, 0), 1.0f, 1.5},
        RatioCase{"legs_averaged", Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 2, 0), 1.0f,
                  std::sqrt(std::pow((2.0 + std::sqrt(8.0)) / 2.0, 2.0) - 1.0) / 2.0},
        RatioCase{"vgs_stretch", Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, root3half, 0), 0.5f,
                  0.5 * 0.8660254037844386},
        RatioCase{"zero_length_base", Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0), 1.0f, 0.8660254037844386},
        RatioCase{"corner_on_base_midpoint", Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0, 0), 1.0f,
                  0.8660254037844386},
        RatioCase{"corner_on_base_midpoint_with_vgs", Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0, 0), 0.5f,
                  0.8660254037844386},
        RatioCase{"all_corners_equal", Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1), 1.0f, 0.8660254037844386}),
    [](const auto& info) { return testNameFrom(info.param.name); });

TEST(HalfEdgeLengthF, IsTheSinglePrecisionDistance)
{
    IndexedMesh m;
    m.vertices = {Vec3f(1, 2, 3), Vec3f(4, 6, 3), Vec3f(0, 0, 0)};
    m.faces = {Vec3i(0, 1, 2)};
    // The difference is (3, 4, 0), whose length 5 is exact in float, so plain equality is enough
    // here.
    EXPECT_EQ(halfEdgeLengthF(HalfEdge(0, 0), m), 5.0f);
    // Half-edge 2 wraps round from corner 2 to corner 0, from the origin to (1, 2, 3).
    EXPECT_FLOAT_EQ(halfEdgeLengthF(HalfEdge(0, 2), m), std::sqrt(14.0f));
}

// The first face of every strip in the extended mesh, with its base and the input face beside it.
struct StripInfo {
    std::size_t face = 0;         // the coarse strip face with one extension corner
    std::size_t firstRefined = 0;  // index of its first refined face
    std::size_t y0 = 0, z0 = 0;   // the base, as the input face runs it
    std::size_t c = 0;            // the input face's third corner
    HalfEdge base;                // the input face's half-edge y0 -> z0
};

// Walks the coarse faces in order and keeps a running index into the refined ones, telling faces
// apart by their number of extension corners. None means an input face with N * N refined faces,
// one means the first face of a strip with 2 N + 1, and a face with more adds nothing because its
// strip is already counted. The options must still hold the N of the refinement, or the offsets
// are wrong.
std::vector<StripInfo> strips(const Refined& r)
{
    const std::size_t n = std::size_t(SubdivisionOptions::instance().edgeSubdivisionCount);
    SubdivisionMesh& coarse = r.mesh.coarseLink->coarseMesh;
    std::vector<StripInfo> found;
    std::size_t next = 0;
    for (std::size_t f = 0; f < coarse.faces.size(); ++f) {
        int corners = 0;
        int c = 0;
        for (int k = 0; k < 3; ++k)
            if (r.state.extensionVertices.count(std::size_t(coarse.faces[f][k]))) {
                ++corners;
                c = k;
            }
        if (corners == 0)
            next += n * n;
        if (corners != 1)
            continue;
        // The edge opposite the single extension corner is the strip's base; it starts at the next
        // corner round.
        const int rr = (c + 1) % 3;
        // Crosses the base into the input face beside the strip, so y0, z0 and c below are read in
        // that face's direction, the reverse of the strip's own.
        const HalfEdge e = coarse.adjacency().opposite(HalfEdge(int(f), rr));
        StripInfo info;
        info.face = f;
        info.firstRefined = next;
        info.y0 = std::size_t(coarse.faces[std::size_t(e.face)][e.corner]);
        info.z0 = std::size_t(coarse.faces[std::size_t(e.face)][(e.corner + 1) % 3]);
        info.c = std::size_t(coarse.faces[std::size_t(e.face)][(e.corner + 2) % 3]);
        info.base = e;
        found.push_back(info);
        // For two plain faces followed by a strip with N = 3, the strip starts at 18 and the next
        // block at 25.
        next += 2 * n + 1;
    }
    return found;
}

// The points of a strip's outer row: the vertices of its refined faces that refinement added as
// extension vertices.
std::set<std::size_t> outerRow(const Refined& r, const StripInfo& strip)
{
    const std::size_t n = std::size_t(SubdivisionOptions::instance().edgeSubdivisionCount);
    std::set<std::size_t> row;
    for (std::size_t k = strip.firstRefined; k < strip.firstRefined + 2 * n + 1; ++k)
        for (int c = 0; c < 3; ++c) {
            const std::size_t v = std::size_t(r.mesh.faces[k][c]);
            // The extension vertex set also holds those of the coarse mesh. The index test drops
            // them, as coarse vertices come first.
            if (v >= r.coarse.vertices.size() && r.state.extensionVertices.count(v))
                row.insert(v);
        }
    return row;
}

// Only the shape's own vertices go in as fixed, so whatever else the tests find in the fixed set
// was added by the refinement.
Refined refineAlongSharpEdges(const IndexedMesh& shape, int n)
{
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    SubdivisionMesh input(shape);
    return refine(extendedAlongSharpEdges(input, n), n, shape.vertices.size());
}

std::size_t extensionCorners(const Refined& r, const Vec3i& face)
{
    std::size_t count = 0;
    for (int k = 0; k < 3; ++k)
        count += r.state.extensionVertices.count(std::size_t(face[k]));
    return count;
}

TEST_F(EdgeSubdividerTest, EachStripIsOneRowOfTwoNPlusOneFacesWithNNewExtensionVertices)
{
    // Every edge of the regular tetrahedron is sharp: twelve strips.
    for (const int n : {2, 3, 5}) {
        const Refined r = refineAlongSharpEdges(shapes::tetrahedron(), n);
        const std::vector<StripInfo> found = strips(r);
        ASSERT_EQ(found.size(), 12u) << n;
        // The state's set mixes coarse extension vertices with the new outer points, so the coarse
        // ones are counted apart and only the rest is compared with N per strip.
        std::size_t coarseExtension = 0;
        std::size_t plain = 0;
        for (const Vec3i& face : r.coarse.faces)
            plain += extensionCorners(r, face) == 0;
        for (const std::size_t v : r.state.extensionVertices)
            coarseExtension += v < r.coarse.vertices.size();
        EXPECT_EQ(plain, 4u);
        // For N = 2 this is 4 * 4 + 12 * 5 = 76 faces.
        EXPECT_EQ(r.mesh.faces.size(), plain * n * n + found.size() * std::size_t(2 * n + 1));
        EXPECT_EQ(r.state.extensionVertices.size(), coarseExtension + found.size() * std::size_t(n));
        for (const StripInfo& strip : found)
            EXPECT_EQ(outerRow(r, strip).size(), std::size_t(n));
        // Inner grid points, N - 1 curve points per side of each feature edge, N outer points per
        // strip: a strip base makes no points of its own.
        const std::size_t nn = std::size_t(n);
        EXPECT_EQ(r.mesh.vertices.size(),
                  r.coarse.vertices.size() + plain * (nn - 1) * (nn - 2) / 2 + found.size() * (2 * nn - 1));
        // Every vertex of a strip's faces keeps its place in the fairing.
        for (const StripInfo& strip : found)
            for (std::size_t k = strip.firstRefined; k < strip.firstRefined + std::size_t(2 * n + 1); ++k)
                for (int c = 0; c < 3; ++c)
                    EXPECT_TRUE(r.fixed.count(std::size_t(r.mesh.faces[k][c])));
        for (const std::size_t v : r.state.extensionVertices)
            EXPECT_TRUE(r.fixed.count(v));
        EXPECT_EQ(r.mesh.alternatePositions.size(), r.mesh.vertices.size());
    }
}

TEST_F(EdgeSubdividerTest, OuterRowLiesAtHalfStepsOneRowBeyondTheCurveWithAlternatesOnThePlane)
{
    const int n = 2;
    const Refined r = refineAlongSharpEdges(shapes::tetrahedron(), n);
    const std::vector<StripInfo> found = strips(r);
    ASSERT_EQ(found.size(), 12u);
    for (const StripInfo& strip : found) {
        const Vec3f y0 = r.coarse.vertices[strip.y0];
        const Vec3f z0 = r.coarse.vertices[strip.z0];
        const Vec3f c = r.coarse.vertices[strip.c];
        const Vec3f base = z0 - y0;
        const Vec3f normal = base.cross(c - y0).normalized();
        // With the base along x and c on the side of +y, the normal is +z and z cross x gives +y,
        // so a negative dot product means the side away from the face.
        const Vec3f inward = normal.cross(base).normalized();  // in the face's plane, towards c
        std::multiset<float> us;
        for (const std::size_t p : outerRow(r, strip)) {
            const Vec3f alt = r.mesh.alternatePositions[p];
            const Vec3f pos = r.mesh.vertices[p];
            ASSERT_TRUE(pos.allFinite());
            // Position along the base as a fraction, rounded to hundredths so that float noise
            // doesn't upset the exact comparison below. For N = 2 the half steps are 0.5 / 2 =
            // 0.25 and 1.5 / 2 = 0.75.
            us.insert(std::round((alt - y0).dot(base) / base.squaredNorm() * 100.0f) / 100.0f);
            EXPECT_NEAR((alt - y0).dot(normal), 0.0f, 1e-4f);
            // Equilateral face, no VGS: (sqrt 3 / 2) / N of the base, on the side away from the face.
            EXPECT_NEAR((alt - y0).dot(inward), -root3half / n * base.norm(), 2e-3f * base.norm());
            EXPECT_LT((pos - y0).dot(inward), 0.0f);
        }
        EXPECT_EQ(us, (std::multiset<float>{0.25f, 0.75f}));
    }
}

TEST_F(EdgeSubdividerTest, AStoredPatchPlacesItsStripsOuterRowAndOtherStripsFitTheFaceBeside)
{
    const int n = 3;
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    SubdivisionMesh input(shapes::tetrahedron());
    ExtendedMesh extended = extendedAlongSharpEdges(input, n);

    // The same coarse mesh as the subdivider's, for making the patches the test expects.
    SubdivisionMesh coarse(extended.mesh);
    coarse.features = extended.features;
    coarse.setGluedHalfEdges(extended.gluedHalfEdges);
    // The constructor takes its mesh by move, so the ratios get a copy. This second subdivider
    // never refines; it only answers vgsEdgeRatio queries.
    ExtendedMesh forRatios = extended;
    std::unordered_set<std::size_t> unused;
    EdgeSubdivider ratios(std::move(forRatios), unused);

    // One strip gets an edge-fit patch stored under its base, as a VGS strip has.
    const std::size_t y0 = extended.stripEdgeOrigins.begin()->first;
    const std::size_t z0 = extended.stripEdgeOrigins.begin()->second.begin()->first;
    const HalfEdge stored = findHalfEdge(y0, z0, coarse);
    ASSERT_FALSE(stored.isNone());
    const VgsPatch edgeFit(stored, true, &coarse, false);
    // Added after the coarse mesh and the ratio helper took their copies, so only the refinement
    // under test finds the stored patch. The key order is the base as the input face runs it.
    extended.features.edgePatches[y0][z0] = edgeFit;

    const Refined r = refine(std::move(extended), n, 4);
    std::size_t withStoredPatch = 0;
    for (const StripInfo& strip : strips(r)) {
        const bool isStored = strip.y0 == y0 && strip.z0 == z0;
        withStoredPatch += isStored;
        const VgsPatch fresh(strip.base, false, &coarse, false);
        // Only the vertices depend on the stored patch. The alternate positions come from a planar
        // patch for each strip, stored or not.
        const VgsPatch& surface = isStored ? edgeFit : fresh;
        const VgsPatch planar(strip.base, false, &coarse, true);
        const double bv = ratios.vgsEdgeRatio(strip.base) / n;
        const std::set<std::size_t> row = outerRow(r, strip);
        ASSERT_EQ(row.size(), std::size_t(n));
        int i = 1;
        // The set iterates in ascending index order, which matches i = 1 to N because a strip's
        // outer points are created one after the other from y0 towards z0.
        for (const std::size_t p : row) {
            // For N = 3 the first coordinate is 1/6, 1/2 and 5/6. The second is negative because
            // the row lies beyond the base, away from the face. The positions are compared
            // exactly, so the rounding has to happen here, after the double arithmetic.
            const Vec2f uv(float((i - 0.5) / n), float(-bv));
            EXPECT_EQ(r.mesh.vertices[p], surface.pointAtDistance(uv, Matrix3f::Identity())) << p;
            EXPECT_EQ(r.mesh.alternatePositions[p], planar.pointAtDistance(uv, Matrix3f::Identity())) << p;
            ++i;
        }
    }
    // Makes sure the stored-patch branch was really taken, and for one strip only.
    EXPECT_EQ(withStoredPatch, 1u);
}

TEST_F(EdgeSubdividerTest, AGluedStripTakesOverTheCurvePointsOfTheInputFaceOnItsOwnSide)
{
    // A lone feature edge 0 - 1: neither end is split, so the edge has four faces and only the
    // glued pairs tell which input face borders which strip.
    const int n = 4;
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    SubdivisionMesh input(shapes::tetrahedron());
    SurfaceExtensionBuilder builder(input, 1.0 / n, {{0, 1}}, VgsResult{});
    ExtendedMesh extended = builder.build();
    ASSERT_EQ(extended.gluedHalfEdges.size(), 2u);
    const std::vector<GluedHalfEdgePair> glued = extended.gluedHalfEdges;
    const Refined r = refine(std::move(extended), n, 4);

    const std::size_t nn = std::size_t(n);
    // For n = 4 this is 4 * 16 + 2 * 9 = 82 faces.
    EXPECT_EQ(r.mesh.faces.size(), 4 * nn * nn + 2 * (2 * nn + 1));
    // Five ordinary edges once, the feature edge once per side, two outer rows.
    EXPECT_EQ(r.mesh.vertices.size(), 6 + 4 * (nn - 1) * (nn - 2) / 2 + 5 * (nn - 1) + 2 * (nn - 1) + 2 * nn);
    EXPECT_EQ(r.state.mergeTargets.size(), 2 * (nn - 1));

    for (const GluedHalfEdgePair& pair : glued) {
        const std::size_t inputFace = std::size_t(pair.first.face);
        std::set<std::size_t> inputSide;
        // Input faces come before the strips in the extended mesh, so a plain block offset finds
        // their refined faces.
        for (std::size_t k = inputFace * nn * nn; k < (inputFace + 1) * nn * nn; ++k)
            for (int c = 0; c < 3; ++c)
                inputSide.insert(std::size_t(r.mesh.faces[k][c]));
        const StripInfo* strip = nullptr;
        // Must stay alive to the end of this pass, as strip points into it.
        const std::vector<StripInfo> found = strips(r);
        for (const StripInfo& s : found)
            if (s.face == std::size_t(pair.second.face))
                strip = &s;
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->base, pair.first);
        std::size_t curvePoints = 0;
        for (std::size_t k = strip->firstRefined; k < strip->firstRefined + 2 * nn + 1; ++k)
            for (int c = 0; c < 3; ++c) {
                const std::size_t v = std::size_t(r.mesh.faces[k][c]);
                // Only curve points have a merge target, so this skips the base's end corners and
                // the outer row.
                if (!r.state.mergeTargets.count(v))
                    continue;
                ++curvePoints;
                EXPECT_TRUE(inputSide.count(v)) << "strip of face " << strip->face << " uses " << v;
            }
        // Counts uses, not distinct points. It is there so that a strip without curve points can't
        // pass the loop unchecked.
        EXPECT_GT(curvePoints, 0u);
    }
}

TEST_F(EdgeSubdividerTest, BothSidesOfAFeatureEdgeMakeCoincidingPointsTiedByMergeTargets)
{
    for (const int n : {2, 4}) {
        const Refined r = refineAlongSharpEdges(shapes::tetrahedron(), n);
        // Six feature edges, two sides each, N - 1 points per side.
        ASSERT_EQ(r.state.mergeTargets.size(), std::size_t(12 * (n - 1))) << n;
        std::map<std::size_t, std::size_t> timesTargeted;
        std::size_t selfTargets = 0;
        for (const auto& [point, target] : r.state.mergeTargets) {
            EXPECT_EQ(r.mesh.vertices[point], r.mesh.vertices[target]);
            EXPECT_TRUE((r.mesh.alternatePositions[point] - r.mesh.alternatePositions[target]).norm() < 1e-5f);
            // A target is its own target, so one lookup always reaches the final point and no
            // chains have to be followed.
            EXPECT_EQ(r.state.mergeTargets.at(target), target);
            EXPECT_TRUE(r.fixed.count(point));
            selfTargets += point == target;
            if (point != target)
                ++timesTargeted[target];
        }
        // Half of the points are the first side's and map to themselves; the other half map to
        // them one to one. For N = 4 that is 18 and 18 of 36.
        EXPECT_EQ(selfTargets, std::size_t(6 * (n - 1)));
        EXPECT_EQ(timesTargeted.size(), std::size_t(6 * (n - 1)));
        for (const auto& [target, times] : timesTargeted)
            EXPECT_EQ(times, 1u);
    }
}

TEST_F(EdgeSubdividerTest, FeaturePointsOfTheSecondSideRunTheOtherWay)
{
    const int n = 4;
    const Refined r = refineAlongSharpEdges(shapes::tetrahedron(), n);
    // Each side makes its N - 1 points one after the other, so the sorted points fall into one group
    // per side. A second side maps onto the first from its far end.
    std::vector<std::size_t> points;
    for (const auto& entry : r.state.mergeTargets)
        points.push_back(entry.first);
    std::sort(points.begin(), points.end());
    ASSERT_EQ(points.size() % std::size_t(n - 1), 0u);
    std::size_t secondSides = 0;
    for (std::size_t g = 0; g < points.size(); g += std::size_t(n - 1)) {
        const std::size_t first = points[g];
        // The points are sorted and distinct, so if the last of the group is first + n - 2, the
        // group has no gaps.
        ASSERT_EQ(points[g + std::size_t(n - 2)], first + std::size_t(n - 2));
        const std::size_t target = r.state.mergeTargets.at(first);
        if (target == first)
            continue;
        ++secondSides;
        // The two faces at an edge run it in opposite directions. With n = 4 and first-side points
        // t, t + 1, t + 2, the second side's points map to t + 2, t + 1, t in that order.
        for (std::size_t m = 1; m < std::size_t(n - 1); ++m)
            EXPECT_EQ(r.state.mergeTargets.at(first + m), target - m) << "side from " << first;
    }
    EXPECT_EQ(secondSides, 6u);
}

TEST_F(EdgeSubdividerTest, AlternatesOfCurvePointsLieOnTheStraightEdge)
{
    const int n = 4;
    const Refined r = refineAlongSharpEdges(shapes::cube(), n);
    ASSERT_FALSE(r.state.mergeTargets.empty());
    for (const auto& [point, target] : r.state.mergeTargets) {
        const Vec3f alt = r.mesh.alternatePositions[point];
        // On the cube every curve point lies on a cube edge: two of its coordinates are 0 or 2.
        int onBoundary = 0;
        // Each comparison adds 0 or 1, so the sum is the number of coordinates on the cube's
        // boundary. Two or more put the point on an edge, while a point inside a cube side would
        // have one.
        for (int c = 0; c < 3; ++c)
            onBoundary += std::abs(alt[c]) < 1e-5f || std::abs(alt[c] - 2.0f) < 1e-5f;
        EXPECT_GE(onBoundary, 2) << point;
    }
}

// Refinement without the data only a smoothing reads: the same refined mesh, fixed set and state,
// without alternate positions and without a coarse link. Plain faces, strips along sharp edges, and
// a VGS cylinder with its scaled regions and stored patches.
TEST_F(EdgeSubdividerTest, WithoutSmoothingDataTheRefinedMeshIsTheSameAndCarriesNothingElse)
{
    struct Case {
        const char* name;
        IndexedMesh input;
        // Decides which extensions the pipeline prepares, so the cases cover plain faces, strips,
        // and strips with scaled regions.
        SubdivisionType type;
        int n;
    };
    const std::vector<Case> cases = {
        {"torus", shapes::torus(6, 5), SubdivisionType::NoSmoothing, 2},
        {"torus", shapes::torus(6, 5), SubdivisionType::NoSmoothing, 8},
        {"cube, sharp edges", shapes::cube(), SubdivisionType::Laplacian1, 3},
        {"cube, sharp edges", shapes::cube(), SubdivisionType::Laplacian1, 8},
        {"cylinder, VGS", vgs_shapes::cylinder(12, 1.0f, 3.0f), SubdivisionType::Laplacian2, 4},
    };
    for (const Case& c : cases) {
        SubdivisionOptions::instance().subdivisionType = std::int32_t(c.type);
        SubdivisionOptions::instance().edgeSubdivisionCount = c.n;
        SubdivisionPipeline stages(c.input, std::make_unique<SubdivisonAlgorithmFactory>());
        // Both runs below copy this one extended mesh, so a difference between them can only come
        // from the smoothing-data switch.
        const ExtendedMesh extended = stages.prepare();
        const bool features = !extended.extensionVertices.empty();
        std::unordered_set<std::size_t> fixedFull = firstVertices(c.input.vertices.size());
        std::unordered_set<std::size_t> fixedBare = fixedFull;
        SubdivisionMesh full, bare;
        const ExtensionState fullState = EdgeSubdivider(extended, fixedFull).refineFaces(full);
        const ExtensionState bareState =
            EdgeSubdivider(extended, fixedBare, SmoothingData::Omit).refineFaces(bare);
        const std::string what = std::string(c.name) + " N " + std::to_string(c.n);

        // Guards the cases themselves: if a shape no longer gave the strips it is listed for, the
        // comparisons would still pass but cover less.
        EXPECT_EQ(features, c.type != SubdivisionType::NoSmoothing) << what;
        EXPECT_EQ(bare.faces, full.faces) << what;
        EXPECT_EQ(bare.vertices, full.vertices) << what;
        EXPECT_EQ(fixedBare, fixedFull) << what;
        EXPECT_EQ(bareState.mergeTargets, fullState.mergeTargets) << what;
        EXPECT_EQ(bareState.extensionVertices, fullState.extensionVertices) << what;
        EXPECT_EQ(bareState.stripEdgeOrigins.size(), fullState.stripEdgeOrigins.size()) << what;
        ASSERT_EQ(bareState.vgsTransforms.size(), fullState.vgsTransforms.size()) << what;
        for (std::size_t t = 0; t < bareState.vgsTransforms.size(); ++t) {
            EXPECT_EQ(bareState.vgsTransforms[t].seedFace, fullState.vgsTransforms[t].seedFace) << what;
            EXPECT_EQ(bareState.vgsTransforms[t].scale, fullState.vgsTransforms[t].scale) << what;
        }
        // Only the VGS case may have transforms, and it must have some, or the transform loop
        // above would compare nothing.
        EXPECT_EQ(c.type == SubdivisionType::Laplacian2, !fullState.vgsTransforms.empty()) << what;

        ASSERT_NE(full.coarseLink, nullptr) << what;
        EXPECT_EQ(full.alternatePositions.size(), full.vertices.size()) << what;
        // Leaving the data out means a null link and an empty array, not an empty link or a copy
        // of the vertices.
        EXPECT_EQ(bare.coarseLink, nullptr) << what;
        EXPECT_TRUE(bare.alternatePositions.empty()) << what;
    }
}

class CubeWithSharpEdges : public EdgeSubdividerTest, public ::testing::WithParamInterface<int> {};

TEST_P(CubeWithSharpEdges, HasNoZeroAreaFaceAndOnlyFiniteVertices)
{
    const int n = GetParam();
    const Refined r = refineAlongSharpEdges(shapes::cube(), n);
    ASSERT_FALSE(r.state.extensionVertices.empty());
    // A triangulated cube has 18 edges; the 12 real ones get a strip on each side, 24 in all.
    EXPECT_EQ(strips(r).size(), 2u * 12u);  // the face diagonals are not sharp
    for (const Vec3f& v : r.mesh.vertices)
        ASSERT_TRUE(v.allFinite());
    for (const Vec3f& v : r.mesh.alternatePositions)
        ASSERT_TRUE(v.allFinite());
    // The area limit is above zero so that slivers which are flat except for rounding fail as
    // well.
    for (std::size_t k = 0; k < r.mesh.faces.size(); ++k)
        EXPECT_GT(area(r.mesh, r.mesh.faces[k]), 1e-9) << "face " << k;
}

INSTANTIATE_TEST_SUITE_P(Counts, CubeWithSharpEdges, ::testing::Values(2, 4, 8));

} // namespace
