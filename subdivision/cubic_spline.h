#pragma once

#include "mesh/types.h"

#include <optional>
#include <vector>

// p(t) = a0 + a1 t + a2 t^2 + a3 t^3; t = 0 .. 1 spans the segment.
struct CubicSegment {
    Vec3f a0 = Vec3f::Zero();
    Vec3f a1 = Vec3f::Zero();
    Vec3f a2 = Vec3f::Zero();
    Vec3f a3 = Vec3f::Zero();
};

// A piecewise cubic curve. Parameter x addresses segment floor(x) at t = x - floor(x);
// intervals[k] is segment k's share of the normalised parameter length and scales its
// derivatives.
struct CubicSpline {
    std::vector<float> intervals;
    std::vector<CubicSegment> segments;

    // Parameters outside 0 .. S extrapolate the first or the last segment.
    Vec3f pointAt(double x) const;
    // The point of segment floor(x) whose projection on the segment's chord lies at
    // fraction x - floor(x) of it.
    Vec3f pointAtChordFraction(double x) const;
    // Derivative with respect to the normalised parameter; not unit length.
    Vec3f tangentAt(double x) const;
    // Segment k as a curve of its own, reversed unless keepDirection is set.
    CubicSpline segmentCurve(int segment, bool keepDirection) const;
};

// Q(s) = origin + (chord - bulge) s + bulge s^2 for s = 0 .. 1.
struct QuadraticArc {
    Vec3f origin = Vec3f::Zero();
    Vec3f chord = Vec3f::Zero();
    Vec3f bulge = Vec3f::Zero();

    // The zero vector where the tangent vanishes.
    Vec3f unitTangentAt(double s) const;
};

// C2 spline through the points with centripetal intervals, one segment per consecutive pair
// (the last point joins the first when closed). An open curve ends in the arcs' directions where
// arcs are given (the end segment's derivative is the arc's unit tangent times the segment's chord
// length, so the curve scales with its points), with a vanishing cubic term otherwise.
CubicSpline fitCubicSpline(const std::vector<Vec3f>& points, bool closed,
                           const std::optional<QuadraticArc>& startArc = std::nullopt,
                           const std::optional<QuadraticArc>& endArc = std::nullopt);

// The arc from start to end whose tangent is, in the least-squares sense, perpendicular to
// the start normals at its start and to the end normals at its end.
QuadraticArc fitQuadraticArc(const Vec3f& start, const Vec3f& end,
                             const std::vector<Vec3f>& startNormals,
                             const std::vector<Vec3f>& endNormals);

bool nearlyEqual(float a, float b);
