#pragma once

// Fits and evaluation of VgsPatch (the record is declared with the working mesh): a cubic in (u, v)
// over one triangle or the two triangles of a base half-edge A -> B, u along AB (0 at A, 1 at B) and
// v the distance from the line AB, both in units of |AB|.

#include "mesh/types.h"
#include "subdivision/cubic_spline.h"
#include "subdivision/half_edge.h"
#include "subdivision/subdivision_mesh.h"

#include <array>
#include <cstdint>
#include <vector>

// The order of the ten cubic monomials 1, u, v, u^2, uv, v^2, u^3, u^2 v, u v^2, v^3.
struct MonomialExponents {
    std::array<std::int32_t, 10> u;
    std::array<std::int32_t, 10> v;
};
extern const MonomialExponents cubicMonomialExponents;

// The one-segment curve of h from its tail to its head: the feature curve's segment where h is a
// feature edge, otherwise the quadratic arc across the surface normals at its ends.
CubicSpline edgeCurve(const HalfEdge& h, SubdivisionMesh* mesh);

// (u, v) of Q in the frame of A -> B; v is unsigned, negated on request. A base of zero length is
// taken as a unit one, so the answer stays finite.
Vec2f localEdgeCoordinates(const Vec3f& a, const Vec3f& b, const Vec3f& q, bool negate);

// {1, x, ..., x^n}; empty when n < 0.
std::vector<double> powers(double x, int n);

// The coefficients of p(1 - u, -v): a patch of B -> A written in the frame of A -> B.
VgsPatch::Coefficients reversedEdgeFrame(const VgsPatch::Coefficients& c);
