#include "subdivision/mesh_check.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <ostream>
#include <string>

namespace {

struct CheckCase {
    std::string name;
    std::function<IndexedMesh()> make;
    MeshDefect defect;
    std::size_t face;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class MeshCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(MeshCheckTest, NamesTheFirstDefectAndItsFace)
{
    const CheckCase& c = GetParam();
    const IndexedMesh mesh = c.make();
    const MeshCheck check = checkClosedManifold(mesh);
    EXPECT_EQ(check.defect, c.defect);
    EXPECT_EQ(check.face, c.face);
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
    const int map[4] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
        const Vec3i f = m.faces[std::size_t(i)];
        m.faces.push_back(Vec3i(map[f[0]], map[f[1]], map[f[2]]));
    }
    return m;
}

IndexedMesh doubled(IndexedMesh m)
{
    // Every face twice: each edge is used by four faces, two each way.
    const std::vector<Vec3i> faces = m.faces;
    m.faces.insert(m.faces.end(), faces.begin(), faces.end());
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, MeshCheckTest,
    testing::Values(
        CheckCase{"Tetrahedron", shapes::tetrahedron, MeshDefect::None, 0},
        CheckCase{"Icosahedron", shapes::icosahedron, MeshDefect::None, 0},
        CheckCase{"TwoCubes", twoCubes, MeshDefect::None, 0},
        CheckCase{"BowtieVertexIsEdgeManifold", shapes::bowtie, MeshDefect::None, 0},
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
                              MeshDefect::InconsistentOrientation};
    std::set<std::string> texts;
    for (MeshDefect d : all)
        texts.insert(describeMeshDefect(d));
    EXPECT_EQ(texts.size(), std::size(all));
}

}  // namespace
