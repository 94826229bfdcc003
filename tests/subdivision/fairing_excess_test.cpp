#include "subdivision/fairing_excess.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_set>

namespace {

IndexedMesh inverted(IndexedMesh m)
{
    for (Vec3i& f : m.faces)
        std::swap(f[1], f[2]);
    return m;
}

TEST(FairingExcess, AResultInsideThePartHasNone)
{
    const IndexedMesh cube = shapes::cube(2.0f);
    const FairingExcess e = measureFairingExcess(cube, cube, nullptr);
    EXPECT_EQ(e.overshoot, 0.0);
    EXPECT_EQ(e.growth, 1.0);
    EXPECT_FALSE(e.turnedInsideOut);
    EXPECT_FALSE(refuseRunawayFairing(SubdivisionType::Laplacian2, e));
}

// The distance is measured from the box of the input, over the box's largest side.
TEST(FairingExcess, OvershootIsTheFarthestDistanceFromTheInputsBox)
{
    const IndexedMesh cube = shapes::cube(2.0f);
    IndexedMesh result = cube;
    result.vertices.push_back(Vec3f(2.0f + 3.0f, 2.0f + 4.0f, 1.0f));  // 5 from the box's corner edge
    const FairingExcess e = measureFairingExcess(cube, result, nullptr);
    EXPECT_DOUBLE_EQ(e.overshoot, 5.0 / 2.0);
    // The box holding both grows from (2, 2, 2) to (5, 6, 2).
    EXPECT_DOUBLE_EQ(e.growth, std::sqrt(25.0 + 36.0 + 4.0) / std::sqrt(12.0));
}

// With the surface extensions kept, the fixed vertices (the strips lie outside the part by design)
// are left out, and so is the volume of the open result.
TEST(FairingExcess, KeptExtensionsAreLeftOut)
{
    const IndexedMesh cube = shapes::cube(2.0f);
    IndexedMesh result = inverted(cube);
    result.vertices.push_back(Vec3f(10, 10, 10));
    const std::unordered_set<std::size_t> fixed{8};
    const FairingExcess e = measureFairingExcess(cube, result, &fixed);
    EXPECT_EQ(e.overshoot, 0.0);
    EXPECT_EQ(e.growth, 1.0);
    EXPECT_FALSE(e.turnedInsideOut);
    EXPECT_TRUE(measureFairingExcess(cube, result, nullptr).turnedInsideOut);
}

struct RefusalCase {
    std::string name;
    SubdivisionType type;
    FairingExcess excess;
    std::string message;
};

// What the user reads: which type ran wild, how, why, and which types to try instead.
TEST(FairingExcess, RefusalsSayWhatWentWrongAndWhatToTry)
{
    const RefusalCase cases[] = {
        {"a spike", SubdivisionType::Laplacian1, {2.6, 1.2, false},
         "\"Laplacian 1\" ran wild on this mesh: it placed a vertex 2.6 times the part's size outside the part. "
         "The mesh's thin triangles make this fairing unstable; try \"No smoothing\" or \"Modified butterfly\"."},
        {"a swelling", SubdivisionType::Laplacian2, {0.4, 1.62, false},
         "\"Laplacian 2\" ran wild on this mesh: it made the part 1.6 times as large. "
         "The mesh's thin triangles make this fairing unstable; try \"Laplacian 1\" or \"No smoothing\"."},
        {"inside out", SubdivisionType::Laplacian3, {0.1, 1.1, true},
         "\"Laplacian 3\" ran wild on this mesh: it turned the part inside out. This fairing suits smooth, "
         "organic shapes, not parts with creases or thin triangles; try \"Laplacian 2\" or \"No smoothing\"."},
        {"far out", SubdivisionType::Laplacian3, {268.0 / 25.5, 9.0, false},
         "\"Laplacian 3\" ran wild on this mesh: it placed a vertex 11 times the part's size outside the part. "
         "This fairing suits smooth, organic shapes, not parts with creases or thin triangles; try \"Laplacian 2\" "
         "or \"No smoothing\"."},
    };
    for (const RefusalCase& c : cases) {
        const auto why = refuseRunawayFairing(c.type, c.excess);
        ASSERT_TRUE(why) << c.name;
        EXPECT_EQ(*why, c.message) << c.name;
    }
}

// The limits themselves are still sound: the largest sound overshoot measured on the shared meshes is 0.41.
TEST(FairingExcess, ResultsAtTheLimitsPass)
{
    for (const SubdivisionType type :
         {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2, SubdivisionType::Laplacian3}) {
        EXPECT_FALSE(refuseRunawayFairing(type, {largestSoundOvershoot, largestSoundGrowth, false}));
        EXPECT_TRUE(refuseRunawayFairing(type, {std::nextafter(largestSoundOvershoot, 1.0), 1.0, false}));
        EXPECT_TRUE(refuseRunawayFairing(type, {0.0, std::nextafter(largestSoundGrowth, 2.0), false}));
    }
}

}  // namespace
