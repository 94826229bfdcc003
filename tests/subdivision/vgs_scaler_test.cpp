/*
 * Checks on small built meshes which vertices receive a VGS matrix and how positions move when the
 * matrices are applied. The helper assign() lets a VgsScaler spread each transform from its seed
 * face and leave the matrices in mesh.vertexTransforms, which outlive the scaler.
 * applyVgsTransforms(false) then scales the positions and applyVgsTransforms(true) applies the
 * inverses. The assignment has to come first, since applying with no entries leaves the mesh as it
 * was.
 */
#include "subdivision/vgs_scaler.h"

#include "subdivision/subdivision_mesh.h"
#include "subdivision/vgs_shapes.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

namespace {

Matrix3f scalingAlong(const Vec3f& direction, float d)
{
    const Vec3f n = direction.normalized();
    return Matrix3f::Identity() + (d - 1) * n * n.transpose();
}

void assign(SubdivisionMesh& mesh, std::vector<VgsTransform> transforms)
{
    VgsScaler scaler(&mesh, std::move(transforms));
    scaler.assignTransforms();
}

TEST(VgsScaler, WithoutTransformsNothingChanges)
{
    SubdivisionMesh mesh(shapes::cube());
    const std::vector<Vec3f> before = mesh.vertices;
    assign(mesh, {});
    EXPECT_TRUE(mesh.vertexTransforms.empty());
    mesh.applyVgsTransforms(false);
    mesh.applyVgsTransforms(true);
    EXPECT_EQ(mesh.vertices, before);
}

TEST(VgsScaler, HalvingAlongZAndBack)
{
    SubdivisionMesh mesh(shapes::cube(2.0f));
    const std::vector<Vec3f> before = mesh.vertices;
    // Seed face 3 has no special role: the fill reaches the whole cube from it.
    assign(mesh, {VgsTransform{3, scalingAlong(Vec3f(0, 0, 1), 0.5f)}});
    ASSERT_EQ(mesh.vertexTransforms.size(), 8u) << "an uncut closed mesh is one region";

    mesh.applyVgsTransforms(false);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(mesh.vertices[i], Vec3f(before[i].x(), before[i].y(), before[i].z() * 0.5f)) << i;
    mesh.applyVgsTransforms(true);
    // Exact comparison works because 0.5 and its inverse 2 are powers of two, so no coordinate is
    // rounded on the way.
    EXPECT_EQ(mesh.vertices, before);
    EXPECT_EQ(mesh.vertexTransforms.size(), 8u) << "the entries stay";

    // An inverse without a forward step before it is still applied, as nothing records which state
    // the positions are in: z = 2 becomes 4. Callers must pair the calls themselves.
    mesh.applyVgsTransforms(true);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(mesh.vertices[i], Vec3f(before[i].x(), before[i].y(), before[i].z() * 2)) << i;
}

TEST(VgsScaler, ForwardThenInverseRestoresAnOddDirection)
{
    SubdivisionMesh mesh(shapes::icosahedron());
    const std::vector<Vec3f> before = mesh.vertices;
    // The inverse stretches by 20 along (1, 2, 3), which enlarges the rounding of the forward
    // step, so the result is compared with a tolerance.
    assign(mesh, {VgsTransform{0, scalingAlong(Vec3f(1, 2, 3), 0.05f)}});
    mesh.applyVgsTransforms(false);
    EXPECT_NE(mesh.vertices, before);
    mesh.applyVgsTransforms(true);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_LT((mesh.vertices[i] - before[i]).norm(), 1e-5f) << i;
}

TEST(VgsScaler, BothPositionBuffersChangeWhenTheAlternateIsFilled)
{
    SubdivisionMesh mesh(shapes::cube(2.0f));
    for (const Vec3f& v : mesh.vertices)
        mesh.alternatePositions.push_back(v + Vec3f(0, 0, 4));
    const std::vector<Vec3f> alternate = mesh.alternatePositions;
    // Vertex 7 is the corner (2, 2, 2) and its alternate is (2, 2, 6); halving z gives 1 and 3.
    // The matrix is passed directly, so no entry in vertexTransforms is needed.
    mesh.transformVertex(7, scalingAlong(Vec3f(0, 0, 1), 0.5f), false);
    EXPECT_EQ(mesh.vertices[7], Vec3f(2, 2, 1));
    EXPECT_EQ(mesh.alternatePositions[7], Vec3f(2, 2, 3));
    mesh.transformVertex(7, scalingAlong(Vec3f(0, 0, 1), 0.5f), true);
    EXPECT_EQ(mesh.vertices[7], Vec3f(2, 2, 2));
    EXPECT_EQ(mesh.alternatePositions, alternate);
}

TEST(VgsScaler, IdentityLeavesPositions)
{
    SubdivisionMesh mesh(shapes::cube(2.0f));
    const std::vector<Vec3f> before = mesh.vertices;
    mesh.transformVertex(7, Matrix3f::Identity(), false);
    mesh.transformVertex(7, Matrix3f::Identity(), true);
    EXPECT_EQ(mesh.vertices, before);
}

TEST(VgsScaler, FirstTransformOfARegionWins)
{
    SubdivisionMesh mesh(shapes::cube());
    const Matrix3f first = scalingAlong(Vec3f(0, 0, 1), 0.5f);
    // Face 0 already fills all 8 vertices, so the seed at face 5 finds none left to assign.
    assign(mesh, {VgsTransform{0, first}, VgsTransform{5, scalingAlong(Vec3f(1, 0, 0), 0.25f)}});
    ASSERT_EQ(mesh.vertexTransforms.size(), 8u);
    for (const auto& [vertex, m] : mesh.vertexTransforms)
        EXPECT_EQ(m, first) << vertex;
}

TEST(VgsScaler, RegionsEndAtTheirComponentAndLaterTransformsFillTheRest)
{
    IndexedMesh two = shapes::cube();
    shapes::append(two, shapes::tetrahedron(), Vec3f(5, 0, 0));  // vertices 8..11, faces 12..15
    SubdivisionMesh mesh(std::move(two));
    const Matrix3f a = scalingAlong(Vec3f(0, 0, 1), 0.5f);
    const Matrix3f b = scalingAlong(Vec3f(1, 0, 0), 0.5f);
    // Order matters here: face 13 gives b to the tetrahedron, face 0 gives a to the cube, and face
    // 14 comes too late to replace b. Together they cover 8 + 4 = 12 vertices.
    assign(mesh, {VgsTransform{13, b}, VgsTransform{0, a}, VgsTransform{14, a}});
    ASSERT_EQ(mesh.vertexTransforms.size(), 12u);
    for (const auto& [vertex, m] : mesh.vertexTransforms)
        EXPECT_EQ(m, vertex >= 8 ? b : a) << vertex;
}

TEST(VgsScaler, FillCrossesBordersOnBothSidesOfEachFan)
{
    // An open strip: every fan ends at borders. Seeding in the middle still reaches both ends.
    SubdivisionMesh mesh(vgs_shapes::flatStrip(6, 0.5f, 1.0f));
    // The strip has 12 faces and 14 vertices, and face 5 lies near its middle, so the fill has to
    // spread both ways.
    assign(mesh, {VgsTransform{5, scalingAlong(Vec3f(0, 1, 0), 0.5f)}});
    EXPECT_EQ(mesh.vertexTransforms.size(), mesh.vertices.size());
}

TEST(VgsScaler, SeedOutsideTheMeshAssignsNothing)
{
    SubdivisionMesh mesh(shapes::cube());
    // The cube's faces are 0 to 11, so 12 is the first index past the end; the second seed is far
    // outside.
    assign(mesh, {VgsTransform{12, Matrix3f::Identity()}, VgsTransform{1u << 30, Matrix3f::Identity()}});
    EXPECT_TRUE(mesh.vertexTransforms.empty());
}

}  // namespace
