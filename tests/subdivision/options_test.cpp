/*
 * Pins down the subdivision settings and the base algorithm factory: the defaults a fresh record
 * holds, the names of the types and the single shared record. The tests of the defaults build
 * their own record, so what other tests leave in the shared one cannot reach them. The last test
 * checks that the algorithms made by the base factory leave a mesh as it was.
 */
#include "subdivision/options.h"

#include "subdivision/algorithm.h"
#include "subdivision/subdivision_mesh.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

double degrees(double d) { return d * std::numbers::pi / 180.0; }

TEST(SubdivisionOptions, FreshRecordHoldsTheDefaults)
{
    const SubdivisionOptions options;
    EXPECT_EQ(options.subdivisionType, 3);
    EXPECT_EQ(options.edgeSubdivisionCount, 8);
    EXPECT_EQ(options.subdivisionCount, 3);
    EXPECT_TRUE(options.keepSharpEdges);
    EXPECT_FALSE(options.keepSharpFans);
    // The angles are stored in radians. Those computed here are compared within a few units in the
    // last place; the other values must match exactly.
    EXPECT_DOUBLE_EQ(options.edgeDihedralAngleUpper, degrees(60));
    EXPECT_DOUBLE_EQ(options.edgeDihedralAngleLower, degrees(40));
    EXPECT_EQ(options.sharpFanAverageTotalAngle, 0.5);
    EXPECT_TRUE(options.preventShrinking);
    EXPECT_DOUBLE_EQ(options.maxVgsTriangleInteriorAngle, degrees(20));
    EXPECT_DOUBLE_EQ(options.minVgsTotalDihedralAngles, degrees(50));
    EXPECT_DOUBLE_EQ(options.maxVgsBaseVectorDeviation, degrees(20));
    EXPECT_EQ(options.desiredRadiusToHeightRatio, 2.0);
    EXPECT_FALSE(options.keepSurfaceExtensions);
    EXPECT_FALSE(options.useCholeskyLlt);
    EXPECT_FALSE(options.keepVgsScaledDown);
}

TEST(SubdivisionOptions, PathConnectionAngleIsTheSinglePrecisionValue)
{
    const SubdivisionOptions options;
    // 35 degrees rounded to float and widened again gives 0.6108652353, about 3e-9 below the
    // double value, enough for the last check to tell the two apart.
    const double single = static_cast<float>(degrees(35));
    EXPECT_EQ(options.sharpEdgePathConnectionAngle, single);
    EXPECT_EQ(options.sharpEdgePathConnectionAngle, 0.6108652353286743);
    EXPECT_NE(options.sharpEdgePathConnectionAngle, degrees(35));
}

TEST(SubdivisionOptions, InstanceIsOneRecord)
{
    SubdivisionOptions& first = SubdivisionOptions::instance();
    SubdivisionOptions& second = SubdivisionOptions::instance();
    ASSERT_EQ(&first, &second);

    const int saved = first.edgeSubdivisionCount;
    first.edgeSubdivisionCount = 13;
    EXPECT_EQ(second.edgeSubdivisionCount, 13);
    // The record is shared by the whole process, so the old value is put back; the EXPECT above
    // does not return on failure, so this line is reached.
    first.edgeSubdivisionCount = saved;
}

TEST(SubdivisionOptions, TypesAreNamedByValue)
{
    EXPECT_STREQ(subdivisionTypeName(SubdivisionType::NoSmoothing), "No smoothing");
    EXPECT_STREQ(subdivisionTypeName(SubdivisionType::ModifiedButterfly), "Modified butterfly");
    EXPECT_STREQ(subdivisionTypeName(SubdivisionType::Laplacian1), "Laplacian 1");
    EXPECT_STREQ(subdivisionTypeName(SubdivisionType::Laplacian2), "Laplacian 2");
    EXPECT_STREQ(subdivisionTypeName(SubdivisionType::Laplacian3), "Laplacian 3");
    // A number without a type of its own gives an empty string, not a null pointer.
    EXPECT_STREQ(subdivisionTypeName(static_cast<SubdivisionType>(5)), "");
    EXPECT_EQ(SubdivisionOptions().subdivisionType, static_cast<int>(SubdivisionType::Laplacian2));
}

TEST(SubdivisonAlgorithmFactory, BaseMakesIndependentAlgorithmsThatMoveNothing)
{
    SubdivisionMesh mesh(shapes::icosahedron());
    const std::vector<Vec3f> before = mesh.vertices;

    // Destroyed through the base pointer, as the pipeline does.
    const std::unique_ptr<SubdivisonAlgorithmFactory> factory = std::make_unique<SubdivisonAlgorithmFactory>();
    const std::unique_ptr<SubdivisonAlgorithm> first = factory->create(mesh, 4);
    const std::unique_ptr<SubdivisonAlgorithm> second = factory->create(mesh, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());

    first->apply({}, 4);
    second->apply({0, 1, 2}, 4);
    EXPECT_EQ(mesh.vertices, before);
    EXPECT_EQ(mesh.faces, shapes::icosahedron().faces);
}

} // namespace
