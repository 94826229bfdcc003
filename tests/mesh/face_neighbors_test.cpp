/*
 * Checks the table that names the faces across a face's edges: entry j belongs to the edge from
 * corner j to the next corner, and -1 means no link. Hand-written meshes pin the pairing rules,
 * including edges shared by three faces and a repeated corner, for both the serial and the
 * parallel builder. Random and larger meshes then hold the parallel result to the serial one,
 * while a separate test pins the index from vertices to faces.
 */
#include "mesh/face_neighbors.h"

#include "support/shapes.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

namespace {

// The positions can all be zero because the links follow from the vertex indices alone.
// vertexCount must be above the highest index used in faces.
IndexedMesh meshOf(std::vector<Vec3i> faces, int vertexCount)
{
    IndexedMesh m;
    m.faces = std::move(faces);
    m.vertices.assign(std::size_t(vertexCount), Vec3f::Zero());
    return m;
}

struct NeighborCase {
    const char* name;
    std::vector<Vec3i> faces;
    int vertexCount;
    // Links need not be mutual: in two_forward_one_back, faces 0 and 1 both point at face 2, which
    // has room for one answer on that edge and names face 1.
    std::vector<Vec3i> expected;
};

void PrintTo(const NeighborCase& c, std::ostream* os) { *os << c.name; }

class NeighborTable : public testing::TestWithParam<NeighborCase> {};

TEST_P(NeighborTable, SerialAndParallelGiveTheExpectedTable)
{
    const NeighborCase& c = GetParam();
    const IndexedMesh mesh = meshOf(c.faces, c.vertexCount);
    EXPECT_EQ(its_find_neighbors(mesh), c.expected);
    EXPECT_EQ(its_find_neighbors_parallel(mesh), c.expected);
}

// Edge u -> w is 1 -> 2 below; a, b, c are faces 0, 1, 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeighborTable,
    testing::Values(
        NeighborCase{"empty", {}, 0, {}},
        NeighborCase{"opposite_pair", {Vec3i(0, 1, 2), Vec3i(2, 1, 3)}, 4, {Vec3i(-1, 1, -1), Vec3i(0, -1, -1)}},
        NeighborCase{"same_direction", {Vec3i(0, 1, 2), Vec3i(1, 2, 3)}, 4, {Vec3i(-1, -1, -1), Vec3i(-1, -1, -1)}},
        NeighborCase{"one_forward_two_back",
                     {Vec3i(0, 1, 2), Vec3i(2, 1, 3), Vec3i(2, 1, 4)}, 5,
                     {Vec3i(-1, 1, -1), Vec3i(0, -1, -1), Vec3i(-1, -1, -1)}},
        NeighborCase{"two_forward_one_back",
                     {Vec3i(0, 1, 2), Vec3i(3, 1, 2), Vec3i(2, 1, 4)}, 5,
                     {Vec3i(-1, 2, -1), Vec3i(-1, 2, -1), Vec3i(1, -1, -1)}},
        // Face 1 uses vertex 2 twice; its first corner holding 2 (corner 0) is the one tested.
        NeighborCase{"repeated_corner", {Vec3i(0, 1, 2), Vec3i(2, 1, 2)}, 3, {Vec3i(-1, 1, -1), Vec3i(0, -1, -1)}}),
    [](const testing::TestParamInfo<NeighborCase>& info) { return std::string(info.param.name); });

TEST(IncidentFacesIndex, RowsListFacesInAscendingOrderOncePerCorner)
{
    const IndexedMesh mesh = meshOf({Vec3i(0, 1, 2), Vec3i(2, 1, 2), Vec3i(3, 0, 2)}, 5);
    const IncidentFacesIndex index(mesh);
    // Vertex v owns faceIds from offsets[v] up to, but not including, offsets[v + 1]. Vertex 2 has
    // entries 4 to 7, which are 0, 1, 1, 2, since face 1 holds it twice; the closing 9, 9 gives
    // the unused vertex 4 an empty row.
    EXPECT_EQ(index.offsets, (std::vector<std::uint64_t>{0, 2, 4, 8, 9, 9}));
    EXPECT_EQ(index.faceIds, (std::vector<std::uint64_t>{0, 2, 0, 1, 0, 1, 1, 2, 2}));
}

TEST(FaceNeighbors, ClosedTetrahedronIsFullyAndSymmetricallyLinked)
{
    const IndexedMesh mesh = shapes::tetrahedron();
    const FaceNeighborTable table = its_find_neighbors(mesh);
    for (std::size_t f = 0; f < table.size(); ++f)
        for (int j = 0; j < 3; ++j) {
            const int n = table[f][j];
            // Stops the test before a -1 is cast to an enormous table index below.
            ASSERT_GE(n, 0);
            const Vec3i back = table[std::size_t(n)];
            EXPECT_TRUE(back[0] == int(f) || back[1] == int(f) || back[2] == int(f));
        }
}

// Random meshes with many shared and non-manifold edges: a few vertices, many faces.
IndexedMesh randomMesh(std::mt19937& rng, int vertexCount, int faceCount)
{
    // Both ends are inclusive, hence the - 1. Picks may repeat, so faces with the same vertex
    // twice turn up as well.
    std::uniform_int_distribution<int> pick(0, vertexCount - 1);
    std::vector<Vec3i> faces;
    for (int i = 0; i < faceCount; ++i)
        faces.push_back(Vec3i(pick(rng), pick(rng), pick(rng)));
    return meshOf(std::move(faces), vertexCount);
}

TEST(FaceNeighbors, ParallelEqualsSerialWhateverTheThreadCount)
{
    std::mt19937 rng(12345);
    std::vector<IndexedMesh> meshes;
    for (int vertexCount : {4, 12, 60, 1000})
        meshes.push_back(randomMesh(rng, vertexCount, 3000));
    IndexedMesh spheres = shapes::icosahedron();
    for (int k = 0; k < 50; ++k)
        shapes::append(spheres, shapes::icosahedron(), Vec3f(float(k), 0, 0));
    meshes.push_back(spheres);

    // 0 leaves TBB at its default. The limit is destroyed at the end of each round, so the cap of
    // 1 does not hold back the later rounds.
    for (int threads : {1, 2, 0}) {
        std::unique_ptr<tbb::global_control> limit;
        if (threads > 0)
            limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
        for (const IndexedMesh& mesh : meshes)
            EXPECT_EQ(its_find_neighbors_parallel(mesh), its_find_neighbors(mesh)) << threads << " threads";
    }
}

}  // namespace
