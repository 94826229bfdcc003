#include "subdivision/request_memory.h"

#include "subdivision/algorithm.h"
#include "subdivision/available_memory.h"
#include "subdivision/pipeline.h"
#include "subdivision/subdivide.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

class RequestMemory : public testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved; }
    static SubdivisionOptions& options() { return SubdivisionOptions::instance(); }
    static void useType(SubdivisionType type, std::int32_t count)
    {
        options().subdivisionType = std::int32_t(type);
        if (type == SubdivisionType::ModifiedButterfly)
            options().subdivisionCount = count;
        else
            options().edgeSubdivisionCount = count;
    }
    static std::size_t estimateOf(const IndexedMesh& mesh)
    {
        return subdivide(mesh, [] { return std::size_t(0); }).estimatedBytes;
    }
    SubdivisionOptions saved = SubdivisionOptions::instance();
};

std::vector<std::size_t> sortedFaceCounts(const std::vector<FreeRegion>& regions)
{
    std::vector<std::size_t> faces;
    for (const FreeRegion& r : regions)
        faces.push_back(r.faces);
    std::sort(faces.begin(), faces.end());
    return faces;
}

TEST(FreeRegions, FeatureEdgesAndSeparateShellsCutTheMeshIntoParts)
{
    const IndexedMesh cube = shapes::cube();
    const std::vector<FreeRegion> whole = freeRegions(cube, {});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].faces, 12u);
    EXPECT_EQ(whole[0].edges, 18u);

    // The cube's twelve box edges (every edge but the sides' diagonals) leave six sides of one edge each.
    std::vector<VertexPair> boxEdges;
    for (std::size_t a = 0; a < 8; ++a)
        for (std::size_t b = a + 1; b < 8; ++b)
            if (__builtin_popcount(unsigned(a ^ b)) == 1)
                boxEdges.emplace_back(b, a);
    const std::vector<FreeRegion> sides = freeRegions(cube, boxEdges);
    EXPECT_EQ(sortedFaceCounts(sides), std::vector<std::size_t>(6, 2));
    for (const FreeRegion& r : sides)
        EXPECT_EQ(r.edges, 1u);

    IndexedMesh two = cube;
    shapes::append(two, shapes::tetrahedron(), Vec3f(5, 0, 0));
    EXPECT_EQ(sortedFaceCounts(freeRegions(two, {})), (std::vector<std::size_t>{4, 12}));
}

// The estimate counts the unknowns of the fairing as the refinement makes them: every refined point
// that is not fixed (a corner, a strip's point, a point on a feature edge).
TEST_F(RequestMemory, UnknownsAreTheRefinedPointsThatAreNotFixed)
{
    struct Case {
        const char* name;
        IndexedMesh mesh;
        SubdivisionType type;
    };
    const std::vector<Case> cases = {
        {"torus, Laplacian 2", shapes::torus(12, 8), SubdivisionType::Laplacian2},
        {"cube with its sharp edges, Laplacian 1", shapes::cube(), SubdivisionType::Laplacian1},
        {"cube without sharp edges, Laplacian 3", shapes::cube(), SubdivisionType::Laplacian3},
    };
    for (const Case& c : cases)
        for (const std::int32_t n : {2, 5, 8}) {
            useType(c.type, n);
            options().keepSurfaceExtensions = true;  // every refined point stays in the result
            const RequestSize size = subdivide(c.mesh, [] { return std::size_t(0); }).size;
            SubdivisionPipeline pipeline(c.mesh, std::make_unique<SubdivisonAlgorithmFactory>());
            pipeline.run();
            const double unknowns = double(pipeline.result().vertices.size() - pipeline.fixed().size());
            EXPECT_DOUBLE_EQ(estimatedUnknowns(size, n), unknowns) << c.name << ", N = " << n;
        }
}

TEST_F(RequestMemory, ARequestThatDoesNotFitIsRefusedBeforeTheRefinementWithACountThatFits)
{
    const IndexedMesh torus = shapes::torus(12, 8);
    struct Case {
        SubdivisionType type;
        std::int32_t count;
        const char* setting;
    };
    for (const Case& c : {Case{SubdivisionType::NoSmoothing, 16, "An edge subdivision count"},
                          Case{SubdivisionType::ModifiedButterfly, 4, "A number of subdivisions"},
                          Case{SubdivisionType::Laplacian1, 16, "An edge subdivision count"},
                          Case{SubdivisionType::Laplacian2, 16, "An edge subdivision count"},
                          Case{SubdivisionType::Laplacian3, 16, "An edge subdivision count"}}) {
        const std::string name = subdivisionTypeName(c.type);
        useType(c.type, c.count);
        const std::size_t needed = estimateOf(torus);
        useType(c.type, c.count - 1);
        const std::size_t below = estimateOf(torus);
        ASSERT_LT(below, needed) << name;
        useType(c.type, c.count);

        const std::size_t available = (below + needed) / 2;
        const SubdivisionRequestResult refused = subdivide(torus, [&] { return available; });
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error, "This request needs about " + describeBytes(needed) + " of memory and " +
                                     describeBytes(available) + " are available. " + c.setting + " of " +
                                     std::to_string(c.count - 1) + " or less fits.")
            << name;
        for (const StageTime& s : refused.stages)
            EXPECT_TRUE(s.name != "refinement" && s.name != "butterfly") << name << ": " << s.name << " ran";

        // Exactly enough is enough.
        const SubdivisionRequestResult fits = subdivide(torus, [&] { return needed; });
        EXPECT_TRUE(fits.ok()) << name << ": " << fits.error;
    }
}

// A window keeps far more per face of a stored mesh than "No smoothing" needs to make it.
TEST_F(RequestMemory, WhatTheCallerKeepsOfTheResultCounts)
{
    const IndexedMesh torus = shapes::torus(12, 8);
    useType(SubdivisionType::NoSmoothing, 16);
    const std::size_t request = estimateOf(torus);
    const std::size_t kept = subdivide(torus, [] { return std::size_t(0); }, 1000).estimatedBytes;
    EXPECT_GE(kept, std::size_t(1000 * 192 * 16 * 16));
    EXPECT_GT(kept, request);
    const SubdivisionRequestResult r = subdivide(torus, [&] { return (request + kept) / 2; }, 1000);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("An edge subdivision count of"), std::string::npos) << r.error;
}

TEST_F(RequestMemory, WhenNothingFitsTheMessageSaysSo)
{
    useType(SubdivisionType::Laplacian2, 8);
    const SubdivisionRequestResult r = subdivide(shapes::cube(), [] { return std::size_t(1000); });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error.find("and 1 kB are available. Not even the smallest edge subdivision count (2) fits."),
              std::string::npos)
        << r.error;
    useType(SubdivisionType::ModifiedButterfly, 2);
    const SubdivisionRequestResult b = subdivide(shapes::cube(), [] { return std::size_t(1000); });
    EXPECT_NE(b.error.find("Not even the smallest number of subdivisions (1) fits."), std::string::npos) << b.error;
}

}  // namespace
