/*
 * Fits smooth piecewise cubic curves through points, and quadratic arcs to surface normals, and
 * evaluates both. The fit turns chord lengths into parameter intervals, writes interpolation and
 * continuity conditions row by row into a sparse square system, solves it in double and rounds the
 * coefficients to float. Input the system cannot take ends in straight segments instead of an
 * error. An arc can steer an open curve's end or, for two points, be the whole curve. Evaluation
 * first maps a parameter to a segment and its local t.
 */
#include "subdivision/cubic_spline.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>

namespace {

// Segment k = floor(x) clamped to 0 .. S - 1, with x's parameter t on it; the clamp
// extrapolates the end segments and keeps huge or non-finite x away from an integer cast.
struct SegmentParameter {
    std::size_t segment;
    double t;
};

SegmentParameter locate(double x, std::size_t segmentCount)
{
    const double k = std::floor(x);
    // Written as a negation so that NaN is caught together with negative x; neither reaches the
    // cast below.
    if (!(k >= 0.0)) {
        return {0, x};
    }
    if (k >= static_cast<double>(segmentCount)) {
        // With 3 segments, x = 3 gives segment 2 at t = 1 and x = 3.5 gives t = 1.5. The count
        // must not be 0 here, or the subtraction wraps; callers test for an empty curve first.
        return {segmentCount - 1, x - static_cast<double>(segmentCount - 1)};
    }
    return {static_cast<std::size_t>(k), x - k};
}

Vec3f evaluate(const CubicSegment& s, double t)
{
    const auto term = [](const Vec3f& a, double power) -> Vec3f {
        // The product is formed in double and rounded once per term; the sum in evaluate then runs
        // in float.
        return (a.cast<double>() * power).cast<float>();
    };
    Vec3f p = s.a0;
    p += term(s.a1, t);
    p += term(s.a2, t * t);
    p += term(s.a3, t * t * t);
    return p;
}

bool isFinite(const CubicSegment& s)
{
    return s.a0.allFinite() && s.a1.allFinite() && s.a2.allFinite() && s.a3.allFinite();
}

CubicSegment straightSegment(const Vec3f& from, const Vec3f& to)
{
    return {from, to - from, Vec3f::Zero(), Vec3f::Zero()};
}

CubicSegment arcSegment(const QuadraticArc& arc)
{
    // The arc's Q(s) in power form with no cubic term: t = 0 gives the origin, t = 1 the origin
    // plus the chord.
    return {arc.origin, arc.chord - arc.bulge, arc.bulge, Vec3f::Zero()};
}

std::size_t segmentCountOf(std::size_t pointCount, bool closed)
{
    // Four points make 4 segments when closed and 3 when open. A closed single point gives one
    // segment of zero length, which centripetalIntervals rejects.
    if (closed) {
        return pointCount;
    }
    return pointCount < 2 ? 0 : pointCount - 1;
}

const Vec3f& segmentEnd(const std::vector<Vec3f>& points, std::size_t segment)
{
    // The modulo joins a closed curve's last point to its first; in an open curve the index never
    // wraps.
    return points[(segment + 1) % points.size()];
}

// Square roots of the chord lengths, normalised to sum 1; empty when any of them is not a
// positive finite number (coincident points), for which the spline system is undefined.
std::vector<float> centripetalIntervals(const std::vector<Vec3f>& points, std::size_t segmentCount)
{
    std::vector<float> intervals(segmentCount);
    float sum = 0.0f;
    for (std::size_t i = 0; i < segmentCount; ++i) {
        // Chord lengths 1 and 4 have roots 1 and 2, so the shares become 1/3 and 2/3.
        intervals[i] = std::sqrt((points[i] - segmentEnd(points, i)).norm());
        sum += intervals[i];
    }
    for (float& h : intervals) {
        h /= sum;
        // Checked after the division, so a zero sum (0 / 0) and an overflowed one are caught as
        // well as a single zero chord.
        if (!std::isfinite(h) || !(h > 0.0f)) {
            return {};
        }
    }
    return intervals;
}

// The fall-back for input the spline system cannot take: one straight segment per pair.
CubicSpline straightSegments(const std::vector<Vec3f>& points, std::size_t segmentCount,
                             std::vector<float> intervals)
{
    CubicSpline curve;
    // An empty list means no usable shares were found, so the segments share equally: 4 segments
    // get 0.25 each. Shares that were computed are kept.
    if (intervals.size() != segmentCount) {
        intervals.assign(segmentCount, 1.0f / static_cast<float>(segmentCount));
    }
    curve.intervals = std::move(intervals);
    curve.segments.reserve(segmentCount);
    for (std::size_t i = 0; i < segmentCount; ++i) {
        curve.segments.push_back(straightSegment(points[i], segmentEnd(points, i)));
    }
    return curve;
}

// The linear system of the fit: segment i owns columns 4i .. 4i + 3 holding a3, a2, a1, a0.
class SplineSystem {
public:
    explicit SplineSystem(std::size_t segmentCount)
        : targets_(Eigen::MatrixX3d::Zero(static_cast<Eigen::Index>(4 * segmentCount), 3))
    {
        // A joint between segments brings 12 entries for its segment (1 + 4 + 4 + 3), and an open
        // curve needs fewer in total, so the list does not regrow.
        entries_.reserve(14 * segmentCount);
    }

    static int column(std::size_t segment, int coefficient) // coefficient 0 .. 3: a0 .. a3
    {
        // Segment 2 owns columns 8 .. 11: a3 is in column 8, a0 in column 11. segmentsOf reads the
        // solution through the same mapping.
        return static_cast<int>(4 * segment) + 3 - coefficient;
    }

    void add(std::size_t segment, int coefficient, float value)
    {
        // One bad value marks the whole system unsolvable. Finite intervals can still cause this,
        // when h * h underflows to 0 and the quotient becomes infinite.
        finite_ = finite_ && std::isfinite(value);
        entries_.emplace_back(row_, column(segment, coefficient), static_cast<double>(value));
    }

    void endRow(const Vec3f& target = Vec3f::Zero())
    {
        // Closes the row that the preceding add calls filled, so the entries must come before it.
        // Exactly 4 rows per segment have to be closed before solve.
        targets_.row(row_) = target.cast<double>().transpose();
        ++row_;
    }

    // Solution rows in column order, or nothing when the system cannot be solved.
    std::optional<Eigen::MatrixX3d> solve() const
    {
        if (!finite_ || !targets_.allFinite()) {
            return std::nullopt;
        }
        Eigen::SparseMatrix<double> matrix(targets_.rows(), targets_.rows());
        matrix.setFromTriplets(entries_.begin(), entries_.end());
        matrix.makeCompressed();
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
        lu.analyzePattern(matrix);
        lu.factorize(matrix);
        if (lu.info() != Eigen::Success) {
            return std::nullopt;
        }
        // One solve per coordinate: a three-column solve takes another path through the
        // factors and rounds some coefficients differently.
        Eigen::MatrixX3d solution(targets_.rows(), 3);
        for (Eigen::Index c = 0; c < 3; ++c) {
            const Eigen::VectorXd target = targets_.col(c);
            const Eigen::VectorXd x = lu.solve(target);
            if (lu.info() != Eigen::Success) {
                return std::nullopt;
            }
            solution.col(c) = x;
        }
        return solution;
    }

private:
    std::vector<Eigen::Triplet<double>> entries_;
    Eigen::MatrixX3d targets_;
    int row_ = 0;
    bool finite_ = true;
};

// Writes two interpolation rows per segment and two continuity rows per joint. A closed curve
// thereby fills all 4S rows; an open one has S - 1 joints and stays two rows short, which
// addEndRows supplies.
void addSegmentRows(SplineSystem& system, const std::vector<Vec3f>& points,
                    const std::vector<float>& intervals, bool closed)
{
    const std::size_t count = intervals.size();
    for (std::size_t i = 0; i < count; ++i) {
        system.add(i, 0, 1.0f);
        system.endRow(points[i]);
        // At t = 1 all powers are 1, so the end point is the plain sum of the four coefficients.
        for (int c = 0; c < 4; ++c) {
            system.add(i, c, 1.0f);
        }
        system.endRow(segmentEnd(points, i));
        if (!closed && i + 1 == count) {
            continue;
        }
        const std::size_t next = (i + 1) % count;
        const float h = intervals[i];
        const float hNext = intervals[next];
        // Equal first derivatives at the joint: (a1 + 2 a2 + 3 a3) / h here matches a1 / hNext
        // there. Dividing by the interval turns a derivative in t into one in the shared
        // parameter.
        system.add(i, 3, 3.0f / h);
        system.add(i, 2, 2.0f / h);
        system.add(i, 1, 1.0f / h);
        system.add(next, 1, -1.0f / hNext);
        system.endRow();
        // Equal second derivatives, with the squared intervals for the same reason.
        system.add(i, 3, 6.0f / (h * h));
        system.add(i, 2, 2.0f / (h * h));
        system.add(next, 2, -2.0f / (hNext * hNext));
        system.endRow();
    }
}

// An arc prescribes the end derivative of its segment as its unit tangent times the segment's chord
// length: a derivative of unit length whatever the segment's size would make the curve of a small
// mesh swing far off its points, and that of a large one run nearly straight.
Vec3f endDerivative(const QuadraticArc& arc, double s, const Vec3f& from, const Vec3f& to)
{
    return arc.unitTangentAt(s) * (to - from).norm();
}

void addEndRows(SplineSystem& system, const std::vector<Vec3f>& points, std::size_t count,
                const std::optional<QuadraticArc>& startArc, const std::optional<QuadraticArc>& endArc)
{
    if (startArc) {
        // a1 is the derivative in the segment's own t at t = 0, so this row is not divided by the
        // interval.
        system.add(0, 1, 1.0f);
        system.endRow(endDerivative(*startArc, 0.0, points[0], points[1]));
    } else {
        system.add(0, 3, 1.0f);
        system.endRow();
    }
    const std::size_t last = count - 1;
    if (endArc) {
        // The derivative in t at t = 1, a1 + 2 a2 + 3 a3.
        system.add(last, 3, 3.0f);
        system.add(last, 2, 2.0f);
        system.add(last, 1, 1.0f);
        system.endRow(endDerivative(*endArc, 1.0, points[last], segmentEnd(points, last)));
    } else {
        system.add(last, 3, 1.0f);
        system.endRow();
    }
}

std::vector<CubicSegment> segmentsOf(const Eigen::MatrixX3d& solution, std::size_t count)
{
    std::vector<CubicSegment> segments(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto coefficient = [&](int c) -> Vec3f {
            return solution.row(SplineSystem::column(i, c)).transpose().cast<float>();
        };
        segments[i] = {coefficient(0), coefficient(1), coefficient(2), coefficient(3)};
    }
    return segments;
}

Vec3f cross(const Vec3f& a, const Vec3f& b) { return a.cross(b); }

} // namespace

Vec3f CubicSpline::pointAt(double x) const
{
    if (segments.empty()) {
        return Vec3f::Zero();
    }
    const SegmentParameter at = locate(x, segments.size());
    return evaluate(segments[at.segment], at.t);
}

Vec3f CubicSpline::pointAtChordFraction(double x) const
{
    const double k = std::floor(x);
    // Parameters off the curve, x = S, NaN and an empty curve go to pointAt, which handles them
    // all.
    if (!(k >= 0.0) || k >= static_cast<double>(segments.size())) {
        return pointAt(x);
    }
    const float f = static_cast<float>(x - k);
    const Vec3f a = pointAt(k);
    // On the last segment k + 1 equals S, which locate maps to t = 1 of that same segment.
    const Vec3f b = pointAt(k + 1.0);
    const Vec3f target = b * f + a * (1.0f - f);
    const Vec3f chord = b - a;
    double lo = 0.0;
    double hi = 1.0;
    double r = 0.5;
    // Bisects on the side of the target's projection along the chord. Ten halvings leave a bracket
    // of 1/1024, and r is its middle; this relies on the projection advancing along the segment.
    for (int i = 0; i < 10; ++i) {
        if ((pointAt(k + r) - target).dot(chord) > 0.0f) {
            hi = r;
        } else {
            lo = r;
        }
        r = (lo + hi) / 2.0;
    }
    return pointAt(k + r);
}

Vec3f CubicSpline::tangentAt(double x) const
{
    if (segments.empty()) {
        return Vec3f::Zero();
    }
    const std::size_t count = segments.size();
    SegmentParameter at = locate(x, count);
    // The end of the curve, x = S, reads the last segment's end rather than extrapolating.
    if (std::floor(x) == static_cast<double>(count) && x - std::floor(x) < 1e-4) {
        // With 4 segments, x = 4.00005 reads segment 3 at t = 1, while x = 4.5 still extrapolates
        // to t = 1.5.
        at = {count - 1, 1.0};
    }
    const CubicSegment& s = segments[at.segment];
    const float t = static_cast<float>(at.t);
    const float interval = at.segment < intervals.size() ? intervals[at.segment] : 1.0f;
    return (s.a1 + 2.0f * t * s.a2 + 3.0f * t * t * s.a3) / interval;
}

CubicSpline CubicSpline::segmentCurve(int segment, bool keepDirection) const
{
    // A negative index converts to a huge one, so at() throws std::out_of_range for it too.
    const CubicSegment& s = segments.at(static_cast<std::size_t>(segment));
    if (keepDirection) {
        return {{1.0f}, {s}};
    }
    // Substitutes 1 - t and collects powers: t^3 becomes 1 - 3t + 3t^2 - t^3.
    const CubicSegment reversed{s.a0 + s.a1 + s.a2 + s.a3, -s.a1 - 2.0f * s.a2 - 3.0f * s.a3,
                                s.a2 + 3.0f * s.a3, -s.a3};
    return {{1.0f}, {reversed}};
}

Vec3f QuadraticArc::unitTangentAt(double s) const
{
    const Vec3f tangent = (chord - bulge) + 2.0f * static_cast<float>(s) * bulge;
    const float squared = tangent.squaredNorm();
    return squared > 0.0f ? Vec3f(tangent / std::sqrt(squared)) : tangent;
}

CubicSpline fitCubicSpline(const std::vector<Vec3f>& points, bool closed,
                           const std::optional<QuadraticArc>& startArc,
                           const std::optional<QuadraticArc>& endArc)
{
    const std::size_t count = segmentCountOf(points.size(), closed);
    if (count == 0) {
        return {};
    }
    if (!closed && points.size() == 2) {
        CubicSegment segment = straightSegment(points[0], points[1]);
        if (startArc && isFinite(arcSegment(*startArc))) {
            segment = arcSegment(*startArc);
        }
        return {{1.0f}, {segment}};
    }
    std::vector<float> intervals = centripetalIntervals(points, count);
    if (intervals.empty()) {
        return straightSegments(points, count, {});
    }
    SplineSystem system(count);
    addSegmentRows(system, points, intervals, closed);
    if (!closed) {
        addEndRows(system, points, count, startArc, endArc);
    }
    const std::optional<Eigen::MatrixX3d> solution = system.solve();
    if (!solution) {
        return straightSegments(points, count, std::move(intervals));
    }
    // The intervals are copied, not moved, because the check below may still hand them to the
    // fall-back.
    CubicSpline curve{intervals, segmentsOf(*solution, count)};
    // Finite doubles can overflow when rounded to float, so the converted coefficients are tested.
    for (const CubicSegment& segment : curve.segments) {
        if (!isFinite(segment)) {
            return straightSegments(points, count, std::move(intervals));
        }
    }
    return curve;
}

QuadraticArc fitQuadraticArc(const Vec3f& start, const Vec3f& end,
                             const std::vector<Vec3f>& startNormals,
                             const std::vector<Vec3f>& endNormals)
{
    QuadraticArc arc{start, end - start, Vec3f::Zero()};
    Matrix3f g = Matrix3f::Zero();
    Vec3f v = Vec3f::Zero();
    const auto addNormal = [&](const Vec3f& n, float b) {
        g += n * n.transpose();
        v += n * b;
    };
    for (const Vec3f& n : startNormals) {
        // The start tangent is chord - bulge, so perpendicularity asks n . bulge = n . chord; g
        // and v gather the normal equations of these conditions.
        addNormal(n, n.dot(arc.chord));
    }
    for (const Vec3f& n : endNormals) {
        // The end tangent is chord + bulge, which flips the sign of the right-hand side.
        addNormal(n, -n.dot(arc.chord));
    }

    // adj(G + eps I) = A + eps R + eps^2 I; the first order whose trace term does not vanish
    // gives a third of the minimum-norm least-squares bulge.
    Matrix3f a;
    Matrix3f r;
    const Matrix3f e = Matrix3f::Identity();
    for (int k = 0; k < 3; ++k) {
        const int k1 = (k + 1) % 3;
        const int k2 = (k + 2) % 3;
        a.row(k) = cross(g.col(k1), g.col(k2)).transpose();
        r.row(k) = (cross(g.col(k1), e.col(k2)) + cross(e.col(k1), g.col(k2))).transpose();
    }
    const float s0 = (a * g).trace();
    const float s1 = a.trace() + (r * g).trace();
    const float s2 = g.trace() + r.trace();
    // One start normal (0, 0, 1) with chord (1, 0, 0.3) gives s0 = s1 = 0 and s2 = 3, so the bulge
    // is (0, 0, 0.1). Without normals all three vanish and the arc stays straight.
    if (!nearlyEqual(s0, 0.0f)) {
        arc.bulge = a * v / s0;
    } else if (!nearlyEqual(s1, 0.0f)) {
        arc.bulge = r * v / s1;
    } else if (!nearlyEqual(s2, 0.0f)) {
        arc.bulge = v / s2;
    }
    // Normals that are not numbers would make every later point of the curve one too.
    if (!arc.bulge.allFinite()) {
        arc.bulge = Vec3f::Zero();
    }
    return arc;
}

bool nearlyEqual(float a, float b)
{
    // An absolute tolerance; NaN compares as not equal, so in fitQuadraticArc it reaches the
    // finiteness check on the bulge.
    return std::abs(static_cast<double>(a) - static_cast<double>(b)) < 1e-4;
}
