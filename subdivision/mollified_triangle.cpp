#include "subdivision/mollified_triangle.h"

#include <algorithm>

std::array<double, 3> mollifiedSides(const std::array<double, 3>& sides)
{
    const auto [a, b, c] = sides;
    const double longest = std::max({a, b, c});
    const double margin = std::min({b + c - a, a + c - b, a + b - c});
    const double wanted = leastTriangleMargin * longest;
    if (!(margin < wanted))
        return sides;
    // Adding e to every side raises each margin and the longest side by e.
    const double e = (wanted - margin) / (1 - leastTriangleMargin);
    return {a + e, b + e, c + e};
}
