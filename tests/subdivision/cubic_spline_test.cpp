/*
 * Tests fitting a parametric cubic spline through points, the quadratic arcs that can shape its
 * ends, and evaluation of the result. A fit gives one cubic per chord with its own parameter from
 * 0 to 1, plus an interval that relates this to the parameter of the whole curve. Properties such
 * as interpolation and continuity are checked over a table of fits, and the coefficients are
 * compared exactly with a system assembled here row by row. Degenerate input must fall back to
 * finite straight segments. The last tests evaluate points and tangents, inside and beyond the
 * curve.
 */
#include "subdivision/cubic_spline.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

constexpr float kTolerance = 1e-4f;

void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance = kTolerance)
{
    // A NaN distance fails the comparison, so non-finite results do not slip through. A tolerance
    // of 0 demands equal coordinates, though 0 and -0 still match.
    EXPECT_LE((actual - expected).norm(), tolerance) << "actual (" << actual.transpose()
                                                     << ") expected (" << expected.transpose() << ")";
}

Vec3f evaluate(const CubicSegment& s, double t)
{
    // Sums in double and rounds once at the end, so that the reference adds little error of its
    // own.
    return (s.a0.cast<double>() + s.a1.cast<double>() * t + s.a2.cast<double>() * t * t +
            s.a3.cast<double>() * t * t * t)
        .cast<float>();
}

// Derivatives of a0 + a1 t + a2 t^2 + a3 t^3 at t = 1, with respect to the segment's own
// parameter. Callers divide by the interval, or its square, to compare neighbouring segments.
Vec3f firstDerivativeAtEnd(const CubicSegment& s) { return s.a1 + 2.0f * s.a2 + 3.0f * s.a3; }
Vec3f secondDerivativeAtEnd(const CubicSegment& s) { return 2.0f * s.a2 + 6.0f * s.a3; }

// Looks at the coefficients as well as the intervals, since a failed solve can leave either one
// not finite.
bool allFinite(const CubicSpline& curve)
{
    for (const CubicSegment& s : curve.segments) {
        if (!s.a0.allFinite() || !s.a1.allFinite() || !s.a2.allFinite() || !s.a3.allFinite()) {
            return false;
        }
    }
    for (float h : curve.intervals) {
        if (!std::isfinite(h)) {
            return false;
        }
    }
    return true;
}

// A bent open path and a skew closed loop whose chords differ in length.
const std::vector<Vec3f> openPath = {Vec3f(0, 0, 0), Vec3f(1, 0.5f, 0), Vec3f(2, 2, 0.5f),
                                     Vec3f(2.5f, 4, 1), Vec3f(4, 4.5f, 3)};
const std::vector<Vec3f> closedLoop = {Vec3f(1, 0, 0), Vec3f(0, 2, 0.5f), Vec3f(-1, 0.2f, 0),
                                       Vec3f(-0.5f, -1, -0.5f), Vec3f(0.4f, -1.5f, 0.2f)};

QuadraticArc arcFrom(const Vec3f& start, const Vec3f& end, const Vec3f& bulge)
{
    // The arc is origin + (chord - bulge) t + bulge t^2. It meets both end points whatever the
    // bulge, and its tangent is chord - bulge at the start and chord + bulge at the end.
    return {start, end - start, bulge};
}

// ---- Quadratic arcs ----

struct ArcCase {
    std::string name;
    Vec3f end;
    std::vector<Vec3f> startNormals;
    std::vector<Vec3f> endNormals;
    Vec3f bulge;
};

void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }

class ArcFit : public testing::TestWithParam<ArcCase> {};

// A start normal n asks for n . (chord - x) = 0 and an end normal for n . (chord + x) = 0. The
// bulge is a third of the least-squares x, and the shortest x where the normals leave a direction
// free.
TEST_P(ArcFit, BulgeIsAThirdOfTheLeastSquaresSolution)
{
    const ArcCase& c = GetParam();
    const QuadraticArc arc = fitQuadraticArc(Vec3f::Zero(), c.end, c.startNormals, c.endNormals);
    expectNear(arc.origin, Vec3f::Zero(), 0.0f);
    expectNear(arc.chord, c.end, 0.0f);
    expectNear(arc.bulge, c.bulge, 1e-6f);
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// In rank_two the normals fix x and y to the chord's 1 and 1 while z stays free and becomes 0,
// hence (1, 1, 0) / 3. Without normals, or with a NaN in one, the bulge is zero and the arc is its
// chord.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArcFit,
    testing::Values(
        ArcCase{"full_rank", Vec3f(1, 2, 3), {Vec3f::UnitX(), Vec3f::UnitY(), Vec3f::UnitZ()}, {},
                Vec3f(1, 2, 3) / 3.0f},
        ArcCase{"rank_two", Vec3f(1, 1, 1), {Vec3f::UnitX(), Vec3f::UnitY()}, {}, Vec3f(1, 1, 0) / 3.0f},
        ArcCase{"rank_one", Vec3f(1, 0, 1), {Vec3f::UnitZ()}, {}, Vec3f(0, 0, 1) / 3.0f},
        ArcCase{"normals_across_the_chord", Vec3f(1, 0, 0), {Vec3f::UnitZ()}, {Vec3f::UnitZ()}, Vec3f::Zero()},
        ArcCase{"no_normals", Vec3f(1, 2, 3), {}, {}, Vec3f::Zero()},
        ArcCase{"normal_not_a_number", Vec3f(1, 0, 1), {Vec3f(nan, 0, 1)}, {}, Vec3f::Zero()}),
    [](const testing::TestParamInfo<ArcCase>& info) { return info.param.name; });

TEST(QuadraticArc, EndNormalsBendTheEnd)
{
    // An end normal along the chord asks the end tangent to turn away from it.
    const QuadraticArc arc = fitQuadraticArc(Vec3f::Zero(), Vec3f(1, 0, 0), {}, {Vec3f::UnitX()});
    // The condition 1 + x = 0 gives x = -1, and a third of it is the bulge.
    expectNear(arc.bulge, Vec3f(-1.0f / 3.0f, 0, 0), 1e-6f);
}

TEST(QuadraticArc, UnitTangentIsUnitOrZero)
{
    // The tangent is (2, 0, 0) - (0, 1, 0) = (2, -1, 0) at 0 and (2, 1, 0) at 1; the bulge cancels
    // halfway.
    const QuadraticArc arc = arcFrom(Vec3f::Zero(), Vec3f(2, 0, 0), Vec3f(0, 1, 0));
    expectNear(arc.unitTangentAt(0.0), Vec3f(2, -1, 0).normalized(), 1e-6f);
    expectNear(arc.unitTangentAt(1.0), Vec3f(2, 1, 0).normalized(), 1e-6f);
    expectNear(arc.unitTangentAt(0.5), Vec3f::UnitX(), 1e-6f);

    // The chord equals the bulge, so the start tangent is zero and normalising it would divide by
    // zero. The answer has to be the zero vector.
    const QuadraticArc vanishing = arcFrom(Vec3f::Zero(), Vec3f(1, 0, 0), Vec3f(1, 0, 0));
    expectNear(vanishing.unitTangentAt(0.0), Vec3f::Zero(), 0.0f);
}

TEST(NearlyEqual, ThresholdIsOneTenThousandth)
{
    EXPECT_TRUE(nearlyEqual(1.0f, 1.00005f));
    // A gap of 5e-5 counts as equal even against 0, where a purely relative test would refuse it.
    // NaN equals nothing.
    EXPECT_TRUE(nearlyEqual(-5e-5f, 0.0f));
    EXPECT_FALSE(nearlyEqual(1.0f, 1.0002f));
    EXPECT_FALSE(nearlyEqual(0.0f, 2e-4f));
    EXPECT_FALSE(nearlyEqual(nan, 0.0f));
}

// ---- Fits ----

TEST(FitCubicSpline, TwoOpenPointsGiveALine)
{
    const CubicSpline curve = fitCubicSpline({Vec3f(1, 2, 3), Vec3f(3, 2, 1)}, false);
    ASSERT_EQ(curve.segments.size(), 1u);
    // A single segment takes up the whole parameter range.
    EXPECT_EQ(curve.intervals, std::vector<float>{1.0f});
    const CubicSegment& s = curve.segments[0];
    expectNear(s.a0, Vec3f(1, 2, 3), 0.0f);
    expectNear(s.a1, Vec3f(2, 0, -2), 0.0f);
    expectNear(s.a2, Vec3f::Zero(), 0.0f);
    expectNear(s.a3, Vec3f::Zero(), 0.0f);
    expectNear(curve.pointAt(0.5), Vec3f(2, 2, 2), 1e-6f);
}

TEST(FitCubicSpline, TwoOpenPointsWithAStartArcFollowTheArc)
{
    const QuadraticArc arc = arcFrom(Vec3f::Zero(), Vec3f(1, 0, 0), Vec3f(0, 0.5f, 0));
    // The bulge of 7 in z would be plain to see if the end arc had any influence here.
    const QuadraticArc ignored = arcFrom(Vec3f::Zero(), Vec3f(1, 0, 0), Vec3f(0, 0, 7));
    const CubicSpline curve = fitCubicSpline({Vec3f::Zero(), Vec3f(1, 0, 0)}, false, arc, ignored);
    ASSERT_EQ(curve.segments.size(), 1u);
    const CubicSegment& s = curve.segments[0];
    expectNear(s.a0, arc.origin, 0.0f);
    // With two points the segment is the arc itself, so a1 = (1, -0.5, 0) and a2 = (0, 0.5, 0),
    // with no cubic term.
    expectNear(s.a1, arc.chord - arc.bulge, 0.0f);
    expectNear(s.a2, arc.bulge, 0.0f);
    expectNear(s.a3, Vec3f::Zero(), 0.0f);
    EXPECT_EQ(curve.segments[0].a2, fitCubicSpline({Vec3f::Zero(), Vec3f(1, 0, 0)}, false, arc).segments[0].a2);
}

TEST(FitCubicSpline, EquallySpacedCollinearPointsGiveStraightSegments)
{
    const CubicSpline curve = fitCubicSpline({Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(2, 2, 0)}, false);
    ASSERT_EQ(curve.segments.size(), 2u);
    EXPECT_FLOAT_EQ(curve.intervals[0], 0.5f);
    EXPECT_FLOAT_EQ(curve.intervals[1], 0.5f);
    for (const CubicSegment& s : curve.segments) {
        // a1 is the derivative over the segment's own 0 to 1, so it equals the whole chord
        // although the interval is 0.5.
        expectNear(s.a1, Vec3f(1, 1, 0), 1e-5f);
        expectNear(s.a2, Vec3f::Zero(), 1e-5f);
        expectNear(s.a3, Vec3f::Zero(), 1e-5f);
    }
}

TEST(FitCubicSpline, IntervalsAreCentripetal)
{
    const CubicSpline curve = fitCubicSpline({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 4, 0)}, false);
    ASSERT_EQ(curve.intervals.size(), 2u);
    // Chord lengths 1 and 4 have square roots 1 and 2, and dividing by their sum gives 1/3 and
    // 2/3. Intervals in proportion to length would be 1/5 and 4/5.
    EXPECT_FLOAT_EQ(curve.intervals[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(curve.intervals[1], 2.0f / 3.0f);
}

// An absent arc stands for the default end condition, a vanishing cubic term in that end segment.
// The closed cases leave both arcs empty.
struct FitCase {
    std::string name;
    std::vector<Vec3f> points;
    bool closed;
    std::optional<QuadraticArc> startArc;
    std::optional<QuadraticArc> endArc;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class EveryFit : public testing::TestWithParam<FitCase> {
protected:
    // Fitted anew for each test from its parameter, which GoogleTest sets before it constructs the
    // fixture.
    CubicSpline curve = fitCubicSpline(GetParam().points, GetParam().closed, GetParam().startArc,
                                       GetParam().endArc);
    std::size_t segmentCount() const
    {
        // A closed curve has an additional segment from the last point back to the first.
        return GetParam().closed ? GetParam().points.size() : GetParam().points.size() - 1;
    }
};

TEST_P(EveryFit, InterpolatesEveryPoint)
{
    const std::vector<Vec3f>& points = GetParam().points;
    ASSERT_EQ(curve.segments.size(), segmentCount());
    ASSERT_EQ(curve.intervals.size(), segmentCount());
    // Runs one past the last segment start to include the end of the curve. On a closed curve the
    // index wraps there to point 0; on an open one it is the last point.
    for (std::size_t i = 0; i <= segmentCount(); ++i) {
        SCOPED_TRACE(i);
        expectNear(curve.pointAt(static_cast<double>(i)), points[i % points.size()]);
    }
}

TEST_P(EveryFit, IntervalsArePositiveAndSumToOne)
{
    float sum = 0.0f;
    for (float h : curve.intervals) {
        EXPECT_GT(h, 0.0f);
        sum += h;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST_P(EveryFit, IsTwiceContinuousWithIntervalScaling)
{
    const std::size_t count = curve.segments.size();
    // The closing joint, from the last segment to the first, exists on closed curves only.
    const std::size_t joints = GetParam().closed ? count : count - 1;
    for (std::size_t i = 0; i < joints; ++i) {
        SCOPED_TRACE(i);
        const std::size_t next = (i + 1) % count;
        const CubicSegment& s = curve.segments[i];
        const CubicSegment& n = curve.segments[next];
        const float h = curve.intervals[i];
        const float hNext = curve.intervals[next];
        // Along the whole curve the parameter advances by h while t goes from 0 to 1. First
        // derivatives are therefore divided by h and second ones by h * h; the raw coefficients of
        // neighbours need not agree.
        const Vec3f d1 = firstDerivativeAtEnd(s) / h;
        const Vec3f d2 = secondDerivativeAtEnd(s) / (h * h);
        // The next segment starts at t = 0, where its derivatives are a1 and 2 a2. The tolerance
        // grows with the size of the derivative, which small intervals make large.
        expectNear(d1, n.a1 / hNext, 1e-4f * (1.0f + d1.norm()));
        expectNear(d2, 2.0f * n.a2 / (hNext * hNext), 1e-4f * (1.0f + d2.norm()));
    }
}

const QuadraticArc startArc = arcFrom(openPath[0], openPath[1], Vec3f(0, 0.4f, 0.1f));
const QuadraticArc endArc = arcFrom(openPath[3], openPath[4], Vec3f(0.3f, -0.2f, 0));

// Kept apart from the closed cases because OpenFit needs fits that have two ends.
std::vector<FitCase> openFits()
{
    return {FitCase{"open_three", {openPath[0], openPath[1], openPath[2]}, false, {}, {}},
            FitCase{"open", openPath, false, {}, {}},
            FitCase{"open_start_arc", openPath, false, startArc, {}},
            FitCase{"open_end_arc", openPath, false, {}, endArc},
            FitCase{"open_both_arcs", openPath, false, startArc, endArc}};
}

std::vector<FitCase> everyFit()
{
    std::vector<FitCase> fits = openFits();
    fits.push_back({"closed_two", {Vec3f(0, 0, 0), Vec3f(1, 2, 3)}, true, {}, {}});
    fits.push_back({"closed_triangle", {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 3, 1)}, true, {}, {}});
    fits.push_back({"closed", closedLoop, true, {}, {}});
    // Near 100 floats lie about 7.6e-6 apart, so this case shows whether the solve loses too much
    // precision away from the origin.
    fits.push_back({"closed_far_from_origin",
                    {Vec3f(100, 100, 100), Vec3f(101, 100, 100), Vec3f(101, 101, 100.5f), Vec3f(100, 101.5f, 100)},
                    true, {}, {}});
    return fits;
}

std::string fitName(const testing::TestParamInfo<FitCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, EveryFit, testing::ValuesIn(everyFit()), fitName);

// Open fits of three or more points end with an arc's unit tangent or a vanishing cubic term.
class OpenFit : public EveryFit {};

TEST_P(OpenFit, EndsFollowTheirConditions)
{
    const FitCase& c = GetParam();
    const CubicSegment& first = curve.segments.front();
    const CubicSegment& last = curve.segments.back();
    const std::vector<Vec3f>& p = c.points;
    if (c.startArc) {
        // The arc gives only the direction. The speed is the length of the end chord, which suits
        // a parameter that crosses that segment from 0 to 1.
        expectNear(first.a1, c.startArc->unitTangentAt(0.0) * (p[1] - p[0]).norm(), 1e-5f);
    } else {
        expectNear(first.a3, Vec3f::Zero(), 1e-5f);
    }
    if (c.endArc) {
        expectNear(firstDerivativeAtEnd(last),
                   c.endArc->unitTangentAt(1.0) * (p[p.size() - 1] - p[p.size() - 2]).norm(), 1e-5f);
    } else {
        expectNear(last.a3, Vec3f::Zero(), 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFit, testing::ValuesIn(openFits()), fitName);

// A curve through scaled points is the scaled curve: the end conditions scale with their segments.
TEST_P(OpenFit, ScalesWithItsPoints)
{
    const FitCase& c = GetParam();
    // An arc is made of lengths throughout, so origin, chord and bulge scale alike; a missing arc
    // must stay missing to keep the end condition the same.
    const auto scaledArc = [](const std::optional<QuadraticArc>& arc, float k) -> std::optional<QuadraticArc> {
        if (!arc) {
            return std::nullopt;
        }
        return QuadraticArc{arc->origin * k, arc->chord * k, arc->bulge * k};
    };
    for (const float k : {0.01f, 10.0f}) {
        std::vector<Vec3f> points;
        for (const Vec3f& p : c.points) {
            points.push_back(p * k);
        }
        const CubicSpline scaled = fitCubicSpline(points, false, scaledArc(c.startArc, k), scaledArc(c.endArc, k));
        // Steps of 0.25 are exact in binary, so x meets each joint and the end without drift.
        for (double x = 0.0; x <= static_cast<double>(points.size() - 1); x += 0.25) {
            expectNear(scaled.pointAt(x), curve.pointAt(x) * k, 1e-4f * k);
        }
    }
}

TEST(FitCubicSpline, ClosedFitHasOneSegmentPerPoint)
{
    const CubicSpline curve = fitCubicSpline(closedLoop, true);
    ASSERT_EQ(curve.segments.size(), closedLoop.size());
    expectNear(curve.pointAt(static_cast<double>(closedLoop.size())), closedLoop[0]);
    // The parameter at the end evaluates the last segment at its far side, and 0 the first at its
    // start, so this tests the closing joint from both sides.
    expectNear(curve.tangentAt(static_cast<double>(closedLoop.size())), curve.tangentAt(0.0),
               1e-3f * curve.tangentAt(0.0).norm());
}

// ---- The system as written out row by row, each coordinate solved on its own ----

// Columns 4i .. 4i + 3 of segment i hold a3, a2, a1, a0; rows and coefficients in the fit's order.
CubicSpline referenceFit(const std::vector<Vec3f>& p, bool closed, const std::optional<QuadraticArc>& startArc,
                         const std::optional<QuadraticArc>& endArc)
{
    const int n = static_cast<int>(p.size());
    const int segments = closed ? n : n - 1;
    std::vector<float> h(static_cast<std::size_t>(segments));
    float sum = 0.0f;
    for (int i = 0; i < segments; ++i) {
        // The interval is the square root of the chord length, normalised below in the same float
        // arithmetic as the fit, because the test compares intervals exactly.
        h[std::size_t(i)] = std::sqrt((p[std::size_t(i)] - p[std::size_t((i + 1) % n)]).norm());
        sum += h[std::size_t(i)];
    }
    for (float& d : h) {
        d /= sum;
    }
    std::vector<Eigen::Triplet<double>> entries;
    std::vector<Vec3f> targets;
    // Adds one equation. The number of targets so far is its row index, so the target has to be
    // appended after the entries. Coefficients are computed in float and then widened to double,
    // which matters for the exact comparison.
    const auto row = [&](std::initializer_list<std::pair<int, float>> columns, const Vec3f& target) {
        for (const auto& [column, value] : columns) {
            entries.emplace_back(static_cast<int>(targets.size()), column, double(value));
        }
        targets.push_back(target);
    };
    for (int i = 0; i < segments; ++i) {
        const int c = 4 * i;
        // Two rows per segment for its ends: a0 is the point at t = 0, and the sum of all four
        // coefficients is the point at t = 1.
        row({{c + 3, 1.0f}}, p[std::size_t(i)]);
        row({{c, 1.0f}, {c + 1, 1.0f}, {c + 2, 1.0f}, {c + 3, 1.0f}}, p[std::size_t((i + 1) % n)]);
        // The last open segment has no joint after it. The two rows it lacks are the end
        // conditions below: 5 open points give 4 segments, 3 * 4 + 2 + 2 = 16 rows for 16
        // unknowns.
        if (!closed && i == segments - 1) {
            continue;
        }
        const int next = (i + 1) % segments;
        const float a = h[std::size_t(i)];
        const float b = h[std::size_t(next)];
        // Equal first derivatives at the joint: (3 a3 + 2 a2 + a1) / a of this segment less a1 / b
        // of the next.
        row({{c, 3.0f / a}, {c + 1, 2.0f / a}, {c + 2, 1.0f / a}, {4 * next + 2, -1.0f / b}}, Vec3f::Zero());
        // Equal second derivatives: (6 a3 + 2 a2) / a^2 less 2 a2 / b^2 of the next segment.
        row({{c, 6.0f / (a * a)}, {c + 1, 2.0f / (a * a)}, {4 * next + 1, -2.0f / (b * b)}}, Vec3f::Zero());
    }
    if (!closed) {
        const int last = 4 * (segments - 1);
        if (startArc) {
            // Column 2 is a1 of the first segment, the derivative at its start. Without an arc,
            // column 0 sets its a3 to zero instead.
            row({{2, 1.0f}}, startArc->unitTangentAt(0.0) * (p[1] - p[0]).norm());
        } else {
            row({{0, 1.0f}}, Vec3f::Zero());
        }
        if (endArc) {
            // The derivative at t = 1 of the last segment, 3 a3 + 2 a2 + a1.
            row({{last, 3.0f}, {last + 1, 2.0f}, {last + 2, 1.0f}},
                endArc->unitTangentAt(1.0) * (p[std::size_t(n) - 1] - p[std::size_t(n) - 2]).norm());
        } else {
            row({{last, 1.0f}}, Vec3f::Zero());
        }
    }
    Eigen::SparseMatrix<double> matrix(4 * segments, 4 * segments);
    matrix.setFromTriplets(entries.begin(), entries.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    // The pattern has to be analysed before the numeric factorisation. Both are done once, since
    // the matrix is the same for x, y and z and the right-hand side alone changes.
    lu.analyzePattern(matrix);
    lu.factorize(matrix);
    CubicSpline curve{h, std::vector<CubicSegment>(std::size_t(segments))};
    for (int coordinate = 0; coordinate < 3; ++coordinate) {
        Eigen::VectorXd rhs(4 * segments);
        for (int r = 0; r < 4 * segments; ++r) {
            rhs[r] = double(targets[std::size_t(r)][coordinate]);
        }
        const Eigen::VectorXd x = lu.solve(rhs);
        for (int i = 0; i < segments; ++i) {
            CubicSegment& s = curve.segments[std::size_t(i)];
            // Reads the unknowns back in the column order used for the rows above.
            s.a3[coordinate] = float(x[4 * i]);
            s.a2[coordinate] = float(x[4 * i + 1]);
            s.a1[coordinate] = float(x[4 * i + 2]);
            s.a0[coordinate] = float(x[4 * i + 3]);
        }
    }
    return curve;
}

// An irregular winding path: chords of many lengths, so that the solve's rounding matters.
std::vector<Vec3f> windingPath(int n)
{
    std::vector<Vec3f> points;
    for (int i = 0; i < n; ++i) {
        // The sine of i * i shifts the samples unevenly, so neither the chords nor the
        // coefficients repeat. It uses no random source, so each run sees the same points for a
        // given count.
        const float t = float(i) + 0.37f * std::sin(float(i * i));
        points.push_back(Vec3f(std::cos(0.7f * t) * (2 + std::sin(t)), std::sin(0.9f * t) * 3, 0.25f * t));
    }
    return points;
}

TEST(FitCubicSpline, MatchesTheSystemSolvedOnceForEachCoordinate)
{
    for (int n : {5, 12, 23, 40, 61}) {
        const std::vector<Vec3f> points = windingPath(n);
        const QuadraticArc start = arcFrom(points[0], points[1], Vec3f(0.1f, -0.2f, 0.05f));
        const QuadraticArc end = arcFrom(points[std::size_t(n - 2)], points[std::size_t(n - 1)], Vec3f(0, 0.3f, -0.1f));
        // These bindings hide the file-level startArc and endArc, whose end points belong to
        // another path. The three rows are an open curve without arcs, an open one with both, and
        // a closed one.
        for (const auto& [closed, startArc, endArc] :
             {std::tuple<bool, std::optional<QuadraticArc>, std::optional<QuadraticArc>>{false, {}, {}},
              {false, start, end}, {true, {}, {}}}) {
            SCOPED_TRACE(testing::Message() << n << " points, closed " << closed);
            const CubicSpline expected = referenceFit(points, closed, startArc, endArc);
            const CubicSpline curve = fitCubicSpline(points, closed, startArc, endArc);
            // Equality is exact from here on. A change in the fit's row order, column order,
            // coefficient precision or solver can fail this test even if the curve is as good as
            // before.
            ASSERT_EQ(curve.intervals, expected.intervals);
            ASSERT_EQ(curve.segments.size(), expected.segments.size());
            for (std::size_t i = 0; i < curve.segments.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(curve.segments[i].a0, expected.segments[i].a0);
                EXPECT_EQ(curve.segments[i].a1, expected.segments[i].a1);
                EXPECT_EQ(curve.segments[i].a2, expected.segments[i].a2);
                EXPECT_EQ(curve.segments[i].a3, expected.segments[i].a3);
            }
        }
    }
}

// ---- Input the spline system cannot take ----

struct DegenerateCase {
    std::string name;
    std::vector<Vec3f> points;
    bool closed;
};

void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

// Holds no arcs, so each failure comes from the points alone.
class DegenerateFit : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateFit, FallsBackToFiniteStraightSegments)
{
    const DegenerateCase& c = GetParam();
    const CubicSpline curve = fitCubicSpline(c.points, c.closed);
    // A closed single point still has one segment, which runs from the point to itself.
    const std::size_t count = c.closed ? c.points.size() : c.points.size() - 1;
    ASSERT_EQ(curve.segments.size(), count);
    ASSERT_EQ(curve.intervals.size(), count);
    ASSERT_TRUE(allFinite(curve));
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const CubicSegment& s = curve.segments[i];
        expectNear(s.a0, c.points[i], 0.0f);
        // Each segment must be its plain chord, including those far from the repeated point: one
        // bad chord makes the whole curve fall back, not just its neighbours.
        expectNear(s.a1, c.points[(i + 1) % c.points.size()] - c.points[i], 0.0f);
        expectNear(s.a2, Vec3f::Zero(), 0.0f);
        expectNear(s.a3, Vec3f::Zero(), 0.0f);
        // A zero chord would give a zero interval, and dividing by it would spoil the tangent
        // tested next, so the fallback has to assign positive intervals that still sum to one.
        EXPECT_GT(curve.intervals[i], 0.0f);
        EXPECT_TRUE(curve.tangentAt(static_cast<double>(i) + 0.5).allFinite());
        EXPECT_TRUE(curve.pointAtChordFraction(static_cast<double>(i) + 0.5).allFinite());
        sum += curve.intervals[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

// In closed_repeated_point the last point equals the first, so it is the closing segment that has
// no length. The same list would be acceptable as an open path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateFit,
    testing::Values(
        DegenerateCase{"open_repeated_point", {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 1, 0)}, false},
        DegenerateCase{"open_all_coincide", {Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1)}, false},
        DegenerateCase{"closed_repeated_point", {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 0)}, true},
        DegenerateCase{"closed_single_point", {Vec3f(1, 2, 3)}, true},
        DegenerateCase{"closed_all_coincide", {Vec3f(1, 2, 3), Vec3f(1, 2, 3)}, true},
        // A chord so short that its squared interval underflows: the continuity rows overflow.
        DegenerateCase{"open_vanishing_chord", {Vec3f(0, 0, 0), Vec3f(1e-40f, 0, 0), Vec3f(1, 1, 0)}, false}),
    [](const testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST(FitCubicSpline, TooFewPointsGiveAnEmptyCurve)
{
    for (bool closed : {false, true}) {
        const CubicSpline curve = fitCubicSpline({}, closed);
        EXPECT_TRUE(curve.segments.empty());
        EXPECT_TRUE(curve.intervals.empty());
        // With no segment to read, the evaluators must answer zero before they look up an index.
        expectNear(curve.pointAt(0.5), Vec3f::Zero(), 0.0f);
        expectNear(curve.pointAtChordFraction(0.5), Vec3f::Zero(), 0.0f);
        expectNear(curve.tangentAt(0.5), Vec3f::Zero(), 0.0f);
    }
    // One open point has no chord and so no segment, unlike the closed single point above.
    EXPECT_TRUE(fitCubicSpline({Vec3f(1, 2, 3)}, false).segments.empty());
}

TEST(FitCubicSpline, TwoOpenPointsIgnoreAStartArcThatIsNotANumber)
{
    const QuadraticArc arc = arcFrom(Vec3f::Zero(), Vec3f(1, 0, 0), Vec3f(nan, 0, 0));
    const CubicSpline curve = fitCubicSpline({Vec3f::Zero(), Vec3f(1, 0, 0)}, false, arc);
    ASSERT_TRUE(allFinite(curve));
    // The NaN arc is dropped and the chord used, as if no arc had been given.
    expectNear(curve.segments[0].a1, Vec3f(1, 0, 0), 0.0f);
}

TEST(FitCubicSpline, ArcsThatAreNotNumbersFallBackToStraightSegments)
{
    const QuadraticArc arc = arcFrom(openPath[0], openPath[1], Vec3f(nan, 0, 0));
    const CubicSpline curve = fitCubicSpline(openPath, false, arc, arc);
    ASSERT_TRUE(allFinite(curve));
    ASSERT_EQ(curve.segments.size(), openPath.size() - 1);
    // Segment 2 touches neither end, so its being straight shows that the fallback covers the
    // whole curve and not only the segments the arcs bend.
    expectNear(curve.segments[2].a1, openPath[3] - openPath[2], 0.0f);
}

// ---- Evaluation ----

class Evaluation : public testing::Test {
protected:
    CubicSpline curve = fitCubicSpline(openPath, false);
    // Computed from curve, so it has to be declared after it. Five points give four segments, so
    // the curve ends at 4.
    double end = static_cast<double>(curve.segments.size());
};

TEST_F(Evaluation, PointAtExtrapolatesTheEndSegments)
{
    // Past the end the last segment goes on with its own t: 4.5 is t = 1.5 in segment 3. Before
    // the start the first one takes negative t. In between, the whole part picks the segment, so
    // 1.75 is t = 0.75 in segment 1.
    expectNear(curve.pointAt(end + 0.5), evaluate(curve.segments.back(), 1.5), 1e-5f);
    expectNear(curve.pointAt(end + 3.0), evaluate(curve.segments.back(), 4.0), 1e-3f);
    expectNear(curve.pointAt(-0.25), evaluate(curve.segments.front(), -0.25), 1e-5f);
    expectNear(curve.pointAt(1.75), evaluate(curve.segments[1], 0.75), 1e-5f);
}

TEST_F(Evaluation, PointAtSurvivesParametersFarOutside)
{
    // Neither 1e30 nor NaN can be converted to an int, so the segment has to be chosen by limiting
    // the value before any conversion. Cubing 1e30 then overflows a float, and the result is not
    // finite.
    EXPECT_FALSE(curve.pointAt(1e30).allFinite()); // extrapolated, not read outside the table
    EXPECT_TRUE(curve.pointAt(-1e3).allFinite());
    EXPECT_FALSE(curve.pointAt(std::nan("")).allFinite());
}

TEST_F(Evaluation, TangentIsTheDerivativeOverTheInterval)
{
    for (std::size_t k = 0; k < curve.segments.size(); ++k) {
        SCOPED_TRACE(k);
        // A whole parameter is t = 0 of segment k, where the derivative is a1 and dividing by the
        // interval gives the rate along the whole curve.
        expectNear(curve.tangentAt(static_cast<double>(k)), curve.segments[k].a1 / curve.intervals[k], 1e-5f);
    }
    const Vec3f atEnd = firstDerivativeAtEnd(curve.segments.back()) / curve.intervals.back();
    expectNear(curve.tangentAt(end), atEnd, 1e-5f);
    // Slightly beyond the end, by less than the 1e-4 of nearlyEqual, the tangent is still the one
    // at the end.
    expectNear(curve.tangentAt(end + 5e-5), atEnd, 1e-5f);
}

TEST_F(Evaluation, TangentMatchesAFiniteDifference)
{
    const double x = 2.3;
    const double step = 1e-3;
    const Vec3f difference = (curve.pointAt(x + step) - curve.pointAt(x - step)) / float(2 * step);
    // pointAt advances by one per segment, so its difference quotient lacks the division by the
    // interval that tangentAt makes. Multiplying by the interval of segment 2, which holds 2.3,
    // brings the two together.
    expectNear(curve.tangentAt(x) * curve.intervals[2], difference, 1e-2f);
}

TEST_F(Evaluation, SegmentCurveKeepsOrReversesASegment)
{
    for (int k = 0; k < static_cast<int>(curve.segments.size()); ++k) {
        SCOPED_TRACE(k);
        const CubicSpline kept = curve.segmentCurve(k, true);
        const CubicSpline reversed = curve.segmentCurve(k, false);
        EXPECT_EQ(kept.intervals, std::vector<float>{1.0f});
        EXPECT_EQ(reversed.intervals, std::vector<float>{1.0f});
        ASSERT_EQ(reversed.segments.size(), 1u);
        for (double t : {0.0, 0.2, 0.5, 0.9, 1.0}) {
            expectNear(kept.pointAt(t), curve.pointAt(k + t), 1e-5f);
            // Reversed, t = 0.2 of the extracted curve is t = 0.8 of the original segment.
            expectNear(reversed.pointAt(t), curve.pointAt(k + 1 - t), 1e-5f);
        }
    }
    // The index is checked and not limited to the curve's range, unlike the parameter of pointAt.
    EXPECT_THROW(curve.segmentCurve(static_cast<int>(curve.segments.size()), true), std::out_of_range);
    EXPECT_THROW(curve.segmentCurve(-1, false), std::out_of_range);
}

TEST_F(Evaluation, ChordFractionOutsideTheCurveIsPointAt)
{
    for (double x : {end, end + 0.3, end + 2.0, -0.5}) {
        // The end itself counts as outside, since no segment starts there; the results must agree
        // exactly.
        expectNear(curve.pointAtChordFraction(x), curve.pointAt(x), 0.0f);
    }
}

TEST(ChordFraction, StraightSegmentGivesTheChordPoint)
{
    const CubicSpline line = fitCubicSpline({Vec3f(1, 1, 1), Vec3f(4, -3, 1)}, false);
    const float length = 5.0f;
    for (double f : {0.0, 0.1, 1.0 / 3.0, 0.5, 0.77, 0.999}) {
        SCOPED_TRACE(f);
        const Vec3f expected = Vec3f(1, 1, 1) + Vec3f(3, -4, 0) * float(f);
        // The chord (3, -4, 0) has length 5. A parameter error of 2^-11 moves the point by at most
        // 5 / 2048, about 0.0024.
        expectNear(line.pointAtChordFraction(f), expected, length * std::ldexp(1.0f, -11));
    }
}

// The parameter whose point projects onto the chord at fraction f, found to double precision.
double exactChordParameter(const CubicSegment& s, double f)
{
    const Eigen::Vector3d a = s.a0.cast<double>();
    // The sum of the coefficients is the point at t = 1, so this is the vector from the segment's
    // start to its end.
    const Eigen::Vector3d chord = (s.a0 + s.a1 + s.a2 + s.a3).cast<double>() - a;
    double lo = 0.0;
    double hi = 1.0;
    // Halves the range 60 times, down to about 1e-18. The point's projection is compared with f
    // times the squared chord length, which avoids a division. This needs the projection to grow
    // along the segment; if it turned back, several parameters could fit.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        const Eigen::Vector3d p = evaluate(s, mid).cast<double>();
        ((p - a).dot(chord) > f * chord.squaredNorm() ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

TEST_F(Evaluation, ChordFractionOnACurvedSegmentIsAccurate)
{
    for (std::size_t k = 0; k < curve.segments.size(); ++k) {
        const CubicSegment& s = curve.segments[k];
        float speed = 0.0f;
        // Samples the speed at 65 places. A step of 1/64 is exact, so t = 1 is included. The
        // largest speed turns an allowed error in the parameter into one in distance.
        for (double t = 0.0; t <= 1.0; t += 1.0 / 64) {
            speed = std::max(speed, (s.a1 + 2.0f * float(t) * s.a2 + 3.0f * float(t * t) * s.a3).norm());
        }
        for (double f : {0.125, 0.3, 0.5, 0.8}) {
            SCOPED_TRACE(testing::Message() << "segment " << k << " fraction " << f);
            const Vec3f expected = evaluate(s, exactChordParameter(s, f));
            // Allows a parameter error of 2^-11 at the highest speed, plus a little for rounding
            // in float.
            expectNear(curve.pointAtChordFraction(double(k) + f), expected,
                       speed * std::ldexp(1.0f, -11) + 1e-5f);
        }
    }
}

} // namespace
