/*
 * Runs the closed-manifold check over small meshes, sound or broken in a known way, and compares
 * the defect, face and vertex it reports with those written in a table. Helpers that change a mesh
 * take it by value and return the changed copy, so they can be nested inside one table entry. The
 * table feeds a parameterized test; the plain tests after it cover the description texts and
 * pinches at each corner of the cube.
 */
#include "subdivision/mesh_check.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <ostream>
#include <string>

namespace {

// Holds a callable rather than a mesh, so each mesh is built inside its own test. `vertex`
// defaults to 0, which is also what the test expects for defects that belong to a face or an edge.
struct CheckCase {
    std::string name;
    std::function<IndexedMesh()> make;
    MeshDefect defect;
    std::size_t face;
    std::size_t vertex = 0;
};

// GoogleTest finds this by overload and prints the case's name; without it a failing case would be
// shown as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class MeshCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(MeshCheckTest, NamesTheFirstDefectAndItsFace)
{
    const CheckCase& c = GetParam();
    const IndexedMesh mesh = c.make();
    const MeshCheck check = checkClosedManifold(mesh);
    EXPECT_EQ(check.defect, c.defect);
    EXPECT_EQ(check.face, c.face);
    EXPECT_EQ(check.vertex, c.vertex);
    EXPECT_EQ(isClosedManifold(mesh), c.defect == MeshDefect::None);
    EXPECT_STRNE(describeMeshDefect(check.defect), "");
}

IndexedMesh twoCubes()
{
    IndexedMesh m = shapes::cube();
    shapes::append(m, shapes::cube(), Vec3f(5, 0, 0));
    return m;
}

IndexedMesh withFace(IndexedMesh m, const Vec3i& face)
{
    m.faces.push_back(face);
    return m;
}

// Swapping two corners reverses the winding, so the face runs along its three edges in the same
// direction as its neighbours do.
IndexedMesh flipped(IndexedMesh m, std::size_t f)
{
    std::swap(m.faces[f][1], m.faces[f][2]);
    return m;
}

IndexedMesh withCorner(IndexedMesh m, std::size_t f, int c, int v)
{
    m.faces[f][c] = v;
    return m;
}

IndexedMesh twoTetrahedraOnOneEdge()
{
    IndexedMesh m = shapes::tetrahedron();
    m.vertices.push_back(Vec3f(3, 3, 1));
    m.vertices.push_back(Vec3f(3, 1, 3));
    // Corners 0 and 1 map to themselves and 2 and 3 to the new vertices 4 and 5, so edge 0-1 ends
    // up with two faces from each tetrahedron, four in all.
    const int map[4] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
        // Taken by value, because the push_back below may move the array that a reference would
        // point into.
        const Vec3i f = m.faces[std::size_t(i)];
        m.faces.push_back(Vec3i(map[f[0]], map[f[1]], map[f[2]]));
    }
    return m;
}

// A second closed part that touches the first only at vertex `at`.
IndexedMesh withPillowAt(IndexedMesh m, int at)
{
    const int a = int(m.vertices.size());
    m.vertices.push_back(m.vertices[std::size_t(at)] + Vec3f(1, 0.5f, 0));
    m.vertices.push_back(m.vertices[std::size_t(at)] + Vec3f(0.5f, 1, 0));
    // The same three corners wound both ways: each edge is used once in each direction, so the
    // part is closed by its edges and the fault shows up at its vertices.
    m.faces.push_back(Vec3i(at, a, a + 1));
    m.faces.push_back(Vec3i(at, a + 1, a));
    return m;
}

IndexedMesh cubeAndPillow()
{
    IndexedMesh m = shapes::cube();
    shapes::append(m, shapes::pillow(), Vec3f(5, 0, 0));
    return m;
}

// A cube and a tetrahedron sharing cube vertex 7, the tetrahedron's vertex 0.
IndexedMesh cubeTouchingTetrahedron()
{
    IndexedMesh m = shapes::cube();
    const IndexedMesh t = shapes::tetrahedron();
    const int map[4] = {7, 8, 9, 10};
    for (int i = 1; i < 4; ++i)
        m.vertices.push_back(m.vertices[7] + Vec3f(1, 1, 1) - t.vertices[std::size_t(i)]);
    // The new points are the tetrahedron's mirrored through a point, which turns its faces inside
    // out; swapping the last two corners of each restores the winding.
    for (const Vec3i& f : t.faces)
        m.faces.push_back(Vec3i(map[f[0]], map[f[2]], map[f[1]]));
    return m;
}

IndexedMesh doubled(IndexedMesh m)
{
    // Every face twice: each edge is used by four faces, two each way.
    const std::vector<Vec3i> faces = m.faces;
    // The separate copy matters: a vector must not be given its own range to insert.
    m.faces.insert(m.faces.end(), faces.begin(), faces.end());
    return m;
}

// Where several faces are concerned, the first one is expected. The flipped face 3 of the
// octahedron shows up at face 0, not at 3. The bowtie without face 7 keeps faces 4 to 6 of its
// second tetrahedron, all with an open edge, hence 4. The separate pillow starts after the cube's
// 12 faces and 8 vertices, hence face 12 and vertex 8. The names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Meshes, MeshCheckTest,
    testing::Values(
        CheckCase{"Tetrahedron", shapes::tetrahedron, MeshDefect::None, 0},
        CheckCase{"Icosahedron", shapes::icosahedron, MeshDefect::None, 0},
        CheckCase{"TwoCubes", twoCubes, MeshDefect::None, 0},
        CheckCase{"BowtieIsPinchedAtItsSharedVertex", shapes::bowtie, MeshDefect::PinchedVertex, 0, 0},
        CheckCase{"ConesTouchingAtTheirTips", [] { return shapes::touchingCones(); }, MeshDefect::PinchedVertex, 8, 9},
        CheckCase{"CubeTouchingATetrahedronAtACorner", cubeTouchingTetrahedron, MeshDefect::PinchedVertex, 2, 7},
        CheckCase{"Pillow", shapes::pillow, MeshDefect::FacesOnSameVertices, 0, 0},
        CheckCase{"CubeAndASeparatePillow", cubeAndPillow, MeshDefect::FacesOnSameVertices, 12, 8},
        CheckCase{"PillowOnACubeCornerPinchesIt", [] { return withPillowAt(shapes::cube(), 5); },
                  MeshDefect::PinchedVertex, 2, 5},
        CheckCase{"OpenEdgeComesBeforeAPinch", [] { return shapes::withoutFace(shapes::bowtie(), 7); },
                  MeshDefect::OpenEdge, 4},
        CheckCase{"NoFaces", [] { return IndexedMesh{}; }, MeshDefect::None, 0},
        CheckCase{"Disc", [] { return shapes::disc(); }, MeshDefect::OpenEdge, 0},
        CheckCase{"OneFaceMissing", [] { return shapes::withoutFace(shapes::octahedron(), 5); },
                  MeshDefect::OpenEdge, 1},
        CheckCase{"FinIsOpenAlongItsFreeEdges", shapes::finnedTetrahedron, MeshDefect::OpenEdge, 4},
        CheckCase{"TwoTetrahedraOnOneEdge", twoTetrahedraOnOneEdge, MeshDefect::NonManifoldEdge, 0},
        CheckCase{"EveryFaceTwice", [] { return doubled(shapes::tetrahedron()); }, MeshDefect::NonManifoldEdge, 0},
        CheckCase{"FlippedFace", [] { return flipped(shapes::octahedron(), 3); },
                  MeshDefect::InconsistentOrientation, 0},
        CheckCase{"RepeatedCorner", [] { return withFace(shapes::tetrahedron(), Vec3i(2, 1, 2)); },
                  MeshDefect::RepeatedCorner, 4},
        CheckCase{"VertexPastTheEnd", [] { return withCorner(shapes::tetrahedron(), 2, 1, 4); },
                  MeshDefect::VertexIndexOutOfRange, 2},
        CheckCase{"NegativeVertex", [] { return withCorner(shapes::cube(), 7, 0, -1); },
                  MeshDefect::VertexIndexOutOfRange, 7},
        CheckCase{"BadIndexBeforeRepeatedCorner",
                  [] { return withCorner(withFace(shapes::tetrahedron(), Vec3i(0, 0, 1)), 3, 2, 9); },
                  MeshDefect::VertexIndexOutOfRange, 3}),
    [](const auto& info) { return info.param.name; });

TEST(MeshCheck, EveryDefectHasItsOwnDescription)
{
    const MeshDefect all[] = {MeshDefect::None, MeshDefect::VertexIndexOutOfRange, MeshDefect::RepeatedCorner,
                              MeshDefect::OpenEdge, MeshDefect::NonManifoldEdge,
                              MeshDefect::InconsistentOrientation, MeshDefect::PinchedVertex,
                              MeshDefect::FacesOnSameVertices};
    // The set drops equal texts, so the sizes match when no two defects share one. `all` is
    // written by hand: a new defect is covered here once it is added to it.
    std::set<std::string> texts;
    for (MeshDefect d : all)
        texts.insert(describeMeshDefect(d));
    EXPECT_EQ(texts.size(), std::size(all));
}

TEST(MeshCheck, VertexDefectsSayTheMeshIsNotManifoldAtAVertexAndNameIt)
{
    for (const MeshDefect d : {MeshDefect::PinchedVertex, MeshDefect::FacesOnSameVertices}) {
        EXPECT_TRUE(isVertexDefect(d));
        const std::string text = describeMeshCheck(MeshCheck{d, 3, 70});
        // Searching backwards from position 0 can match at the very start alone, so this tests for
        // a prefix.
        EXPECT_EQ(text.rfind("The mesh is not manifold at a vertex", 0), 0u) << text;
        EXPECT_NE(text.find(" First found at vertex 70."), std::string::npos) << text;
    }
    EXPECT_FALSE(isVertexDefect(MeshDefect::NonManifoldEdge));
    EXPECT_EQ(describeMeshCheck(MeshCheck{MeshDefect::OpenEdge, 3, 0}),
              std::string(describeMeshDefect(MeshDefect::OpenEdge)) + " First found at face 3.");
}

// Closed manifold meshes pass however many faces meet at a vertex; a second part touching a cube
// at any one corner is found there.
TEST(MeshCheck, APinchIsFoundAtWhicheverCornerItIs)
{
    for (const IndexedMesh& closed : {shapes::torus(6, 5), shapes::prism(7, 2), shapes::pyramid(shapes::regularPolygon(12), 1)})
        EXPECT_TRUE(isClosedManifold(closed));
    for (int corner = 0; corner < 8; ++corner) {
        const MeshCheck check = checkClosedManifold(withPillowAt(shapes::cube(), corner));
        EXPECT_EQ(check.defect, MeshDefect::PinchedVertex) << corner;
        EXPECT_EQ(check.vertex, std::size_t(corner));
    }
}

}  // namespace
