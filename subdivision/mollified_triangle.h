#pragma once

// The side lengths with which the fairing measures a triangle. A needle or a cap (a triangle
// whose sides nearly break the triangle inequality) has a tiny area and a huge cotangent, and the
// higher powers of the Laplacian multiply both; a zero-area face has no mixed area at all. Such a
// triangle is measured as if every side were longer by the same small length, just enough that
// each side falls short of the sum of the other two by a fixed share of the longest side. Every
// other triangle keeps its lengths exactly.

#include <array>

// Each side must fall short of the sum of the other two by at least this share of the longest side.
inline constexpr double leastTriangleMargin = 0.01;

// The three sides, mollified where their smallest margin is below leastTriangleMargin of the
// longest (a zero-area face included); returned unchanged otherwise, and when every side is 0.
std::array<double, 3> mollifiedSides(const std::array<double, 3>& sides);
