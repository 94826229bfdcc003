#include "subdivision/mollified_triangle.h"

#include "subdivision/subdivision_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

double smallestMargin(const std::array<double, 3>& s)
{
    return std::min({s[1] + s[2] - s[0], s[0] + s[2] - s[1], s[0] + s[1] - s[2]});
}

struct KeptCase {
    std::string name;
    std::array<double, 3> sides;
};

// Every triangle whose margin reaches a hundredth of its longest side is measured exactly as it is:
// this is what keeps the spheres, the cube and the cylinder of the shared meshes byte-identical.
TEST(MollifiedTriangle, TrianglesWithAMarginKeepTheirSidesExactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const KeptCase cases[] = {
        {"equilateral", {1, 1, 1}},
        {"right isosceles", {1, 1, std::sqrt(2.0)}},
        // the thinnest triangle of the 20 mm cube: margin 0.019 of its longest side
        {"cube's thinnest", {0.5, 0.519, 1}},
        {"margin just above the limit", {1, 0.5, 0.5 - 1e-9 + 1 * leastTriangleMargin + 2e-9}},
        {"all sides zero (coincident corners)", {0, 0, 0}},
        {"a side that is not a number", {1, nan, 1}},
    };
    for (const KeptCase& c : cases) {
        const std::array<double, 3> out = mollifiedSides(c.sides);
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(c.sides[std::size_t(k)]))
                EXPECT_TRUE(std::isnan(out[std::size_t(k)])) << c.name;
            else
                EXPECT_EQ(out[std::size_t(k)], c.sides[std::size_t(k)]) << c.name << " side " << k;
        }
    }
}

struct MollifiedCase {
    std::string name;
    std::array<double, 3> sides;
};

// A needle, a cap, a zero-area face or sides that break the triangle inequality: one length is
// added to every side, and the smallest margin becomes exactly the hundredth of the longest side.
TEST(MollifiedTriangle, NeedlesCapsAndFlatFacesGetTheLeastMargin)
{
    const MollifiedCase cases[] = {
        {"needle, tip angle 0.0006 degrees", {1e-5, 1, 1}},
        {"cap, an angle near 180 degrees", {1, 1, 2 - 1e-7}},
        {"zero area, a corner on the opposite side", {0.5, 0.5, 1}},
        {"zero area, two corners at one place", {0, 1, 1}},
        {"sides that break the triangle inequality", {0.2, 0.3, 1}},
    };
    for (const MollifiedCase& c : cases) {
        const std::array<double, 3> out = mollifiedSides(c.sides);
        const double added = out[0] - c.sides[0];
        EXPECT_GT(added, 0) << c.name;
        for (int k = 1; k < 3; ++k)
            EXPECT_NEAR(out[std::size_t(k)] - c.sides[std::size_t(k)], added, 1e-15) << c.name;
        const double longest = *std::max_element(out.begin(), out.end());
        EXPECT_NEAR(smallestMargin(out), leastTriangleMargin * longest, 1e-12) << c.name;
        // Its corners now have a finite, positive mixed area.
        for (int k = 0; k < 3; ++k) {
            const double area = mixedVoronoiArea(out[std::size_t(k)], out[std::size_t((k + 1) % 3)],
                                                 out[std::size_t((k + 2) % 3)]);
            EXPECT_TRUE(std::isfinite(area) && area > 0) << c.name << " corner " << k << ": " << area;
        }
    }
}

// Mollifying is symmetric in the sides and does not depend on the size of the triangle.
TEST(MollifiedTriangle, SameShapeAtAnyScaleAndSideOrder)
{
    const std::array<double, 3> needle{1e-4, 1, 1.00002};
    const std::array<double, 3> once = mollifiedSides(needle);
    const std::array<double, 3> turned = mollifiedSides({needle[2], needle[0], needle[1]});
    EXPECT_EQ(turned[1], once[0]);
    EXPECT_EQ(turned[2], once[1]);
    EXPECT_EQ(turned[0], once[2]);
    const std::array<double, 3> large = mollifiedSides({needle[0] * 1024, needle[1] * 1024, needle[2] * 1024});
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(large[std::size_t(k)], once[std::size_t(k)] * 1024, 1e-9);
}

}  // namespace
