/*
 * Checks how a MeshModel keeps its triangles, its cached stats and its repair counters in step.
 * Construction and assign() fill the stats from the geometry, while flipFaces() and the rotations
 * adjust or keep what is cached. Several tests therefore write a deliberately false value into
 * stats first: whether it survives shows if the code recomputed it. The its_ functions are tested
 * directly on plain meshes and points.
 */
#include "mesh/mesh_model.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MeshModel, DefaultModelHasNothingComputed)
{
    const MeshModel model;
    EXPECT_TRUE(model.faces.empty());
    EXPECT_EQ(model.stats.facetCount, 0u);
    // -1 marks a volume that has not been computed yet; volume() relies on that mark.
    EXPECT_EQ(model.stats.volume, -1.0f);
    EXPECT_EQ(model.repairs.facetsReversed, 0);
}

struct StatsCase {
    const char* name;
    IndexedMesh mesh;
    float volume;
    int parts;
    int openEdges;
};

IndexedMesh twoTetrahedra()
{
    IndexedMesh m = shapes::tetrahedron();
    // The shift of 5 along x keeps the two solids apart, so they count as two parts.
    shapes::append(m, shapes::tetrahedron(), Vec3f(5, 0, 0));
    return m;
}

IndexedMesh singleTriangle()
{
    IndexedMesh m;
    // The triangle lies in the plane z = 3, away from the origin. Summing tetrahedra from the
    // origin would give 6 * 3 / 3 = 6, so the expected volume of 0 also checks the choice of
    // reference point.
    m.vertices = {Vec3f(1, 2, 3), Vec3f(4, 2, 3), Vec3f(1, 6, 3)};
    m.faces = {Vec3i(0, 1, 2)};
    return m;
}

void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class Stats : public testing::TestWithParam<StatsCase> {};

TEST_P(Stats, VolumePartsAndOpenEdges)
{
    const StatsCase& c = GetParam();
    const MeshModel model(c.mesh);
    EXPECT_EQ(model.stats.facetCount, c.mesh.faces.size());
    EXPECT_NEAR(model.stats.volume, c.volume, 1e-5);
    EXPECT_EQ(model.stats.numberOfParts, c.parts);
    EXPECT_EQ(model.stats.openEdges, c.openEdges);
}

// An empty mesh counts as computed and has volume 0, unlike the -1 of a default model. The lone
// triangle has three open edges because no neighbour shares them.
INSTANTIATE_TEST_SUITE_P(Cases, Stats,
                         testing::Values(StatsCase{"empty", {}, 0, 0, 0},
                                         StatsCase{"cube", shapes::cube(2), 8, 1, 0},
                                         StatsCase{"two_tetrahedra", twoTetrahedra(), 2 * 8.0f / 3.0f, 2, 0},
                                         StatsCase{"single_triangle", singleTriangle(), 0, 1, 3}),
                         [](const testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.name); });

TEST(MeshModel, BoundsOfTheCube)
{
    IndexedMesh cube = shapes::cube(2);
    // One corner moves outwards so that min differs per axis: size becomes 2 - (-1) = 3 and 2 -
    // (-0.5) = 2.5.
    cube.vertices[0] = Vec3f(-1, -0.5f, 0);
    const MeshModel model(cube);
    EXPECT_EQ(model.stats.min, (std::array<float, 3>{-1, -0.5f, 0}));
    EXPECT_EQ(model.stats.max, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(model.stats.size, (std::array<float, 3>{3, 2.5f, 2}));
}

TEST(MeshModel, MovingConstructionTakesTheMeshAndKeepsTheCounters)
{
    IndexedMesh cube = shapes::cube(2);
    RepairCounts counts;
    counts.edgesFixed = 3;
    const MeshModel model(std::move(cube), counts);
    // Empty vectors show that the constructor took over the storage instead of copying it.
    EXPECT_TRUE(cube.faces.empty());
    EXPECT_TRUE(cube.vertices.empty());
    EXPECT_EQ(model.faces.size(), 12u);
    EXPECT_EQ(model.repairs.edgesFixed, 3);
    EXPECT_NEAR(model.stats.volume, 8, 1e-5);
}

TEST(MeshModel, DegenerateTriangleHasZeroNormalAndNoVolume)
{
    const Vec3f a(1, 1, 1), b(2, 3, 4);
    // Two equal corners give a zero cross product; dividing it by its own length would yield NaN.
    EXPECT_EQ(its_face_unit_normal(a, b, b), Vec3f::Zero());
    IndexedMesh m = shapes::cube(2);
    const float closed = its_signed_volume(m);
    m.faces.push_back(Vec3i(1, 5, 5));
    EXPECT_EQ(its_signed_volume(m), closed);
}

TEST(MeshModel, UnitNormalsFollowTheWinding)
{
    const std::vector<Vec3f> normals = its_face_unit_normals(shapes::cube(2));
    ASSERT_EQ(normals.size(), 12u);
    EXPECT_EQ(normals[0], Vec3f(0, 0, -1));  // bottom face, seen from outside
    EXPECT_EQ(normals[2], Vec3f(0, 0, 1));
}

TEST(MeshModel, VolumeIsComputedOnlyWhenMissing)
{
    MeshModel model(shapes::cube(2));
    model.stats.volume = -1;
    EXPECT_NEAR(model.volume(), 8, 1e-5);
    EXPECT_NEAR(model.stats.volume, 8, 1e-5);
    // A wrong but non-negative volume must be returned as it is, which proves that the cache is
    // used.
    model.stats.volume = 3;
    EXPECT_EQ(model.volume(), 3);
}

TEST(MeshModel, FlipFacesReversesTrianglesAndVolume)
{
    MeshModel model(singleTriangle());
    // The flat triangle's real volume is 0, so -5 can only come from negating the cached value.
    model.stats.volume = 5;
    model.flipFaces();
    EXPECT_EQ(model.faces[0], Vec3i(0, 2, 1));
    EXPECT_EQ(model.stats.volume, -5);
}

TEST(MeshModel, RotationByZeroOrUnknownAxisChangesNothing)
{
    for (const auto& [radians, axis] : {std::pair{0.0f, X}, std::pair{1.0f, Axis(3)}}) {
        MeshModel model(shapes::cube(2));
        // False bounds: recomputing them would bring back 2, so 9 surviving shows that rotate()
        // returned early.
        model.stats.max = {9, 9, 9};
        const auto before = model.vertices;
        model.rotate(radians, axis);
        EXPECT_EQ(model.vertices, before);
        EXPECT_EQ(model.stats.max, (std::array<float, 3>{9, 9, 9}));
    }
}

TEST(MeshModel, QuarterTurnAboutXUpdatesBoundsButNotVolume)
{
    IndexedMesh m = singleTriangle();
    m.vertices[0] = Vec3f(1, 2, 3);
    MeshModel model(m);
    model.stats.volume = 7;
    // Minus a quarter turn, in radians, takes (y, z) to (z, -y), so (1, 2, 3) becomes (1, 3, -2).
    model.rotate(-1.5707964f, X);
    EXPECT_NEAR(model.vertices[0].x(), 1, 1e-6);
    EXPECT_NEAR(model.vertices[0].y(), 3, 1e-6);
    EXPECT_NEAR(model.vertices[0].z(), -2, 1e-6);
    // The lowest point comes from (1, 6, 3), which turns into (1, 3, -6).
    EXPECT_NEAR(model.stats.min[2], -6, 1e-6);
    EXPECT_NEAR(model.stats.max[2], -2, 1e-6);
    EXPECT_EQ(model.stats.volume, 7);
}

TEST(MeshModel, SingleAxisRotations)
{
    struct Turn {
        void (MeshModel::*rotate)(float);
        Vec3f expected;
    };
    // These methods take degrees, whereas rotate() takes radians. A positive angle turns
    // counterclockwise: about z, (1, 2) becomes (-2, 1).
    for (const Turn& t : {Turn{&MeshModel::rotate_about_x, Vec3f(1, -3, 2)}, Turn{&MeshModel::rotate_about_y, Vec3f(3, 2, -1)},
                          Turn{&MeshModel::rotate_about_z, Vec3f(-2, 1, 3)}}) {
        MeshModel model;
        model.vertices = {Vec3f(1, 2, 3)};
        (model.*t.rotate)(90);
        EXPECT_TRUE(model.vertices[0].isApprox(t.expected, 1e-6f)) << model.vertices[0].transpose();
    }
}

TEST(MeshModel, AssignReplacesEverythingAndClearsRepairs)
{
    MeshModel model(shapes::cube(2));
    // Counters from the earlier mesh must not carry over to the new one.
    model.repairs.facetsReversed = 4;
    model.repairs.backwardsEdges = 2;
    model.assign(shapes::tetrahedron());
    EXPECT_EQ(model.faces.size(), 4u);
    EXPECT_EQ(model.repairs.facetsReversed, 0);
    EXPECT_EQ(model.repairs.backwardsEdges, 0);
    EXPECT_EQ(model.stats.facetCount, 4u);
    EXPECT_EQ(model.stats.openEdges, 0);
}

}  // namespace
