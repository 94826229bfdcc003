/*
 * Exercises the detection of sharp edges and their tracing into spline paths, on small shapes with
 * a known answer and on real meshes held to general properties. The first tests pass a
 * SubdivisionMesh to detectSharpEdges; the later ones hand such vertex pairs to a
 * SharpEdgePathBuilder and compare its paths with the MeshFeatures it returns. Detection reads its
 * thresholds from the process-wide options, so a test sets them before the call and the fixture
 * restores them. Detected edges carry the smaller vertex first, while curve references are
 * directed from tail to head.
 */
#include "subdivision/sharp_edges.h"

#include "mesh/mesh_model.h"
#include "mesh/obj.h"
#include "subdivision/options.h"
#include "support/capture.h"
#include "support/meshes.h"
#include "support/shapes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <set>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

constexpr double degree = std::numbers::pi / 180;

// Every test may change the process-wide options; each gets them back as they were.
class SharpEdges : public ::testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved_; }

private:
    // A copy, not a reference, taken when the fixture is constructed and so before the test body
    // can change anything. GoogleTest builds a new fixture for each test and runs TearDown even
    // after a failed ASSERT, so a changed threshold cannot leak into the next test.
    SubdivisionOptions saved_ = SubdivisionOptions::instance();
};

// The edges of the mesh's faces as (smaller, larger), and the diagonals of the cube's squares.
std::set<VertexPair> cubeEdges()
{
    const IndexedMesh cube = shapes::cube();
    std::set<VertexPair> edges;
    // Faces come in pairs, one pair to a square, cut along the edge from first[0] to first[2],
    // which is also second[0] to second[1]. Those two sides are left out below, giving four edges
    // a square; 6 squares insert 24 and the set keeps 12, since two squares share each edge.
    for (std::size_t f = 0; f < cube.faces.size(); f += 2) {
        const Vec3i& first = cube.faces[f];
        const Vec3i& second = cube.faces[f + 1];
        for (auto [a, b] : {std::pair{first[0], first[1]}, std::pair{first[1], first[2]},
                            std::pair{second[1], second[2]}, std::pair{second[2], second[0]}})
            edges.emplace(std::size_t(std::min(a, b)), std::size_t(std::max(a, b)));
    }
    return edges;
}

std::set<VertexPair> cubeDiagonals()
{
    const IndexedMesh cube = shapes::cube();
    std::set<VertexPair> diagonals;
    for (std::size_t f = 0; f < cube.faces.size(); f += 2)
        diagonals.emplace(std::size_t(cube.faces[f][0]), std::size_t(cube.faces[f][2]));
    return diagonals;
}

bool orderedBySmallerVertex(const std::vector<VertexPair>& edges)
{
    // Only the first members are compared: (0, 4), (0, 1), (2, 3) passes, and the order among
    // edges with the same smaller vertex is left free.
    return std::is_sorted(edges.begin(), edges.end(),
                          [](const VertexPair& x, const VertexPair& y) { return x.first < y.first; });
}

TEST_F(SharpEdges, CubeEdgesAreSharpAndItsDiagonalsAreNot)
{
    SubdivisionMesh mesh(shapes::cube());
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    ASSERT_EQ(sharp.size(), 12u);
    for (const auto& [a, b] : sharp)
        EXPECT_LT(a, b);
    EXPECT_TRUE(orderedBySmallerVertex(sharp));
    const std::set<VertexPair> found(sharp.begin(), sharp.end());
    EXPECT_EQ(found, cubeEdges());
    for (const VertexPair& d : cubeDiagonals())
        EXPECT_EQ(found.count(d), 0u);
}

// Triangles (1, 0, 2) and (0, 1, 3) folded along the spine 0 - 1 by `fold`, and triangle (3, 1, 4)
// hinged on edge 1 - 3 of the second one by `hinge`. Every other edge is a border.
SubdivisionMesh foldedSheet(double fold, double hinge)
{
    const Vec3d s0(0, 0, 0), s1(0, 1, 0), a(1, 0.5, 0);
    // The angle between the two wings, seen along the spine. With fold 0 it is 180 degrees and b
    // lies at (-1, 0.5, 0), flat opposite a; with fold 90 b stands at (0, 0.5, 1).
    const double opening = std::numbers::pi - fold;
    const Vec3d b(std::cos(opening), 0.5, std::sin(opening));
    const Vec3d axis = (b - s1).normalized();
    const Vec3d normal = (s1 - s0).cross(b - s1).normalized();
    // The spine direction with its part along the hinge edge removed points, within the second
    // triangle's plane, across that edge and away from vertex 0. A hinge of 0 therefore continues
    // the plane, and a growing hinge turns q towards the triangle's normal by just that angle.
    Vec3d inPlane = s1 - s0;
    inPlane = (inPlane - inPlane.dot(axis) * axis).normalized();
    const Vec3d q = s1 + 0.5 * (b - s1) + std::cos(hinge) * inPlane + std::sin(hinge) * normal;

    IndexedMesh m;
    for (const Vec3d& p : {s0, s1, a, b, q})
        m.vertices.push_back(p.cast<float>());
    // Neighbours run their common edge in opposite directions, 1 -> 0 against 0 -> 1 and 1 -> 3
    // against 3 -> 1, so the faces are consistently oriented. Both edges meet at vertex 1, which
    // is what lets one support the other.
    m.faces = {Vec3i(1, 0, 2), Vec3i(0, 1, 3), Vec3i(3, 1, 4)};
    return SubdivisionMesh(std::move(m));
}

const VertexPair fold{0, 1};
const VertexPair hinge{1, 3};

struct HysteresisCase {
    const char* name;
    double fold;
    double hinge;
    std::vector<VertexPair> sharp;
};

void PrintTo(const HysteresisCase& c, std::ostream* os) { *os << c.name; }

class Hysteresis : public ::testing::TestWithParam<HysteresisCase> {};

TEST_P(Hysteresis, AnEdgeReachingTheLowerThresholdNeedsAnEndWithAnEdgeReachingTheUpperOne)
{
    const HysteresisCase& c = GetParam();
    SubdivisionMesh mesh = foldedSheet(c.fold * degree, c.hinge * degree);
    // Both angles are measured first, so that a wrong sheet is not mistaken for wrong detection.
    // The margin of 1e-5 radians covers the rounding of the vertices to float.
    ASSERT_NEAR(dihedralAngle(findHalfEdge(0, 1, mesh), mesh), c.fold * degree, 1e-5);
    ASSERT_NEAR(dihedralAngle(findHalfEdge(1, 3, mesh), mesh), c.hinge * degree, 1e-5);
    EXPECT_EQ(detectSharpEdges(mesh), c.sharp);
}

// The cases bracket the defaults: 50 degrees can be kept and 30 cannot, so the lower threshold
// lies above 30 and at most at 50; 55 supports nothing and 70 stands alone, so the upper one lies
// above 55 and at most at 70. In the first case the fold at 50 is kept for its end at vertex 1,
// where the hinge reaches the upper threshold; with a hinge of 55 neither is sharp.
INSTANTIATE_TEST_SUITE_P(DefaultThresholds, Hysteresis,
                         ::testing::Values(HysteresisCase{"fold50_hinge90", 50, 90, {fold, hinge}},
                                           HysteresisCase{"fold50_hinge55", 50, 55, {}},
                                           HysteresisCase{"fold50_hinge20", 50, 20, {}},
                                           HysteresisCase{"fold30_hinge90", 30, 90, {hinge}},
                                           HysteresisCase{"fold70_hinge20", 70, 20, {fold}}));

TEST_F(SharpEdges, BothThresholdsAreReachedAtExactlyTheirValue)
{
    SubdivisionMesh mesh = foldedSheet(50 * degree, 90 * degree);
    // The thresholds below are these measured angles, not 50 and 90 degrees: float vertices can
    // put the real angles slightly beside the nominal ones, and an exact comparison needs the
    // exact value.
    const double foldAngle = dihedralAngle(findHalfEdge(0, 1, mesh), mesh);
    const double hingeAngle = dihedralAngle(findHalfEdge(1, 3, mesh), mesh);
    SubdivisionOptions& options = SubdivisionOptions::instance();

    options.edgeDihedralAngleLower = foldAngle;
    EXPECT_THAT(detectSharpEdges(mesh), ElementsAre(fold, hinge));
    // One representable double above the angle; 4.0 only gives the direction and works because it
    // exceeds pi. The fold now misses the lower threshold by the least possible amount and drops
    // out, while the hinge stands on its own.
    options.edgeDihedralAngleLower = std::nextafter(foldAngle, 4.0);
    EXPECT_THAT(detectSharpEdges(mesh), ElementsAre(hinge));

    options.edgeDihedralAngleLower = foldAngle;
    options.edgeDihedralAngleUpper = hingeAngle;
    EXPECT_THAT(detectSharpEdges(mesh), ElementsAre(fold, hinge));
    // Both edges still reach the lower threshold, but with no edge reaching the upper one there is
    // nothing to support them.
    options.edgeDihedralAngleUpper = std::nextafter(hingeAngle, 4.0);
    EXPECT_TRUE(detectSharpEdges(mesh).empty());
}

TEST_F(SharpEdges, BorderEdgesAreNoCandidates)
{
    IndexedMesh open = shapes::cube();
    open.faces.erase(open.faces.begin(), open.faces.begin() + 2);  // the square 0, 2, 3, 1
    SubdivisionMesh mesh(std::move(open));
    std::set<VertexPair> expected = cubeEdges();
    for (const VertexPair& border : {VertexPair{0, 2}, {2, 3}, {1, 3}, {0, 1}})
        expected.erase(border);

    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    EXPECT_EQ(std::set<VertexPair>(sharp.begin(), sharp.end()), expected);
    EXPECT_EQ(sharp.size(), expected.size());
    EXPECT_TRUE(orderedBySmallerVertex(sharp));
}

TEST_F(SharpEdges, AVertexUsedByNoFaceIsPassedOver)
{
    SubdivisionMesh plain(shapes::cube());
    std::vector<VertexPair> expected = detectSharpEdges(plain);
    // The cube's indices move up by one behind the extra vertex, so the expected pairs do too: (0,
    // 1) becomes (1, 2). Their order is unaffected, which allows the comparison as vectors.
    for (auto& [a, b] : expected)
        ++a, ++b;

    // The unused vertex comes first, where the vertex-to-face table points it at face 0.
    IndexedMesh shifted;
    shifted.vertices.push_back(Vec3f(5, 5, 5));
    shapes::append(shifted, shapes::cube());
    SubdivisionMesh mesh(std::move(shifted));
    EXPECT_EQ(detectSharpEdges(mesh), expected);
}

// Extra faces that give the cube repeated corners or more than two faces on an edge. The exact set
// of sharp edges is not fixed for such input; what must hold is that the result names edges of the
// mesh, each once.
struct BrokenCubeCase {
    const char* name;
    std::vector<Vec3i> facesFirst;  // put before the cube's faces, so the neighbour search meets them first
    std::vector<Vec3i> facesLast;
};

void PrintTo(const BrokenCubeCase& c, std::ostream* os) { *os << c.name; }

class BrokenCube : public ::testing::TestWithParam<BrokenCubeCase> {};

TEST_P(BrokenCube, GivesOnlyEdgesOfTheMeshEachOnce)
{
    IndexedMesh broken = shapes::cube();
    broken.faces.insert(broken.faces.begin(), GetParam().facesFirst.begin(), GetParam().facesFirst.end());
    broken.faces.insert(broken.faces.end(), GetParam().facesLast.begin(), GetParam().facesLast.end());
    std::set<VertexPair> meshEdges;
    for (const Vec3i& f : broken.faces)
        for (int c = 0; c < 3; ++c) {
            const std::size_t a = std::size_t(f[c]), b = std::size_t(f[(c + 1) % 3]);
            meshEdges.emplace(std::min(a, b), std::max(a, b));
        }
    SubdivisionMesh mesh(std::move(broken));

    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    EXPECT_EQ(std::set<VertexPair>(sharp.begin(), sharp.end()).size(), sharp.size());
    for (const auto& [a, b] : sharp) {
        EXPECT_LT(a, b);
        EXPECT_EQ(meshEdges.count({a, b}), 1u) << a << "-" << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, BrokenCube,
    ::testing::Values(
        // The walk round vertex 0 is led through this face onto vertex 3's half-edges.
        BrokenCubeCase{"repeatedCornerMetFirst", {Vec3i(0, 3, 3)}, {}},
        BrokenCubeCase{"repeatedCorners", {}, {Vec3i(0, 0, 1), Vec3i(2, 2, 2)}},
        BrokenCubeCase{"thirdFaceOnTwoEdges", {}, {Vec3i(0, 1, 2)}},
        BrokenCubeCase{"doubledFaces", {Vec3i(0, 2, 3), Vec3i(4, 5, 7)}, {Vec3i(0, 3, 2), Vec3i(4, 7, 5)}}));

TEST_F(SharpEdges, AMeshWithoutFacesHasNone)
{
    SubdivisionMesh mesh(IndexedMesh{{}, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}});
    EXPECT_TRUE(detectSharpEdges(mesh).empty());
}

// ---------------------------------------------------------------------------------------------
// Paths

void expectInterpolates(const CubicSpline& curve, const std::vector<std::size_t>& path, bool closed,
                        const IndexedMesh& mesh)
{
    // A closed path has one more segment, from its last vertex back to the first: 12 vertices give
    // 12 segments closed and 11 open. A failed ASSERT leaves this helper only, not the calling
    // test. The path must not be empty, as size() - 1 would wrap round.
    ASSERT_EQ(curve.segments.size(), closed ? path.size() : path.size() - 1);
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The curve spends one unit of parameter on each segment, so vertex i of the path sits at
        // parameter i; on an open curve the last i equals the number of segments and reads the far
        // end of the last one.
        const Vec3f expected = mesh.vertices[path[i]];
        EXPECT_LT((curve.pointAt(double(i)) - expected).norm(), 1e-4f) << "point " << i;
    }
}

void expectOneRefPerPathEdge(const MeshFeatures& features, const std::vector<SharpEdgePath>& paths)
{
    // Each path edge is looked up below, and the totals are compared at the end. A missing
    // reference makes at() throw, and a surplus one, such as the same edge stored backwards as
    // well, makes the counts differ.
    std::size_t refs = 0;
    for (const auto& [tail, row] : features.curveRefs)
        refs += row.size();
    std::size_t edges = 0;
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const std::vector<std::size_t>& v = paths[p].vertices;
        const std::size_t count = paths[p].closed ? v.size() : v.size() - 1;
        edges += count;
        for (std::size_t k = 0; k < count; ++k) {
            const FeatureEdgeRef& ref = features.curveRefs.at(v[k]).at(v[(k + 1) % v.size()]);
            EXPECT_EQ(ref.curve, p);
            EXPECT_EQ(ref.segment, k);
        }
    }
    EXPECT_EQ(refs, edges);
}

TEST_F(SharpEdges, CubeCornersContinueNoPathSoEachEdgeIsAStraightCurve)
{
    SubdivisionMesh mesh(shapes::cube());
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(sharp, {});

    ASSERT_EQ(builder.paths().size(), 12u);
    ASSERT_EQ(features.curves.size(), 12u);
    for (std::size_t p = 0; p < 12; ++p) {
        const SharpEdgePath& path = builder.paths()[p];
        EXPECT_FALSE(path.closed);
        ASSERT_EQ(path.vertices.size(), 2u);
        EXPECT_EQ(VertexPair(path.vertices[0], path.vertices[1]), sharp[p]);
        // The end normals of both sides are perpendicular to the edge, so the arc has no bulge.
        const CubicSegment& s = features.curves[p].segments.at(0);
        EXPECT_LT(s.a2.norm(), 1e-5f);
        EXPECT_EQ(s.a3, Vec3f::Zero());
        const Vec3f chord = mesh.vertices[path.vertices[1]] - mesh.vertices[path.vertices[0]];
        EXPECT_LT((s.a1 - chord).norm(), 1e-5f);
        expectInterpolates(features.curves[p], path.vertices, false, mesh);
    }
    expectOneRefPerPathEdge(features, builder.paths());
    for (const auto& [tail, row] : features.curveRefs)
        for (const auto& [head, ref] : row)
            EXPECT_TRUE(ref.sharp);
    EXPECT_TRUE(features.vgsBoundaryEdges.empty());
    EXPECT_TRUE(features.edgePatches.empty());
    EXPECT_TRUE(mesh.features.curveRefs.empty()) << "the mesh's own features are the caller's to replace";
}

TEST_F(SharpEdges, AGentlyTurningRingIsOneClosedPathFromItsFirstEdgesHead)
{
    SubdivisionMesh mesh(shapes::prism(12, 1.0f));
    std::vector<VertexPair> top;
    for (const VertexPair& e : detectSharpEdges(mesh))
        if (e.first >= 12)
            top.push_back(e);
    ASSERT_EQ(top.size(), 12u);

    // A regular ring of 12 turns by 360 / 12 = 30 degrees at each corner, within the 35 degrees
    // that the connection-angle cases further down call the default, so no corner breaks the path.
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(top, {});
    ASSERT_EQ(builder.paths().size(), 1u);
    const SharpEdgePath& ring = builder.paths()[0];
    EXPECT_TRUE(ring.closed);
    ASSERT_EQ(ring.vertices.size(), 12u);
    // Tracing starts at the head of the first edge and comes round to its tail, so that edge is
    // the closing segment: back() to front() runs from top[0].first to top[0].second.
    EXPECT_EQ(ring.vertices.front(), top[0].second);
    EXPECT_EQ(ring.vertices.back(), top[0].first);
    expectOneRefPerPathEdge(features, builder.paths());
    expectInterpolates(features.curves.at(0), ring.vertices, true, mesh);
}

TEST_F(SharpEdges, BothRimsOfAPrismCloseAndSideEdgesStayOut)
{
    SubdivisionMesh mesh(shapes::prism(12, 1.0f));
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    std::set<VertexPair> rims;
    for (std::size_t i = 0; i < 12; ++i) {
        const std::size_t j = (i + 1) % 12;
        rims.emplace(std::min(i, j), std::max(i, j));
        rims.emplace(12 + std::min(i, j), 12 + std::max(i, j));
    }
    EXPECT_EQ(std::set<VertexPair>(sharp.begin(), sharp.end()), rims);

    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(sharp, {});
    ASSERT_EQ(builder.paths().size(), 2u);
    for (const SharpEdgePath& ring : builder.paths()) {
        EXPECT_TRUE(ring.closed);
        EXPECT_EQ(ring.vertices.size(), 12u);
    }
    expectOneRefPerPathEdge(features, builder.paths());
}

TEST_F(SharpEdges, PathsOfThousandsOfEdgesAreTraced)
{
    SubdivisionMesh mesh(shapes::prism(4000, 1.0f));
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    ASSERT_EQ(sharp.size(), 8000u);
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(sharp, {});
    ASSERT_EQ(builder.paths().size(), 2u);
    for (const SharpEdgePath& ring : builder.paths()) {
        EXPECT_TRUE(ring.closed);
        EXPECT_EQ(ring.vertices.size(), 4000u);
    }
    EXPECT_EQ(features.curves.at(0).segments.size(), 4000u);
}

struct ThreeEdgeCase {
    const char* name;
    double connectionAngle;
};

void PrintTo(const ThreeEdgeCase& c, std::ostream* os) { *os << c.name; }

// Takes the restoring of the options from SharpEdges and just the parameter from
// WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
class ThreeEdgesAtAVertex : public SharpEdges, public ::testing::WithParamInterface<ThreeEdgeCase> {};

// At the centre 0 of the square pyramid's base, edges to 1 and 5 lie in line and the edge to 3 is at
// 90 degrees to both. The path along 3 -> 0 is traced first: with a connection angle above 90
// degrees a partner qualifies for it, but that partner's own best choice is the one in line.
TEST_P(ThreeEdgesAtAVertex, OnlyThePairInLineJoins)
{
    SubdivisionOptions::instance().sharpEdgePathConnectionAngle = GetParam().connectionAngle;
    SubdivisionMesh mesh(shapes::pyramid(shapes::squareRim(), 1.0f));
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures({{0, 3}, {0, 1}, {0, 5}}, {});

    // The edge 0 - 3 stays alone because joining must be the best choice from both sides: from 1
    // or 5 the partner in line turns by 0 degrees and beats the turn of 90. The second path keeps
    // the direction of its given edge 0 -> 1, and 5 is put in front of it.
    ASSERT_EQ(builder.paths().size(), 2u);
    EXPECT_THAT(builder.paths()[0].vertices, ElementsAre(0, 3));
    EXPECT_THAT(builder.paths()[1].vertices, ElementsAre(5, 0, 1));
    EXPECT_FALSE(builder.paths()[1].closed);
    expectOneRefPerPathEdge(features, builder.paths());
    for (std::size_t p = 0; p < 2; ++p)
        expectInterpolates(features.curves.at(p), builder.paths()[p].vertices, false, mesh);
}

INSTANTIATE_TEST_SUITE_P(ConnectionAngles, ThreeEdgesAtAVertex,
                         ::testing::Values(ThreeEdgeCase{"default35", 0.6108652353286743},
                                           ThreeEdgeCase{"wide100", 100 * degree}));

// A square bar of side 1 from `origin` along the unit `axis`, its four long edges cut into `pieces`
// collinear pieces: 4 x pieces long sharp edges and 8 at the ends.
SubdivisionMesh bar(const Vec3d& origin, const Vec3d& axis, int pieces, double length)
{
    // axis, side and up form a right-handed frame, which fixes the winding used for the faces
    // below so that they point outwards. side and up have unit length because axis has.
    const Vec3d side = axis.unitOrthogonal();
    const Vec3d up = axis.cross(side);
    IndexedMesh m;
    // Each of the pieces + 1 cross-sections adds four corners, in the order (0, 0), (1, 0), (1,
    // 1), (0, 1) along side and up. The multiplication by the double length comes first, so length
    // * s / pieces is no integer division: 10 * 1 / 4 is 2.5.
    for (int s = 0; s <= pieces; ++s)
        for (int c = 0; c < 4; ++c)
            m.vertices.push_back(
                (origin + axis * (length * s / pieces) + side * double(c == 1 || c == 2) + up * double(c >= 2))
                    .cast<float>());
    const auto id = [](int s, int c) { return 4 * s + c % 4; };
    for (int s = 0; s < pieces; ++s)
        for (int c = 0; c < 4; ++c) {
            m.faces.push_back(Vec3i(id(s, c), id(s + 1, c + 1), id(s + 1, c)));
            m.faces.push_back(Vec3i(id(s, c), id(s, c + 1), id(s + 1, c + 1)));
        }
    m.faces.push_back(Vec3i(id(0, 0), id(0, 2), id(0, 1)));
    m.faces.push_back(Vec3i(id(0, 0), id(0, 3), id(0, 2)));
    m.faces.push_back(Vec3i(id(pieces, 0), id(pieces, 1), id(pieces, 2)));
    m.faces.push_back(Vec3i(id(pieces, 0), id(pieces, 2), id(pieces, 3)));
    return SubdivisionMesh(std::move(m));
}

TEST_F(SharpEdges, AStraightEdgeCutIntoPiecesIsOnePathWhereverItLies)
{
    // Away from the origin the float positions of collinear points are rounded, and for about one
    // vertex in eight the cosine of the straight continuation falls just below -1.
    for (int placement = 0; placement < 12; ++placement) {
        SubdivisionMesh mesh = bar(Vec3d(37.3 + placement, -12.9, 55.1 + 0.37 * placement),
                                   Vec3d(1, 0.3 + 0.01 * placement, 0.7).normalized(), 4, 10.0);
        const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
        // 4 x 4 pieces along the bar and 8 edges at its ends. Joined, the four long edges give 4
        // paths of five vertices and the ends 8 of two, 12 in all; a join lost to the arccosine of
        // a value below -1, which is not a number, would raise that count.
        ASSERT_EQ(sharp.size(), 24u);
        SharpEdgePathBuilder builder(&mesh);
        builder.buildFeatures(sharp, {});
        std::size_t longPaths = 0;
        for (const SharpEdgePath& path : builder.paths())
            longPaths += path.vertices.size() == 5;
        EXPECT_EQ(builder.paths().size(), 12u) << "placement " << placement;
        EXPECT_EQ(longPaths, 4u) << "placement " << placement;
    }
}

TEST_F(SharpEdges, ACandidateWhoseAngleIsNotANumberNeverWins)
{
    SubdivisionMesh mesh(shapes::pyramid(shapes::squareRim(), 1.0f));
    SharpEdgePathBuilder builder(&mesh);
    builder.buildFeatures({{0, 1}, {0, 5}}, {});
    const HalfEdge arriving = findHalfEdge(1, 0, mesh);
    EXPECT_EQ(builder.bestContinuation(arriving), findHalfEdge(5, 0, mesh));

    // The builder holds a pointer to the mesh, so it sees the changed position. With the one other
    // edge out of the running, the answer is the arriving half-edge itself, which stands for no
    // continuation.
    mesh.vertices[5] = Vec3f::Constant(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(builder.bestContinuation(arriving), arriving);
}

TEST_F(SharpEdges, VgsBoundaryEdgesJoinAfterTheSharpOnesAndOnlyOnce)
{
    SubdivisionMesh mesh(shapes::cube());
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    const auto [a, b] = sharp[0];
    // A sharp edge given backwards, a square's diagonal in both directions, and a pair that is no edge.
    const std::vector<VertexPair> extra = {{b, a}, {3, 0}, {0, 3}, {0, 7}};
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(sharp, extra);

    // Only one of the four extra pairs adds a path: (b, a) repeats a sharp edge, (0, 3) repeats
    // (3, 0), and (0, 7) has no half-edge to follow. The new path comes after the 12 sharp ones
    // and keeps the direction given first, 3 to 0.
    ASSERT_EQ(builder.paths().size(), 13u);
    EXPECT_THAT(builder.paths()[12].vertices, ElementsAre(3, 0));
    EXPECT_EQ(features.curves.size(), 13u);
    expectOneRefPerPathEdge(features, builder.paths());

    const FeatureEdgeRef& diagonal = features.curveRefs.at(3).at(0);
    EXPECT_EQ(diagonal.curve, 12u);
    EXPECT_FALSE(diagonal.sharp);
    EXPECT_TRUE(features.curveRefs.at(a).at(b).sharp);
    EXPECT_EQ(features.curveRefs.count(b) ? features.curveRefs.at(b).count(a) : 0u, 0u);

    // These edges are recorded apart from the curves, so (0, 7) is listed although it has no path.
    // The pairs dropped as repeats are not listed.
    ASSERT_EQ(features.vgsBoundaryEdges.size(), 2u);
    EXPECT_THAT(std::vector<std::size_t>(features.vgsBoundaryEdges.at(3).begin(), features.vgsBoundaryEdges.at(3).end()),
                ElementsAre(0));
    EXPECT_THAT(std::vector<std::size_t>(features.vgsBoundaryEdges.at(0).begin(), features.vgsBoundaryEdges.at(0).end()),
                ElementsAre(7));
}

TEST_F(SharpEdges, NoEdgesGiveEmptyFeatures)
{
    SubdivisionMesh mesh(shapes::cube());
    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures({}, {});
    EXPECT_TRUE(builder.paths().empty());
    EXPECT_TRUE(features.curves.empty());
    EXPECT_TRUE(features.curveRefs.empty());
    EXPECT_TRUE(features.vgsBoundaryEdges.empty());
    EXPECT_TRUE(features.edgePatches.empty());
}

TEST_F(SharpEdges, PathsOnAnOpenMeshEndAtTheBorderWithFiniteCurves)
{
    IndexedMesh open = shapes::cube();
    open.faces.erase(open.faces.begin(), open.faces.begin() + 2);
    SubdivisionMesh mesh(std::move(open));
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    // A border edge given as a VGS edge can be followed only where its half-edge exists.
    SharpEdgePathBuilder builder(&mesh);
    // The removed square ran 0 -> 2 and 3 -> 1, so its neighbours leave the half-edges 2 -> 0 and
    // 1 -> 3; the pairs are given in those directions.
    const MeshFeatures features = builder.buildFeatures(sharp, {{2, 0}, {1, 3}});

    ASSERT_EQ(features.curves.size(), builder.paths().size());
    EXPECT_GE(builder.paths().size(), sharp.size());
    for (std::size_t p = 0; p < features.curves.size(); ++p) {
        expectInterpolates(features.curves[p], builder.paths()[p].vertices, builder.paths()[p].closed, mesh);
        for (const CubicSegment& s : features.curves[p].segments)
            EXPECT_TRUE(s.a0.allFinite() && s.a1.allFinite() && s.a2.allFinite() && s.a3.allFinite());
    }
}


// ---------------------------------------------------------------------------------------------
// Real meshes as the overlay meets them: closed ones, and the scanned bunny with its holes.

class RealMesh : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMesh, SharpEdgesAndTheirPathsAreSound)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    bool loaded = false;
    {
        // Keeps the loader's output out of the test log; the block ends before the ASSERT, so a
        // failure message is printed normally.
        StdoutCapture quiet;
        loaded = load_obj((realMeshDir() / GetParam()).string(), &model);
    }
    ASSERT_TRUE(loaded);
    std::set<VertexPair> meshEdges;
    for (const Vec3i& f : model.faces)
        for (int c = 0; c < 3; ++c) {
            const std::size_t a = std::size_t(f[c]), b = std::size_t(f[(c + 1) % 3]);
            meshEdges.emplace(std::min(a, b), std::max(a, b));
        }
    SubdivisionMesh mesh(IndexedMesh{model.faces, model.vertices});

    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    EXPECT_EQ(std::set<VertexPair>(sharp.begin(), sharp.end()).size(), sharp.size());
    EXPECT_TRUE(orderedBySmallerVertex(sharp));
    for (const auto& [a, b] : sharp)
        ASSERT_EQ(meshEdges.count({a, b}), 1u) << a << "-" << b;

    SharpEdgePathBuilder builder(&mesh);
    const MeshFeatures features = builder.buildFeatures(sharp, {});
    ASSERT_EQ(features.curves.size(), builder.paths().size());
    for (std::size_t p = 0; p < features.curves.size(); ++p) {
        expectInterpolates(features.curves[p], builder.paths()[p].vertices, builder.paths()[p].closed, mesh);
        for (const CubicSegment& s : features.curves[p].segments)
            ASSERT_TRUE(s.a0.allFinite() && s.a1.allFinite() && s.a2.allFinite() && s.a3.allFinite()) << p;
    }
    expectOneRefPerPathEdge(features, builder.paths());
}

INSTANTIATE_TEST_SUITE_P(Files, RealMesh,
                         ::testing::Values("horse_quad.obj", "spot.obj", "stanford-bunny.obj"));

}  // namespace
