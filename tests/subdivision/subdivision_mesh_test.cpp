/*
 * Checks half-edge connectivity, angle and area functions, lazy caches, moves and feature records
 * of a triangle mesh with gtest. Most tests build a small shape, wrap it in a SubdivisionMesh and
 * compare its answers with hand-worked values or with rules that hold on closed surfaces. A
 * half-edge is a pair (face, corner) running from that corner to the next one in the face, and the
 * expected values rest on this. Connectivity and areas are computed on request and then kept, so
 * the order of edits, buffer swaps and first requests decides what a test sees. The later tests
 * use open, non-manifold or inconsistent meshes, where a walk must still end and an answer may be
 * none, zero, NaN or an exception.
 */
#include "subdivision/subdivision_mesh.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

namespace {

constexpr double pi = 3.141592653589793;

// The factory is stored instead of a mesh, so each test run builds its own mesh with empty caches.
struct Shape {
    std::string name;
    std::function<IndexedMesh()> make;
    int valence;  // every vertex's, 0 when the vertices differ
};

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter in
// failure messages, so it has to stay in the same namespace as Shape.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// Lists three half-edges per face in face order, so every directed edge of the mesh appears once
// for each face that has it.
std::vector<HalfEdge> allHalfEdges(const IndexedMesh& mesh)
{
    std::vector<HalfEdge> out;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            out.push_back({std::int32_t(f), c});
    return out;
}

class ClosedShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(ClosedShapeTest, OppositeIsAnInvolutionRunningBackAlongTheEdge)
{
    SubdivisionMesh mesh(GetParam().make());
    const FaceAdjacency& adj = mesh.adjacency();
    for (const HalfEdge& h : allHalfEdges(mesh)) {
        const HalfEdge o = adj.opposite(h);
        // ASSERT and not EXPECT, because the lines below need a real half-edge: asking none for
        // its tail vertex throws.
        ASSERT_FALSE(o.isNone());
        EXPECT_EQ(adj.opposite(o), h);
        // On a consistently oriented closed surface the two faces at an edge run along it in
        // opposite directions, so the opposite's tail is this half-edge's head and the reverse.
        const auto [tail, head] = halfEdgeVertices(h, mesh);
        EXPECT_EQ(halfEdgeVertices(o, mesh), std::make_pair(head, tail));
    }
}

// Valence must be the exact length of the cycle: after that many steps the walk is back at its
// start, and at no earlier step. rotateAboutTail keeps the tail vertex fixed and rotate keeps the
// head vertex fixed.
TEST_P(ClosedShapeTest, RotationsGoRoundTheFanInValenceSteps)
{
    SubdivisionMesh mesh(GetParam().make());
    const FaceAdjacency& adj = mesh.adjacency();
    for (const HalfEdge& h : allHalfEdges(mesh)) {
        const int tailValence = adj.valence(h);
        // valence counts around the tail, and the tail of next(h) is the head of h, so this is the
        // valence of the head vertex.
        const int headValence = adj.valence(adj.next(h));
        if (GetParam().valence != 0) {
            EXPECT_EQ(tailValence, GetParam().valence);
        }
        HalfEdge about = h;
        for (int i = 0; i < tailValence; ++i) {
            EXPECT_EQ(about.tailVertex(mesh), h.tailVertex(mesh));
            // Step 0 is the start itself; meeting h at a later step would mean the true cycle is
            // shorter than the valence reported.
            EXPECT_TRUE(i == 0 || about != h);
            about = adj.rotateAboutTail(about);
        }
        EXPECT_EQ(about, h);
        HalfEdge ending = h;
        for (int i = 0; i < headValence; ++i) {
            EXPECT_EQ(halfEdgeVertices(ending, mesh).second, halfEdgeVertices(h, mesh).second);
            EXPECT_TRUE(i == 0 || ending != h);
            ending = adj.rotate(ending);
        }
        EXPECT_EQ(ending, h);
        // Stepping forward and then backward must cancel out, which ties the two tail rotations to
        // each other.
        EXPECT_EQ(adj.rotateAboutTailBackward(adj.rotateAboutTail(h)), h);
    }
}

TEST_P(ClosedShapeTest, FindHalfEdgeFindsEveryDirectedEdge)
{
    SubdivisionMesh mesh(GetParam().make());
    for (const HalfEdge& h : allHalfEdges(mesh)) {
        const auto [a, b] = halfEdgeVertices(h, mesh);
        // In these closed shapes a directed edge belongs to one face, so the search must return
        // exactly h and not just some half-edge with the same ends.
        EXPECT_EQ(findHalfEdge(a, b, mesh), h);
    }
}

// Each triangle's area is shared out among its corners, so the vertex areas must add up to the
// surface with nothing lost or counted twice.
TEST_P(ClosedShapeTest, MixedAreasPartitionTheSurface)
{
    SubdivisionMesh mesh(GetParam().make());
    double surface = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        surface += 0.5 * double(halfEdgeVector({int(f), 0}, mesh).cross(halfEdgeVector({int(f), 1}, mesh)).norm());
    double sum = 0;
    for (double area : mesh.vertexAreas()) {
        // The comparison is also false for NaN, so it catches a vertex whose area could not be
        // computed.
        EXPECT_GT(area, 0);
        sum += area;
    }
    // The tolerance is relative to the surface because the positions are single precision.
    EXPECT_NEAR(sum, surface, 1e-5 * surface);
}

// The cube's valence is 0 because the diagonals that split its squares give its corners different
// face counts. It is wrapped in a lambda because shapes::cube is also called with a size, and a
// bare function name would not supply the default. The last argument turns each name into a test
// suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ClosedShapeTest,
                         testing::Values(Shape{"tetrahedron", shapes::tetrahedron, 3},
                                         Shape{"octahedron", shapes::octahedron, 4},
                                         Shape{"icosahedron", shapes::icosahedron, 5},
                                         Shape{"cube", [] { return shapes::cube(); }, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(FindHalfEdge, AnswersNoneForVerticesWithoutAnEdge)
{
    SubdivisionMesh mesh(shapes::octahedron());
    // Vertices 0 and 1 are opposite tips of the octahedron, so both exist but no edge joins them.
    // The next two lines ask for an edge from a vertex to itself and for a vertex index past the
    // end.
    EXPECT_TRUE(findHalfEdge(0, 1, mesh).isNone());  // (1,0,0) and (-1,0,0)
    EXPECT_TRUE(findHalfEdge(0, 0, mesh).isNone());
    EXPECT_TRUE(findHalfEdge(99, 0, mesh).isNone());
}

TEST(VertexFaces, RecordsTheLastFaceUsingEachVertex)
{
    IndexedMesh m;
    m.vertices.assign(12, Vec3f::Zero());
    // Faces 2 and 7 are (9, 0, 1) and the other six are (0, 1, 2). Vertex 9 is therefore last used
    // by face 7, and vertex 2 by face 6.
    for (int i = 0; i < 8; ++i)
        m.faces.push_back(i == 2 || i == 7 ? Vec3i(9, 0, 1) : Vec3i(0, 1, 2));
    const std::vector<std::size_t> table = buildVertexFaceTable(m);
    EXPECT_EQ(table[9], 7u);
    EXPECT_EQ(table[2], 6u);
    // An unused vertex gets 0, which is also a valid face index, so an entry of 0 does not prove
    // that face 0 uses the vertex.
    EXPECT_EQ(table[11], 0u);  // unused
}

TEST(HalfEdgeHelpers, ReadTheFaceAndItsPositions)
{
    SubdivisionMesh mesh(shapes::tetrahedron());  // face 1 is (0, 3, 1)
    // Corner 1 of (0, 3, 1) is vertex 3 and the next corner is vertex 1, so this half-edge runs 3
    // -> 1. Its vector is (1, -1, -1) - (-1, -1, 1) = (2, 0, -2), with squared length 4 + 0 + 4 =
    // 8.
    const HalfEdge h(1, 1);
    EXPECT_EQ(h.tailVertex(mesh), 3u);
    EXPECT_EQ(h.tailPosition(mesh), Vec3f(-1, -1, 1));
    EXPECT_EQ(halfEdgeVertices(h, mesh), std::make_pair(std::size_t(3), std::size_t(1)));
    EXPECT_EQ(halfEdgeEndpoints(h, mesh), std::make_pair(Vec3f(-1, -1, 1), Vec3f(1, -1, -1)));
    EXPECT_EQ(halfEdgeVector(h, mesh), Vec3f(2, 0, -2));
    EXPECT_EQ(halfEdgeMidpoint(h, mesh), Vec3f(0, -1, 0));
    // The root is taken in float and then widened, because the length comes from float positions;
    // the double root of 8 would differ by more than this check allows.
    EXPECT_DOUBLE_EQ(halfEdgeLength(h, mesh), double(std::sqrt(8.0f)));
    EXPECT_EQ(firstHalfEdge(3), HalfEdge(3, 0));
    EXPECT_EQ(halfEdgeFromVertexInFace(1, 1, mesh), HalfEdge(1, 2));
    // The half-edge that ends at corner c starts at the corner before it, (c + 2) % 3: corner 0
    // gives edge 2 and corner 2 gives edge 1.
    EXPECT_EQ(halfEdgeEndingAtCorner(0, 2), HalfEdge(2, 2));
    EXPECT_EQ(halfEdgeEndingAtCorner(2, 2), HalfEdge(2, 1));
}

// Two ways of failing are fixed here. Searches and adjacency queries answer none, or a valence of
// 0, while functions that must read a vertex or position throw std::out_of_range.
TEST(HalfEdgeHelpers, AnswerNoneOrThrowWhereNoCornerExists)
{
    SubdivisionMesh mesh(shapes::tetrahedron());
    EXPECT_TRUE(halfEdgeFromVertexInFace(2, 1, mesh).isNone());  // face 1 does not use vertex 2
    EXPECT_TRUE(halfEdgeFromVertexInFace(0, 4, mesh).isNone());  // no face 4
    EXPECT_THROW(HalfEdge::none().tailVertex(mesh), std::out_of_range);
    EXPECT_THROW(halfEdgeVector(HalfEdge(4, 0), mesh), std::out_of_range);
    EXPECT_THROW(cornerAngle(HalfEdge(0, 3), mesh), std::out_of_range);

    const FaceAdjacency& adj = mesh.adjacency();
    // Covers none, the first face index past the tetrahedron's four, a negative face, and a corner
    // index past 2 in a valid face.
    for (const HalfEdge& h : {HalfEdge::none(), HalfEdge(4, 0), HalfEdge(-7, 2), HalfEdge(0, 3)}) {
        EXPECT_TRUE(adj.next(h).isNone());
        EXPECT_TRUE(adj.previous(h).isNone());
        EXPECT_TRUE(adj.opposite(h).isNone());
        EXPECT_TRUE(adj.rotate(h).isNone());
        EXPECT_TRUE(adj.rotateAboutTail(h).isNone());
        EXPECT_EQ(adj.valence(h), 0);
    }
}

// One corner of a triangle given by its side lengths; b and c are the sides that meet at the
// corner, and area is the part of the triangle that belongs to it.
struct AreaCase {
    std::string name;
    double a, b, c;  // a opposite the corner
    double area;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class MixedVoronoiAreaTest : public testing::TestWithParam<AreaCase> {};

TEST_P(MixedVoronoiAreaTest, GivesTheCornersShare)
{
    const AreaCase& c = GetParam();
    EXPECT_NEAR(mixedVoronoiArea(c.a, c.b, c.c), c.area, 1e-12);
    // Swapping the two sides that meet at the corner must not change its share.
    EXPECT_NEAR(mixedVoronoiArea(c.a, c.c, c.b), c.area, 1e-12);
}

const double sqrt2 = std::sqrt(2.0);
// Sides 2, 1, 1.5: the corner opposite 2 is obtuse. Heron's area:
const double obtuseArea = std::sqrt(2.25 * 0.25 * 1.25 * 0.75);

INSTANTIATE_TEST_SUITE_P(
    Triangles, MixedVoronoiAreaTest,
    testing::Values(AreaCase{"RightCorner", sqrt2, 1, 1, 0.25}, AreaCase{"HalfRightCorner", 1, 1, sqrt2, 0.125},
                    AreaCase{"Equilateral", 1, 1, 1, std::sqrt(3.0) / 12},
                    AreaCase{"ObtuseCorner", 2, 1, 1.5, obtuseArea * 0.5},
                    AreaCase{"CornerBesideAnObtuseOne", 1, 2, 1.5, obtuseArea * 0.25}),
    [](const auto& info) { return info.param.name; });

// These side lengths enclose no area: with 1, 1 and 2 the half perimeter is 2, so one factor of
// Heron's formula is 0. Callers must be ready for NaN.
TEST(MixedVoronoiArea, IsNotANumberForImpossibleTriangles)
{
    EXPECT_TRUE(std::isnan(mixedVoronoiArea(1, 1, 2)));
    EXPECT_TRUE(std::isnan(mixedVoronoiArea(2, 1, 1)));
    EXPECT_TRUE(std::isnan(mixedVoronoiArea(0, 0, 0)));
}

TEST(CornerAngle, IsTheAngleAtTheHead)
{
    IndexedMesh m;
    m.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    m.faces = {Vec3i(0, 1, 2)};
    // Half-edge (0, 0) runs 0 -> 1, so the angle is the one at vertex 1, not at the tail. Its legs
    // are both 1 long, which gives 45 degrees.
    EXPECT_FLOAT_EQ(cornerAngle({0, 0}, m), float(pi / 4));  // at vertex 1
    EXPECT_FLOAT_EQ(cornerAngle({0, 2}, m), std::acos(0.0f));  // at vertex 0
    // A right angle is kept; a straight corner stops at acos(-0.9999).
    m.vertices[2] = Vec3f(2, 0, 0);
    // Vertex 1 now lies between 0 and 2 on a line, so the cosine is -1 and is limited to -0.9999;
    // the answer is a little less than pi.
    EXPECT_FLOAT_EQ(cornerAngle({0, 0}, m), std::acos(-0.9999f));
    // Two coincident corners: no angle exists, and a finite one is answered.
    m.vertices[1] = m.vertices[0];
    EXPECT_TRUE(std::isfinite(cornerAngle({0, 0}, m)));
}

// Equal normals give exactly 0, but normals that differ at all give at least acos(0.9999), about
// 0.0141, because the cosine is limited. Code that compares small angles must expect this jump.
TEST(DihedralAngle, IsZeroForEqualNormalsAndNeverSmallForDifferentOnes)
{
    SubdivisionMesh cube(shapes::cube());
    // Faces 0 and 1 are the two halves of one square; face 0's edge 2 is the diagonal between them.
    ASSERT_EQ(cube.adjacency().opposite({0, 2}).face, 1);
    EXPECT_EQ(dihedralAngle({0, 2}, cube), 0.0);
    // Edge 0 of face 0 is a real cube edge between two squares at right angles, unlike the
    // diagonal above.
    EXPECT_NEAR(dihedralAngle({0, 0}, cube), pi / 2, 1e-6);

    IndexedMesh bent;
    // Lifting one corner by 1e-6 tilts the second triangle just enough for its float normal to
    // differ from the first. The check before the angles confirms that the difference survives
    // rounding.
    bent.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 1e-6f)};
    bent.faces = {Vec3i(0, 1, 2), Vec3i(0, 2, 3)};
    SubdivisionMesh mesh(bent);
    ASSERT_NE(mesh.faceNormals()[0], mesh.faceNormals()[1]);
    EXPECT_GE(dihedralAngle({0, 2}, mesh), std::acos(0.9999));
    EXPECT_LT(dihedralAngle({0, 2}, mesh), 0.02);
    EXPECT_EQ(dihedralAngle({0, 0}, mesh), 0.0);  // a border edge
}

TEST(AngleWeightedVertexNormal, WeighsEachFaceByItsCorner)
{
    SubdivisionMesh octa(shapes::octahedron());
    EXPECT_TRUE(angleWeightedVertexNormal(0, octa).normalized().isApprox(Vec3f(1, 0, 0), 1e-6f));
    // Cube corner 0: three squares meet, each split in two or not, each worth a quarter turn.
    SubdivisionMesh cube(shapes::cube());
    // Weighting by corner angle makes the result independent of how each square is split: one
    // corner of 90 degrees or two of 45 count the same. Weighting faces equally would pull the
    // normal towards the squares split at this vertex.
    const Vec3f n = angleWeightedVertexNormal(0, cube);
    EXPECT_TRUE(n.normalized().isApprox(Vec3f(-1, -1, -1).normalized(), 1e-6f)) << n.transpose();
    // The weights sum to one, so a flat fan keeps the unit normal.
    SubdivisionMesh disc(shapes::disc());
    EXPECT_TRUE(angleWeightedVertexNormal(0, disc).isApprox(Vec3f(0, 0, 1), 1e-6f));
}

struct OrientedCase {
    std::string name;
    Vec3f u, w;
    bool positive;
    float angle;
};

void PrintTo(const OrientedCase& c, std::ostream* os) { *os << c.name; }

class OrientedAngleTest : public testing::TestWithParam<OrientedCase> {};

// The result lies in (0, 2 pi], so vectors in the same direction give a full turn and not 0, even
// when their lengths differ. Reversing the sense turns an angle x into 2 pi - x, as with pi/2 and
// 3 pi/2.
TEST_P(OrientedAngleTest, LiesInTheHalfOpenTurn)
{
    const OrientedCase& c = GetParam();
    EXPECT_FLOAT_EQ(orientedAngle(c.u, c.w, c.positive), c.angle);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, OrientedAngleTest,
    testing::Values(OrientedCase{"Equal", Vec3f(1, 2, 3), Vec3f(1, 2, 3), true, float(2 * pi)},
                    OrientedCase{"EqualNegative", Vec3f(1, 2, 3), Vec3f(2, 4, 6), false, float(2 * pi)},
                    OrientedCase{"QuarterPositive", Vec3f(1, 0, 0), Vec3f(0, 1, 0), true, float(pi / 2)},
                    OrientedCase{"QuarterNegative", Vec3f(1, 0, 0), Vec3f(0, 1, 0), false, float(3 * pi / 2)},
                    OrientedCase{"Opposite", Vec3f(1, 0, 0), Vec3f(-1, 0, 0), true, float(pi)}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectOntoPlane, RemovesTheNormalPart)
{
    // The first argument is the unit normal: (1, 2, 3) has the part (0, 0, 3) along it, which
    // leaves (1, 2, 0).
    EXPECT_EQ(projectOntoPlane(Vec3f(0, 0, 1), Vec3f(1, 2, 3)), Vec3f(1, 2, 0));
}

// ---------------------------------------------------------------------------------------------
// Caches, glued pairs, moves

TEST(GluedPairs, GiveTheSameTableWhetherSetBeforeOrAfterTheAdjacency)
{
    // Glue face 0's edge 0 to face 3's edge 1, overriding what the search found.
    const std::vector<GluedHalfEdgePair> pairs = {{{0, 0}, {3, 1}}, {{9, 0}, {0, 1}}};
    SubdivisionMesh before(shapes::tetrahedron());
    before.setGluedHalfEdges(pairs);
    SubdivisionMesh after(shapes::tetrahedron());
    // Copied by value, because gluing later changes the mesh's own table and the checks below need
    // the state before it.
    const FaceNeighborTable found = after.adjacency().neighbours;
    after.setGluedHalfEdges(pairs);

    EXPECT_EQ(before.adjacency().neighbours, after.adjacency().neighbours);
    // neighbours is indexed by face and then edge and holds the face across that edge. One pair
    // fills both directions, from face 0 to 3 and from 3 to 0.
    EXPECT_EQ(after.adjacency().neighbours[0][0], 3);
    EXPECT_EQ(after.adjacency().neighbours[3][1], 0);
    EXPECT_NE(found[0][0], 3);
    EXPECT_EQ(after.adjacency().neighbours[0][1], found[0][1]);  // the pair naming face 9 is ignored
}

// Each table is built at its first request and stays as it was, whatever is then done to vertices
// or faces. Code that edits the mesh afterwards keeps reading the old values.
TEST(Caches, AreBuiltOnceAndNeverFollowPositionChanges)
{
    SubdivisionMesh mesh(shapes::cube());
    const FaceAdjacency* adjacency = &mesh.adjacency();
    // Normals, areas and vertex faces are copied, so the comparisons below are with the values
    // from before the edits and not with the cache itself.
    const std::vector<Vec3f> normals = mesh.faceNormals();
    const std::vector<double> areas = mesh.vertexAreas();
    const std::vector<std::size_t> vertexFaces = mesh.vertexFaces();

    // Areas recomputed after scaling by 3 would be nine times as large, so a rebuild would show in
    // the comparison.
    for (Vec3f& v : mesh.vertices)
        v *= 3;
    mesh.faces[0] = Vec3i(0, 1, 2);
    EXPECT_EQ(&mesh.adjacency(), adjacency);
    EXPECT_EQ(mesh.faceNormals(), normals);
    EXPECT_EQ(mesh.vertexAreas(), areas);
    EXPECT_EQ(mesh.vertexFaces(), vertexFaces);
}

TEST(Caches, AreasComeFromTheBufferInVerticesAtTheFirstRequest)
{
    SubdivisionMesh mesh(shapes::cube(1));
    mesh.alternatePositions = shapes::cube(2).vertices;
    const Vec3f* data = mesh.vertices.data();
    mesh.swapVertexBuffers();
    // The same data pointer in the other vector shows that the buffers were exchanged and no
    // positions copied.
    EXPECT_EQ(mesh.alternatePositions.data(), data);
    // This first request fixes the areas while the edge-2 cube is in vertices. Swapping back does
    // not recompute them, so the sum stays 6 * 4 = 24 and not the 6 of the edge-1 cube.
    const std::vector<double> areas = mesh.vertexAreas();
    mesh.swapVertexBuffers();
    EXPECT_EQ(mesh.vertices.data(), data);
    EXPECT_EQ(mesh.vertexAreas(), areas);
    double sum = 0;
    for (double a : areas)
        sum += a;
    EXPECT_NEAR(sum, 24.0, 1e-5);  // the edge-2 cube's surface
}

// The adjacency holds a pointer to its mesh's face list, so a move has to point it at the new
// owner's list. Both move assignment onto a mesh with its own state and move construction are
// covered.
TEST(Move, KeepsTheAdjacencyReadingTheNewOwnersFaces)
{
    SubdivisionMesh target(shapes::octahedron());
    target.adjacency();
    target.coarseLink = std::make_unique<CoarseMeshLink>();
    {
        // The inner block destroys the source before the checks, so a pointer still aimed at its
        // faces would dangle.
        SubdivisionMesh source(shapes::tetrahedron());
        source.vertexAreas();
        source.features.vgsBoundaryEdges[1].insert(2);
        target = std::move(source);
    }
    EXPECT_EQ(target.faces.size(), 4u);
    // The target's old link must go: the source had none, and assignment replaces the state
    // instead of merging it.
    EXPECT_EQ(target.coarseLink, nullptr);
    EXPECT_EQ(target.adjacency().faces, &target.faces);
    EXPECT_TRUE(target.isVgsBoundaryEdge(2, 1));
    EXPECT_EQ(target.vertexAreas().size(), 4u);

    SubdivisionMesh moved(std::move(target));
    EXPECT_EQ(moved.adjacency().faces, &moved.faces);
    EXPECT_EQ(findHalfEdge(0, 1, moved), HalfEdge(0, 0));
    EXPECT_EQ(moved.adjacency().valence({0, 0}), 3);
}

TEST(Move, CarriesTheCoarseLinkAndItsMesh)
{
    SubdivisionMesh refined(shapes::octahedron());
    refined.coarseLink = std::make_unique<CoarseMeshLink>();
    refined.coarseLink->coarseMesh = SubdivisionMesh(shapes::tetrahedron());
    refined.coarseLink->coarseMesh.adjacency();
    SubdivisionMesh moved = std::move(refined);
    // The link owns a whole mesh with its own adjacency, which must still point at that inner
    // mesh's faces after the outer one has moved.
    SubdivisionMesh& coarse = moved.coarseLink->coarseMesh;
    EXPECT_EQ(coarse.adjacency().faces, &coarse.faces);
    EXPECT_EQ(findHalfEdge(1, 0, coarse).face, 1);
}

// ---------------------------------------------------------------------------------------------
// Feature records

TEST(Features, PatchesAreFoundInTheirOwnDirectionOnly)
{
    SubdivisionMesh mesh(shapes::tetrahedron());  // half-edge (0, 0) runs 0 -> 1
    VgsPatch patch;
    patch.points = {Vec3f(1, 2, 3)};
    // Patches are keyed by tail and then head vertex, so this entry belongs to 0 -> 1, and the
    // opposite half-edge 1 -> 0 must not find it.
    mesh.features.edgePatches[0][1] = patch;
    const std::optional<VgsPatch> found = mesh.findVgsPatch({0, 0});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->points, patch.points);
    EXPECT_FALSE(mesh.findVgsPatch(mesh.adjacency().opposite({0, 0})).has_value());
    EXPECT_FALSE(mesh.findVgsPatch({0, 1}).has_value());
    EXPECT_FALSE(mesh.findVgsPatch(HalfEdge::none()).has_value());
}

TEST(Features, FeatureEdgesAreFoundInEitherDirection)
{
    SubdivisionMesh mesh(shapes::tetrahedron());
    mesh.features.curveRefs[0][1] = {2, 5, true};
    const FeatureEdgeMatch same = findFeatureEdge({0, 0}, mesh);
    // A feature edge is stored under one direction but matches both; sameDirection tells the
    // caller whether the half-edge runs as stored. Without a match, every field checked below is
    // false or 0.
    EXPECT_TRUE(same.found && same.sameDirection);
    EXPECT_EQ(same.curve, 2u);
    EXPECT_EQ(same.segment, 5u);
    const FeatureEdgeMatch reverse = findFeatureEdge(mesh.adjacency().opposite({0, 0}), mesh);
    EXPECT_TRUE(reverse.found);
    EXPECT_FALSE(reverse.sameDirection);
    EXPECT_EQ(reverse.segment, 5u);
    for (const HalfEdge& h : {HalfEdge(0, 1), HalfEdge::none()}) {
        const FeatureEdgeMatch none = findFeatureEdge(h, mesh);
        EXPECT_FALSE(none.found || none.sameDirection || none.curve || none.segment);
    }
}

TEST(Features, VgsBoundaryEdgesMatchEitherDirection)
{
    SubdivisionMesh mesh(shapes::tetrahedron());
    mesh.features.vgsBoundaryEdges[3].insert(1);
    EXPECT_TRUE(mesh.isVgsBoundaryEdge(3, 1));
    EXPECT_TRUE(mesh.isVgsBoundaryEdge(1, 3));
    EXPECT_FALSE(mesh.isVgsBoundaryEdge(3, 2));
}

TEST(VgsTransforms, ScaleBothBuffersAndUndoOnInverse)
{
    SubdivisionMesh mesh(shapes::cube());
    const Vec3f n(0, 0, 1);
    // With n along z this is diag(1, 1, 0.5): the identity with its scale along n changed from 1
    // to 0.5.
    const Matrix3f halveZ = Matrix3f::Identity() + (0.5f - 1) * n * n.transpose();
    mesh.vertexTransforms[7] = halveZ;
    mesh.vertexTransforms[3] = Matrix3f::Identity();
    mesh.applyVgsTransforms(false);
    // The matrix acts about the origin, so (2, 2, 2) becomes (2, 2, 1). Vertex 3 has an identity
    // transform and vertex 6 has none, and neither moves.
    EXPECT_EQ(mesh.vertices[7], Vec3f(2, 2, 1));
    EXPECT_EQ(mesh.vertices[3], Vec3f(2, 2, 0));
    EXPECT_EQ(mesh.vertices[6], Vec3f(0, 2, 2));

    // The alternate buffer is filled between the two calls and so never had the forward transform.
    // The inverse takes vertex 7 back to z = 2 in vertices, but doubles z from 4 to 8 here.
    mesh.alternatePositions = shapes::cube(4).vertices;
    mesh.applyVgsTransforms(true);
    EXPECT_TRUE(mesh.vertices[7].isApprox(Vec3f(2, 2, 2)));
    EXPECT_TRUE(mesh.alternatePositions[7].isApprox(Vec3f(4, 4, 8)));
    EXPECT_EQ(mesh.alternatePositions[6], Vec3f(0, 4, 4));
}

// ---------------------------------------------------------------------------------------------
// Meshes the core does not expect: every walk ends, nothing is read outside a table

struct BadMesh {
    std::string name;
    std::function<IndexedMesh()> make;
};

void PrintTo(const BadMesh& b, std::ostream* os) { *os << b.name; }

class BadMeshTest : public testing::TestWithParam<BadMesh> {};

// The results need not be meaningful on these meshes; what is required is that walks stop,
// half-edges stay in range, and angles and normals are usable numbers.
TEST_P(BadMeshTest, EveryWalkEndsWithinTheFaceCount)
{
    SubdivisionMesh mesh(GetParam().make());
    const FaceAdjacency& adj = mesh.adjacency();
    const std::size_t faceCount = mesh.faces.size();
    for (const HalfEdge& h : allHalfEdges(mesh)) {
        std::size_t visits = 0;
        adj.forEachAroundTail(h, [&](const HalfEdge& g) {
            EXPECT_TRUE(adj.contains(g));
            ++visits;
            return true;
        });
        EXPECT_LE(visits, faceCount);
        EXPECT_LE(std::size_t(adj.valence(h)), faceCount);
        // This also fails for NaN, so the dihedral angle must be a number on border and
        // non-manifold edges too.
        EXPECT_GE(dihedralAngle(h, mesh), 0.0);
        for (std::size_t b = 0; b < mesh.vertices.size(); ++b) {
            const HalfEdge found = findHalfEdge(h.tailVertex(mesh), b, mesh);
            if (!found.isNone()) {
                // The search may miss an edge on such a mesh, but a half-edge it does return must
                // join exactly the two vertices asked for.
                EXPECT_EQ(halfEdgeVertices(found, mesh), std::make_pair(h.tailVertex(mesh), b));
            }
        }
    }
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        EXPECT_TRUE(angleWeightedVertexNormal(v, mesh).allFinite()) << "vertex " << v;
    // Just the size is checked, since a vertex on a border may have NaN as its area.
    EXPECT_EQ(mesh.vertexAreas().size(), mesh.vertices.size());
}

IndexedMesh withUnusedVertex()
{
    IndexedMesh m = shapes::tetrahedron();
    m.vertices.push_back(Vec3f(5, 5, 5));
    return m;
}

IndexedMesh withRepeatedCorner()
{
    IndexedMesh m = shapes::tetrahedron();
    // The extra face uses vertex 0 twice, so its edge 0 runs from a vertex to itself and its area
    // is zero.
    m.faces.push_back(Vec3i(0, 0, 1));
    return m;
}

// The single triangle comes from removing face 0 three times, as the remaining faces move down
// after each removal. The last mesh has one vertex and no faces, so just the checks per vertex run
// on it.
INSTANTIATE_TEST_SUITE_P(
    Meshes, BadMeshTest,
    testing::Values(BadMesh{"SingleTriangle", [] { return shapes::withoutFace(shapes::withoutFace(
                                                       shapes::withoutFace(shapes::tetrahedron(), 0), 0), 0); }},
                    BadMesh{"OpenTetrahedron", [] { return shapes::withoutFace(shapes::tetrahedron(), 3); }},
                    BadMesh{"Disc", [] { return shapes::disc(5); }},
                    BadMesh{"FinOnAnEdge", shapes::finnedTetrahedron}, BadMesh{"Bowtie", shapes::bowtie},
                    BadMesh{"UnusedVertex", withUnusedVertex}, BadMesh{"RepeatedCorner", withRepeatedCorner},
                    BadMesh{"NoFaces", [] { return IndexedMesh{{}, {Vec3f::Zero()}}; }}),
    [](const auto& info) { return info.param.name; });

TEST(Borders, OpenFansAreWalkedFromBothSides)
{
    SubdivisionMesh mesh(shapes::disc(6));
    const FaceAdjacency& adj = mesh.adjacency();
    EXPECT_EQ(adj.valence({0, 0}), 6);  // the centre's fan is closed
    // Vertex 1 lies on the border, used by faces 0 and 5; both of its edges to the centre are found.
    EXPECT_EQ(adj.valence(halfEdgeFromVertexInFace(1, 0, mesh)), 0);
    // Face 0 is (0, 1, 2) and face 5 is (0, 6, 1). Starting from one of them, the search must also
    // reach the other across the shared edge 0-1, so it has to go round the open fan in both
    // directions.
    EXPECT_EQ(findHalfEdge(1, 2, mesh), HalfEdge(0, 1));
    EXPECT_EQ(findHalfEdge(1, 0, mesh), HalfEdge(5, 2));
    EXPECT_EQ(findHalfEdge(1, 6, mesh).isNone(), true);  // only 6 -> 1 exists
    EXPECT_TRUE(adj.opposite({0, 1}).isNone());
    // Turning forward crosses the half-edge itself, and 1 -> 2 lies on the border with no face
    // beyond it.
    EXPECT_TRUE(adj.rotateAboutTail(HalfEdge(0, 1)).isNone());

    const std::vector<double>& areas = mesh.vertexAreas();
    EXPECT_GT(areas[0], 0);
    // The six rim vertices have no closed fan, so their area is NaN and not a partial sum. Their
    // normals are still computed from the faces present, as the last check shows.
    for (std::size_t v = 1; v < areas.size(); ++v)
        EXPECT_TRUE(std::isnan(areas[v]));
    EXPECT_TRUE(angleWeightedVertexNormal(1, mesh).isApprox(Vec3f(0, 0, 1), 1e-6f));
}

TEST(Borders, AVertexUsedByNoFaceHasNoFan)
{
    SubdivisionMesh mesh(withUnusedVertex());
    // The vertex-to-face table cannot mark vertex 4 as unused, so the search must notice that the
    // face it looks at does not contain it.
    EXPECT_TRUE(findHalfEdge(4, 0, mesh).isNone());
    EXPECT_EQ(angleWeightedVertexNormal(4, mesh), Vec3f::Zero());
    EXPECT_EQ(mesh.vertexAreas()[4], 0.0);
}

TEST(Borders, AWalkThatNeverReturnsIsCutOff)
{
    // Glue every edge slot of face 0 to face 1: the neighbour table no longer describes a surface
    // and the walk round vertex 0 circles without coming back to where it began.
    SubdivisionMesh mesh(shapes::octahedron());
    std::vector<GluedHalfEdgePair> pairs;
    // A later pair overwrites what face 0 and face 1 had in each slot, while their former
    // neighbours still point at them, so opposite is no longer its own inverse.
    for (int c = 0; c < 3; ++c)
        pairs.push_back({{0, c}, {1, c}});
    mesh.setGluedHalfEdges(pairs);
    const FaceAdjacency& adj = mesh.adjacency();
    for (const HalfEdge& h : allHalfEdges(mesh)) {
        std::size_t visits = 0;
        adj.forEachAroundTail(h, [&](const HalfEdge&) {
            ++visits;
            return true;
        });
        EXPECT_LE(visits, mesh.faces.size());
        EXPECT_LE(std::size_t(adj.valence(h)), mesh.faces.size());
    }
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        EXPECT_TRUE(angleWeightedVertexNormal(v, mesh).allFinite());
    // No value is checked; the call just has to return on the inconsistent table.
    mesh.vertexAreas();
}

TEST(Borders, AFaceWithAVertexOutsideTheListIsRefused)
{
    IndexedMesh m = shapes::tetrahedron();
    // The tetrahedron has vertices 0 to 3, so 4 is the first index outside the list.
    m.faces[2][1] = 4;
    SubdivisionMesh mesh(m);
    // Construction accepts the bad face; the exception comes with the first request that needs the
    // faces.
    EXPECT_THROW(mesh.adjacency(), std::out_of_range);
    EXPECT_THROW(mesh.faceNormals(), std::out_of_range);
    EXPECT_THROW(findHalfEdge(0, 1, mesh), std::out_of_range);
    m.faces[2][1] = -1;
    SubdivisionMesh negative(m);
    EXPECT_THROW(negative.adjacency(), std::out_of_range);
    // Unlike the adjacency, this table builder accepts a negative vertex index without throwing.
    EXPECT_NO_THROW(buildVertexFaceTable(m));
}

}  // namespace
