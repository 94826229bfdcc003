/*
 * Checks the modified butterfly pass, which keeps the input vertices, adds a point on each edge
 * and splits each face into four. Closed shapes are run through one pass and compared with the
 * stencil functions called directly, half-edge by half-edge. Further tests pin the stencil weights
 * with hand-computed points, the growth over repeated passes, and the behaviour on open,
 * non-manifold or degenerate meshes. Shapes are passed as named factories, so one set of checks
 * runs over many meshes.
 */
#include "subdivision/butterfly.h"

#include "subdivision/mesh_check.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// Holds a factory rather than a mesh, so the mesh is built inside the running test. The name also
// becomes the test's suffix and must therefore be unique within its list.
struct Shape {
    std::string name;
    std::function<IndexedMesh()> make;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside Shape.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// A double pyramid over a regular n-gon in z = 0 with apexes (0, 0, +-1): the apexes have valence n.
IndexedMesh bipyramid(int n)
{
    IndexedMesh m;
    m.vertices = {Vec3f(0, 0, 1), Vec3f(0, 0, -1)};
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n;
        m.vertices.push_back(Vec3f(float(std::cos(a)), float(std::sin(a)), 0));
    }
    for (int i = 0; i < n; ++i) {
        // Ring vertices are 2 .. n + 1, and q wraps at the end: for n = 5 and i = 4, p = 6 and q =
        // 2.
        const int p = 2 + i, q = 2 + (i + 1) % n;
        m.faces.push_back(Vec3i(0, p, q));
        // The lower face takes the ring edge as q to p, against the p to q above. Both faces then
        // point outwards and the shared edge runs once each way, as a closed oriented mesh needs.
        m.faces.push_back(Vec3i(1, q, p));
    }
    return m;
}

// A tetrahedron and an octahedron that share one vertex and nothing else: closed and edge-manifold,
// but the shared vertex has valence 3 on the tetrahedron's edges and 4 on the octahedron's.
IndexedMesh tetrahedronPinchedToOctahedron(bool octahedronFirst)
{
    IndexedMesh tetra = shapes::tetrahedron();  // vertex 0 at (1, 1, 1)
    IndexedMesh octa = shapes::octahedron();    // vertex 1 at (-1, 0, 0), moved onto (1, 1, 1)
    for (Vec3f& v : octa.vertices)
        v += Vec3f(2, 1, 1);
    IndexedMesh m;
    m.vertices = tetra.vertices;
    int index[6];
    for (int i = 0; i < 6; ++i) {
        // Octahedron vertex 1 maps to the tetrahedron's vertex 0 and the others are appended, so
        // index becomes {4, 0, 5, 6, 7, 8}.
        index[i] = i == 1 ? 0 : int(m.vertices.size());
        if (i != 1)
            m.vertices.push_back(octa.vertices[std::size_t(i)]);
    }
    for (Vec3i& f : octa.faces)
        f = Vec3i(index[f[0]], index[f[1]], index[f[2]]);
    // The order decides which fan of the shared vertex comes first in the face list. A table that
    // kept one face per vertex would start from a different fan in each variant.
    m.faces = octahedronFirst ? octa.faces : tetra.faces;
    const std::vector<Vec3i>& rest = octahedronFirst ? tetra.faces : octa.faces;
    m.faces.insert(m.faces.end(), rest.begin(), rest.end());
    return m;
}

// Closed and edge-manifold; a vertex where separate fans meet is allowed, since the pass works fan by fan.
bool isClosedEdgeManifold(const IndexedMesh& m)
{
    const MeshCheck check = checkClosedManifold(m);
    return check.ok() || check.defect == MeshDefect::PinchedVertex;
}

// The vertex a pass made on edge j of input face f.
int edgeVertex(const IndexedMesh& out, std::size_t f, int j) { return out.faces[4 * f][j]; }

// Both tests of this fixture run on each shape in the list further down.
class ClosedPassTest : public testing::TestWithParam<Shape> {};

TEST_P(ClosedPassTest, KeepsTheVerticesAndAddsOnePerEdge)
{
    const IndexedMesh in = GetParam().make();
    ASSERT_TRUE(isClosedEdgeManifold(in));
    const IndexedMesh out = modifiedButterflyStep(in);
    // In a closed mesh each face has three edges and each edge two faces. A tetrahedron has 4 * 3
    // / 2 = 6, giving 4 + 6 = 10 vertices.
    const std::size_t edges = in.faces.size() * 3 / 2;
    EXPECT_EQ(out.vertices.size(), in.vertices.size() + edges);
    ASSERT_EQ(out.faces.size(), 4 * in.faces.size());
    for (std::size_t v = 0; v < in.vertices.size(); ++v)
        EXPECT_EQ(out.vertices[v], in.vertices[v]);
    EXPECT_TRUE(isClosedEdgeManifold(out));
    // Input face f becomes faces 4f .. 4f + 3, the middle one first. Edge j runs from corner j to
    // corner j + 1, so corner 0 touches edges 0 and 2, and its child is (v0, m0, m2) in the
    // parent's orientation.
    for (std::size_t f = 0; f < in.faces.size(); ++f) {
        const Vec3i v = in.faces[f];
        const Vec3i m(edgeVertex(out, f, 0), edgeVertex(out, f, 1), edgeVertex(out, f, 2));
        EXPECT_EQ(out.faces[4 * f + 1], Vec3i(v[0], m[0], m[2]));
        EXPECT_EQ(out.faces[4 * f + 2], Vec3i(v[1], m[1], m[0]));
        EXPECT_EQ(out.faces[4 * f + 3], Vec3i(v[2], m[2], m[1]));
    }
}

// Every new point is the stencil the valences of its edge's ends call for, made once per edge.
TEST_P(ClosedPassTest, PlacesEachEdgePointByTheValencesOfItsEnds)
{
    const IndexedMesh in = GetParam().make();
    const IndexedMesh out = modifiedButterflyStep(in);
    SubdivisionMesh mesh(in);
    const FaceAdjacency& adj = mesh.adjacency();
    for (std::size_t f = 0; f < in.faces.size(); ++f)
        for (int j = 0; j < 3; ++j) {
            const HalfEdge h(int(f), j);
            const HalfEdge o = adj.opposite(h);
            // Both faces at an edge must name the same new vertex; two copies at one position
            // would leave a crack.
            EXPECT_EQ(edgeVertex(out, f, j), edgeVertex(out, std::size_t(o.face), o.corner));
            if (std::size_t(o.face) < f)
                continue;  // made from the other side, where the sums run in the other order
            // The valence belongs to the vertex a half-edge starts from, so h gives one end of the
            // edge and next(h) the other.
            const int a = adj.valence(h), b = adj.valence(adj.next(h));
            Vec3f expected;
            // Valence 6 is the regular case. With one irregular end, the stencil is taken from
            // that end, hence h or its opposite; with two, both results are averaged.
            if (a == 6 && b == 6)
                expected = butterflyRegularStencil(mesh, h);
            else if (b == 6)
                expected = butterflyExtraordinaryStencil(mesh, h);
            else if (a == 6)
                expected = butterflyExtraordinaryStencil(mesh, o);
            else
                expected = (butterflyExtraordinaryStencil(mesh, h) + butterflyExtraordinaryStencil(mesh, o)) * 0.5f;
            // Compared without tolerance, so the pass must do the same float operations in the
            // same order as these calls.
            EXPECT_EQ(out.vertices[std::size_t(edgeVertex(out, f, j))], expected) << "face " << f << " edge " << j;
        }
}

// The plain solids have edges between two irregular vertices. The shapes passed through one step
// first have their old vertices surrounded by new ones of valence 6, which brings in the mixed and
// the regular cases.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ClosedPassTest,
    testing::Values(Shape{"Tetrahedron", shapes::tetrahedron}, Shape{"Octahedron", shapes::octahedron},
                    Shape{"Cube", [] { return shapes::cube(); }},  // valences 3 to 6
                    Shape{"IcosahedronOnce", [] { return modifiedButterflyStep(shapes::icosahedron()); }},  // 5 and 6
                    Shape{"HeptagonalBipyramidOnce", [] { return modifiedButterflyStep(bipyramid(7)); }},  // 4, 6, 7
                    Shape{"PinchedTetrahedronFirst", [] { return tetrahedronPinchedToOctahedron(false); }},
                    Shape{"PinchedOctahedronFirst", [] { return tetrahedronPinchedToOctahedron(true); }},
                    Shape{"TwoCubes",
                          [] {
                              IndexedMesh m = shapes::cube();
                              shapes::append(m, shapes::cube(), Vec3f(4, 0, 0));
                              return m;
                          }}),
    [](const auto& info) { return info.param.name; });

TEST(ModifiedButterfly, PinchedVertexHasTheValenceOfEachFan)
{
    SubdivisionMesh mesh(tetrahedronPinchedToOctahedron(false));
    ASSERT_TRUE(isClosedEdgeManifold(mesh));
    // Seven edges meet at the shared vertex, yet each half-edge must count only its own fan: 3
    // here and 4 below.
    EXPECT_EQ(mesh.adjacency().valence({0, 0}), 3);                                 // tetrahedron face 0
    // The tetrahedron's four faces come first, so face 5 is the octahedron's face 1.
    EXPECT_EQ(mesh.adjacency().valence(halfEdgeFromVertexInFace(0, 5, mesh)), 4);  // octahedron face 1
}

TEST(ModifiedButterfly, TetrahedronPointsAreSevenTwelfthsOfTheEndsLessATwelfthOfTheOthers)
{
    const IndexedMesh in = shapes::tetrahedron();
    const IndexedMesh out = modifiedButterflyStep(in);
    for (std::size_t f = 0; f < in.faces.size(); ++f)
        for (int j = 0; j < 3; ++j) {
            const int a = in.faces[f][j], b = in.faces[f][(j + 1) % 3];
            Vec3f expected = Vec3f::Zero();
            // With valence 3, the stencil from one end weighs that end 3/4, the other end 5/12 and
            // the remaining two vertices -1/12. Averaging both directions gives (9/12 + 5/12) / 2
            // = 7/12 for the ends and leaves -1/12.
            for (int v = 0; v < 4; ++v)
                expected += in.vertices[std::size_t(v)] * (v == a || v == b ? 7.0f / 12 : -1.0f / 12);
            EXPECT_TRUE(out.vertices[std::size_t(edgeVertex(out, f, j))].isApprox(expected, 1e-6f));
        }
}

TEST(ModifiedButterfly, OctahedronPointBetweenTwoAxes)
{
    const IndexedMesh out = modifiedButterflyStep(shapes::octahedron());  // face 0 is (0, 2, 4)
    // With valence 4, one end gets 3/4, the other 3/8, and the vertex opposite that one -1/8. As
    // the opposite vertex is the negative, this adds up to 3/4 and 1/2 along the two axes, and
    // averaging both directions gives 0.625.
    EXPECT_TRUE(out.vertices[std::size_t(edgeVertex(out, 0, 0))].isApprox(Vec3f(0.625f, 0.625f, 0), 1e-6f));
}

struct PassCase {
    int count;
    std::size_t vertices, faces;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.count << " passes"; }

class PassCountTest : public testing::TestWithParam<PassCase> {};

TEST_P(PassCountTest, EachPassFeedsTheNext)
{
    const PassCase& c = GetParam();
    const IndexedMesh out = subdivideModifiedButterfly(shapes::tetrahedron(), c.count);
    EXPECT_EQ(out.vertices.size(), c.vertices);
    EXPECT_EQ(out.faces.size(), c.faces);
}

// A pass adds one vertex per edge and makes four faces of one: 4 + 6 = 10, 10 + 24 = 34, 34 + 96 =
// 130, 130 + 384 = 514. A count of zero or less gives an empty mesh, not a copy of the input.
INSTANTIATE_TEST_SUITE_P(Tetrahedron, PassCountTest,
                         testing::Values(PassCase{0, 0, 0}, PassCase{-2, 0, 0}, PassCase{1, 10, 16},
                                         PassCase{2, 34, 64}, PassCase{3, 130, 256}, PassCase{4, 514, 1024}));

TEST(ModifiedButterfly, TwoPassesAreTwoSteps)
{
    const IndexedMesh twice = modifiedButterflyStep(modifiedButterflyStep(shapes::icosahedron()));
    const IndexedMesh out = subdivideModifiedButterfly(shapes::icosahedron(), 2);
    // Exact again: the loop over passes may not merge, reorder or skip work compared with separate
    // steps.
    EXPECT_EQ(out.faces, twice.faces);
    EXPECT_EQ(out.vertices, twice.vertices);
}

// The apex of a pyramid over the unit n-gon at height 1, stencil along the edge to (1, 0, 0): every
// weight table gives 3/4 of the apex plus half of the first ring vertex's direction.
class ExtraordinaryStencilTest : public testing::TestWithParam<int> {};

TEST_P(ExtraordinaryStencilTest, UsesTheWeightsOfTheApexValence)
{
    SubdivisionMesh mesh(bipyramid(GetParam()));
    // Vertex 0 is the apex at (0, 0, 1) and vertex 2 the first of the ring, at (1, 0, 0).
    const HalfEdge h = findHalfEdge(0, 2, mesh);
    ASSERT_EQ(mesh.adjacency().valence(h), GetParam());
    // The ring lies in z = 0, so z is the apex's 3/4 alone. For valence 3 the ring gives x = 5/12
    // + 2 * (1/12 * 1/2) = 1/2.
    EXPECT_TRUE(butterflyExtraordinaryStencil(mesh, h).isApprox(Vec3f(0.5f, 0, 0.75f), 1e-6f))
        << butterflyExtraordinaryStencil(mesh, h).transpose();
}

INSTANTIATE_TEST_SUITE_P(Valences, ExtraordinaryStencilTest, testing::Values(3, 4, 5, 6, 7, 8, 12),
                         [](const auto& info) { return "Valence" + std::to_string(info.param); });

TEST(ButterflyStencils, GeneralWeightsUseTheSinglePrecisionConstants)
{
    // Valence 5 through the general formula, in the float arithmetic the stencil uses.
    SubdivisionMesh mesh(bipyramid(5));
    const HalfEdge h = findHalfEdge(0, 2, mesh);
    Vec3f expected = Vec3f::Zero();
    for (int i = 0; i < 5; ++i) {
        // For i = 0, along the edge itself, the weight is (0.25 + 1 + 0.5) / 5 = 0.35.
        const float w = (0.25f + std::cos(6.2831855f * float(i) / 5.0f) + 0.5f * std::cos(12.566371f * float(i) / 5.0f)) / 5.0f;
        // i = 0 .. 4 visits ring vertices 2, 6, 5, 4, 3. Walking the other way would pass
        // unnoticed on a symmetric ring, but the order of the sum would differ.
        const int ring = 2 + (5 - i) % 5;  // the walk goes the other way round the apex
        expected += w * mesh.vertices[std::size_t(ring)];
    }
    expected = mesh.vertices[0] * 3.0f * 0.25f + expected;
    // The tolerance is near the rounding step of a float, so other precision or summation order in
    // the stencil may already show.
    EXPECT_TRUE(butterflyExtraordinaryStencil(mesh, h).isApprox(expected, 1e-7f));
}

// A flat patch of the regular triangle grid round the edge (0,0) -> (1,0); vertex z values lift
// the wings or the four outer vertices.
IndexedMesh regularPatch(float wingZ, float outerZ)
{
    IndexedMesh m;
    // Rows of the grid y = -1 .. 2 with spacing 1; x shifts by half per row.
    const float h = std::sqrt(3.0f) / 2;
    for (int row = -2; row <= 2; ++row)
        for (int col = -3; col <= 3; ++col)
            m.vertices.push_back(Vec3f(float(col) + 0.5f * float(row), float(row) * h, 0));
    // Seven vertices per row, rows -2 .. 2 and columns -3 .. 3, so (0, 0) is 2 * 7 + 3 = 17 and
    // (0, 1) is 18.
    const auto at = [](int row, int col) { return (row + 2) * 7 + (col + 3); };
    for (int row = -2; row < 2; ++row)
        for (int col = -3; col < 3; ++col) {
            m.faces.push_back(Vec3i(at(row, col), at(row, col + 1), at(row + 1, col)));
            // At col = -3 the index for col - 1 would still be in range but name the last vertex
            // of the row before, giving a long false triangle.
            if (col > -3)
                m.faces.push_back(Vec3i(at(row, col), at(row + 1, col), at(row + 1, col - 1)));
        }
    // Edge A = (0, 0) -> B = (0, 1); wings (1, 0) and (-1, 1); outer (1, -1), (1, 1), (-1, 0), (-1, 2).
    m.vertices[std::size_t(at(1, 0))].z() = wingZ;
    m.vertices[std::size_t(at(-1, 1))].z() = wingZ;
    for (const auto& [row, col] : {std::pair(1, -1), std::pair(1, 1), std::pair(-1, 0), std::pair(-1, 2)})
        m.vertices[std::size_t(at(row, col))].z() = outerZ;
    return m;
}

TEST(ButterflyStencils, RegularWeightsAreHalfEighthAndMinusSixteenth)
{
    // Two wings at 1/8 and four outer vertices at -1/16 give z = wing / 4 - outer / 4. For (2, 4)
    // that is 0.5 - 1 = -0.5. Raising each group separately first shows which weight is wrong.
    for (const auto& [wing, outer, z] : {std::tuple(0.0f, 0.0f, 0.0f), std::tuple(1.0f, 0.0f, 0.25f),
                                         std::tuple(0.0f, 1.0f, -0.25f), std::tuple(2.0f, 4.0f, -0.5f)}) {
        SubdivisionMesh mesh(regularPatch(wing, outer));
        const HalfEdge h = findHalfEdge(17, 18, mesh);  // (0, 0) -> (0, 1)
        ASSERT_FALSE(h.isNone());
        // The regular stencil presumes six edges at both ends; a patch that is too small would
        // make the expected point meaningless.
        ASSERT_EQ(mesh.adjacency().valence(h), 6);
        ASSERT_EQ(mesh.adjacency().valence(mesh.adjacency().next(h)), 6);
        const Vec3f p = butterflyRegularStencil(mesh, h);
        EXPECT_TRUE(p.isApprox(Vec3f(0.5f, 0, z), 1e-6f)) << p.transpose();
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes the butterfly is not built for: it must end, stay in its tables and give a valid mesh.

class OddMeshTest : public testing::TestWithParam<Shape> {};

TEST_P(OddMeshTest, GivesAValidFiniteMesh)
{
    const IndexedMesh in = GetParam().make();
    const IndexedMesh out = subdivideModifiedButterfly(in, 3);
    // Three passes make 4 * 4 * 4 = 64 faces of each input face, whatever the edges look like; a
    // mesh without faces stays at zero.
    EXPECT_EQ(out.faces.size(), 64 * in.faces.size());
    for (const Vec3i& f : out.faces)
        for (int c = 0; c < 3; ++c) {
            ASSERT_GE(f[c], 0);
            ASSERT_LT(std::size_t(f[c]), out.vertices.size());
        }
    for (const Vec3f& v : out.vertices)
        EXPECT_TRUE(v.allFinite());
    const IndexedMesh once = modifiedButterflyStep(in);
    for (std::size_t v = 0; v < in.vertices.size(); ++v)
        EXPECT_EQ(once.vertices[v], in.vertices[v]);
    // An edge may fail to be shared in these meshes, so the bound is three new vertices per face
    // instead of one per edge.
    EXPECT_LE(once.vertices.size(), in.vertices.size() + 3 * in.faces.size());
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, OddMeshTest,
    testing::Values(Shape{"Disc", [] { return shapes::disc(7); }},
                    Shape{"OpenOctahedron", [] { return shapes::withoutFace(shapes::octahedron(), 2); }},
                    Shape{"SingleTriangle",
                          [] {
                              IndexedMesh m = shapes::disc(3);
                              // The vertex list is not trimmed with the faces, so the pass has to
                              // carry along vertices that no remaining face uses.
                              m.faces.resize(1);
                              return m;
                          }},
                    Shape{"FinOnAnEdge", shapes::finnedTetrahedron}, Shape{"Bowtie", shapes::bowtie},
                    Shape{"EveryFaceTwice",
                          [] {
                              IndexedMesh m = shapes::octahedron();
                              // Copied first, because inserting a vector's own range into itself
                              // is not allowed: growth would invalidate the source iterators.
                              const std::vector<Vec3i> faces = m.faces;
                              m.faces.insert(m.faces.end(), faces.begin(), faces.end());
                              return m;
                          }},
                    Shape{"RepeatedCorner",
                          [] {
                              IndexedMesh m = shapes::tetrahedron();
                              // Its first edge runs from vertex 0 to itself.
                              m.faces.push_back(Vec3i(0, 0, 1));
                              return m;
                          }},
                    Shape{"NoFaces", [] { return IndexedMesh{{}, {Vec3f(1, 2, 3)}}; }}),
    [](const auto& info) { return info.param.name; });

TEST(ModifiedButterfly, BorderEdgesGetTheirMidpoints)
{
    const IndexedMesh in = shapes::disc(6);
    const IndexedMesh out = modifiedButterflyStep(in);
    for (std::size_t f = 0; f < in.faces.size(); ++f) {
        const Vec3f a = in.vertices[std::size_t(in.faces[f][1])], b = in.vertices[std::size_t(in.faces[f][2])];
        // Edge 1, from corner 1 to corner 2, is the rim edge of a disc face. It has no face on the
        // other side, so the point is the plain midpoint, compared exactly.
        EXPECT_EQ(out.vertices[std::size_t(edgeVertex(out, f, 1))], (a + b) * 0.5f);
    }
}

TEST(ModifiedButterfly, RefusesAFaceWithAVertexOutsideTheList)
{
    IndexedMesh in = shapes::tetrahedron();
    // The tetrahedron's indices are 0 .. 3.
    in.faces[1][2] = 17;
    EXPECT_THROW(modifiedButterflyStep(in), std::out_of_range);
    SubdivisionMesh mesh(shapes::tetrahedron());
    EXPECT_THROW(butterflyRegularStencil(mesh, HalfEdge::none()), std::out_of_range);
    // Face 4 is one past the last face. The stencils can be called directly, so they have to check
    // the half-edge themselves.
    EXPECT_THROW(butterflyExtraordinaryStencil(mesh, HalfEdge(4, 0)), std::out_of_range);
}

}  // namespace
