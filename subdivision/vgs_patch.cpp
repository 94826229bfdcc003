#include "subdivision/vgs_patch.h"

#include "subdivision/feature_normals.h"

#include <Eigen/SVD>

#include <cmath>

const MonomialExponents cubicMonomialExponents = {
    {0, 1, 0, 2, 1, 0, 3, 2, 1, 0},
    {0, 0, 1, 0, 1, 2, 0, 1, 2, 3},
};

namespace {

constexpr double thinCornerAngle = 0.5235987755982988;  // pi / 6
// A patch that needs more doublings to reach the wanted distance does not open up across its base
// (a zero-area triangle); its plain point is taken instead.
constexpr int maxDoublings = 40;

// At most 10 x 10, kept on the stack: a patch is fitted for every strip side of a refinement. The
// matrices stay dynamically sized so that the solve takes the same steps as for a heap matrix.
using Basis = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 10, 10>;
using Targets = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 10, 3>;

using CubicPowers = std::array<double, 4>;

// {1, x, x^2, x^3}, each the previous one times x, as powers (x, 3) gives them.
CubicPowers cubicPowers(double x)
{
    CubicPowers p;
    p[0] = 1.0;
    for (int i = 1; i < 4; ++i)
        p[std::size_t(i)] = p[std::size_t(i) - 1] * x;
    return p;
}

template <class BasisMatrix, class TargetMatrix>
void writeBasisRow(BasisMatrix& basis, TargetMatrix& targets, Eigen::Index row, const Vec2f& uv, const Vec3f& target)
{
    const CubicPowers pu = cubicPowers(uv.x());
    const CubicPowers pv = cubicPowers(uv.y());
    for (int k = 0; k < 10; ++k)
        basis(row, k) = pu[std::size_t(cubicMonomialExponents.u[k])] * pv[std::size_t(cubicMonomialExponents.v[k])];
    for (int c = 0; c < 3; ++c)
        targets(row, c) = target[c];
}

VgsPatch::Coefficients solveLeastSquares(const Basis& basis, const Targets& targets)
{
    if (!basis.allFinite() || !targets.allFinite())
        return VgsPatch::Coefficients::Zero();
    // Below 16 columns BDCSVD hands the matrix to JacobiSVD and solves with its factors.
    const Eigen::JacobiSVD<Basis> svd(basis, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Targets solution = svd.solve(targets);
    if (!solution.allFinite())
        return VgsPatch::Coefficients::Zero();
    return solution;
}

template <std::size_t N>
using Samples = std::array<Vec3f, N>;

template <std::size_t N>
Samples<N> sampleAt(const CubicSpline& curve, const double (&parameters)[N])
{
    Samples<N> out;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = curve.pointAtChordFraction(parameters[i]);
    return out;
}

constexpr double thirdsAt[2] = {1.0 / 3.0, 2.0 / 3.0};
constexpr double halfAt[1] = {0.5};

// The fit of a corner thinner than 30 degrees whose curved edges leave their chords by more than
// half the corner angle is made planar.
bool curvedEdgesTooWide(const HalfEdge (&walk)[3], const std::vector<Vec3f>& corners, const Samples<2> (&samples)[3],
                        const IndexedMesh& mesh)
{
    for (int i = 0; i < 3; ++i) {
        const int p = (i + 1) % 3;  // the head of walk[i]
        const float alpha = cornerAngle(walk[i], mesh);
        if (!(alpha < thinCornerAngle))
            continue;
        const Vec3f& corner = corners[p];
        const struct {
            int edge;
            int end;
        } edges[2] = {{i, i}, {p, (p + 1) % 3}};
        for (const auto& e : edges) {
            const Vec3f chord = (corners[e.end] - corner).normalized();
            for (const Vec3f& s : samples[e.edge]) {
                const float beta = std::acos((s - corner).normalized().dot(chord));
                if (2 * beta > alpha)
                    return true;
            }
        }
    }
    return false;
}

// The edge curves of a face's three half-edges, from h on.
struct FaceCurves {
    HalfEdge walk[3];
    CubicSpline curves[3];
};

FaceCurves faceCurves(const HalfEdge& h, SubdivisionMesh* mesh)
{
    const FaceAdjacency& adjacency = mesh->adjacency();
    FaceCurves out{{h, adjacency.next(h), adjacency.previous(h)}, {}};
    for (int i = 0; i < 3; ++i)
        out.curves[i] = edgeCurve(out.walk[i], mesh);
    return out;
}

// The triangle fit of h; the edge curves are only needed (and only read) when the fit may be cubic.
void fitTriangleOn(VgsPatch& patch, const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar,
                   const FaceCurves* curves)
{
    const FaceAdjacency& adjacency = mesh->adjacency();
    const HalfEdge walk[3] = {h, adjacency.next(h), adjacency.previous(h)};
    for (int i = 0; i < 3; ++i)
        patch.points.push_back(walk[i].tailPosition(*mesh));
    Samples<2> samples[3];
    if (!forcePlanar)
        for (int i = 0; i < 3; ++i)
            samples[i] = sampleAt(curves->curves[i], thirdsAt);
    const std::vector<Vec3f>& points = patch.points;
    patch.uvs = {localEdgeCoordinates(points[0], points[1], points[2], false)};
    const Vec2f parameters[3] = {Vec2f(0, 0), Vec2f(1, 0), patch.uvs[0]};

    const bool fellBack = !forcePlanar && curvedEdgesTooWide(walk, points, samples, *mesh);
    const bool planar = forcePlanar || fellBack;

    const Eigen::Index rows = planar ? 10 : 9;
    Basis basis = Basis::Zero(rows, 10);
    Targets targets = Targets::Zero(rows, 3);
    Eigen::Index r = 0;
    for (int i = 0; i < 3; ++i) {
        writeBasisRow(basis, targets, r++, parameters[i], points[std::size_t(i)]);
        if (planar)
            continue;
        for (int s = 0; s < 2; ++s) {
            const float t = s == 0 ? 1.0f / 3.0f : 2.0f / 3.0f;
            const Vec2f uv = t * parameters[(i + 1) % 3] + (1 - t) * parameters[i];
            writeBasisRow(basis, targets, r++, uv, samples[i][std::size_t(s)]);
        }
    }
    // Zero quadratic and cubic terms: the affine map through the three corners.
    for (int k = 3; planar && k < 10; ++k)
        basis(r++, k) = 1;
    patch.coefficients = solveLeastSquares(basis, targets);
    if (fellBack)
        patch.correction = curves->curves[0];
}

VgsPatch triangleFit(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar, const FaceCurves* curves)
{
    VgsPatch patch;
    fitTriangleOn(patch, h, mesh, forcePlanar, curves);
    return patch;
}

}  // namespace

std::vector<double> powers(double x, int n)
{
    std::vector<double> out;
    if (n < 0)
        return out;
    out.reserve(std::size_t(n) + 1);
    out.push_back(1.0);
    for (int i = 1; i <= n; ++i)
        out.push_back(out.back() * x);
    return out;
}

Vec2f localEdgeCoordinates(const Vec3f& a, const Vec3f& b, const Vec3f& q, bool negate)
{
    Vec3f d = b - a;
    const float length = d.norm();
    if (d.squaredNorm() > 0)
        d.normalize();
    const Vec3f offset = q - a;
    const float along = offset.dot(d);
    const float unit = length > 0 ? length : 1.0f;
    const float u = along / unit;
    const float v = (offset - along * d).norm() / unit;
    return Vec2f(u, negate ? -v : v);
}

VgsPatch::Coefficients reversedEdgeFrame(const VgsPatch::Coefficients& c)
{
    VgsPatch::Coefficients r;
    r.row(0) = c.row(0) + c.row(1) + c.row(3) + c.row(6);
    r.row(1) = -c.row(1) - 2 * c.row(3) - 3 * c.row(6);
    r.row(2) = -c.row(2) - c.row(4) - c.row(7);
    r.row(3) = c.row(3) + 3 * c.row(6);
    r.row(4) = c.row(4) + 2 * c.row(7);
    r.row(5) = c.row(5) + c.row(8);
    r.row(6) = -c.row(6);
    r.row(7) = -c.row(7);
    r.row(8) = -c.row(8);
    r.row(9) = -c.row(9);
    return r;
}

CubicSpline edgeCurve(const HalfEdge& h, SubdivisionMesh* mesh)
{
    const FeatureEdgeMatch match = findFeatureEdge(h, *mesh);
    if (match.found)
        return mesh->features.curves.at(match.curve).segmentCurve(int(match.segment), match.sameDirection);

    const FaceAdjacency& adjacency = mesh->adjacency();
    const auto [a, b] = halfEdgeEndpoints(h, *mesh);
    // The normal at A is taken across the edge; at a border, from h's own face.
    HalfEdge intoA = adjacency.opposite(h);
    if (intoA.isNone())
        intoA = adjacency.previous(h);
    const MeshFeatures::EdgeMap<FeatureEdgeRef> noStops;
    const Vec3f normalA = featureAwareNormalVector(intoA, *mesh, 0, noStops);
    const Vec3f normalB = featureAwareNormalVector(h, *mesh, 0, noStops);
    const QuadraticArc arc = fitQuadraticArc(a, b, {normalA}, {normalB});
    return fitCubicSpline({a, b}, false, arc, std::nullopt);
}

VgsPatch::VgsPatch(const HalfEdge& h, bool edgeFit, SubdivisionMesh* mesh, bool forcePlanar)
{
    if (edgeFit)
        fitEdge(h, mesh, forcePlanar);
    else
        fitTriangle(h, mesh, forcePlanar);
}

std::vector<Vec3f> VgsPatch::sampleCurve(const HalfEdge& h, SubdivisionMesh* mesh,
                                         const std::vector<double>& parameters)
{
    const CubicSpline curve = edgeCurve(h, mesh);
    std::vector<Vec3f> out;
    out.reserve(parameters.size());
    for (const double t : parameters)
        out.push_back(curve.pointAtChordFraction(t));
    return out;
}

void VgsPatch::setBasisRow(Eigen::MatrixXd& basis, Eigen::MatrixXd& targets, Eigen::Index row, const Vec2f& uv,
                           const Vec3f& target)
{
    writeBasisRow(basis, targets, row, uv, target);
}

void VgsPatch::fitTriangle(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar)
{
    if (forcePlanar) {
        fitTriangleOn(*this, h, mesh, true, nullptr);
        return;
    }
    const FaceCurves curves = faceCurves(h, mesh);
    fitTriangleOn(*this, h, mesh, false, &curves);
}

void VgsPatch::fitEdge(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar)
{
    const FaceAdjacency& adjacency = mesh->adjacency();
    const HalfEdge across = adjacency.opposite(h);
    // Without a face across the base edge only h's own triangle can be fitted.
    if (across.isNone()) {
        fitTriangle(h, mesh, forcePlanar);
        return;
    }
    const HalfEdge walk[5] = {h, adjacency.next(h), adjacency.previous(h), adjacency.next(across),
                              adjacency.previous(across)};
    for (int i = 0; i < 5; ++i)
        points.push_back(walk[i].tailPosition(*mesh));
    points.push_back(points[1]);
    uvs = {localEdgeCoordinates(points[0], points[1], points[2], false),
           localEdgeCoordinates(points[0], points[1], points[4], true)};

    // Both triangle fits and the joint fit read the same edge curves: each is made once.
    std::optional<FaceCurves> ownCurves;
    std::optional<FaceCurves> otherCurves;
    std::optional<CubicSpline> curve;
    if (!forcePlanar) {
        ownCurves = faceCurves(h, mesh);
        otherCurves = faceCurves(across, mesh);
        const VgsPatch own = triangleFit(h, mesh, false, &*ownCurves);
        const VgsPatch other = triangleFit(across, mesh, false, &*otherCurves);
        if (own.correction)
            curve = own.correction;
        else if (other.correction)
            curve = other.correction->segmentCurve(0, false);
    }
    if (forcePlanar || curve) {
        const VgsPatch own = triangleFit(h, mesh, true, nullptr);
        const VgsPatch other = triangleFit(across, mesh, true, nullptr);
        coefficients = (own.coefficients + reversedEdgeFrame(other.coefficients)) / 2;
        correction = curve;
        return;
    }

    // walk[1], walk[2] are the own face's second and third half-edges, walk[3], walk[4] the other's.
    const CubicSpline* walkCurves[5] = {&ownCurves->curves[0], &ownCurves->curves[1], &ownCurves->curves[2],
                                        &otherCurves->curves[1], &otherCurves->curves[2]};
    const Vec2f parameters[6] = {Vec2f(0, 0), Vec2f(1, 0), uvs[0], Vec2f(0, 0), uvs[1], Vec2f(1, 0)};
    Basis basis = Basis::Zero(10, 10);
    Targets targets = Targets::Zero(10, 3);
    Eigen::Index r = 0;
    for (int i = 0; i < 5; ++i) {
        if (i != 3)  // the fourth edge starts at A again, which has its row
            writeBasisRow(basis, targets, r++, parameters[i], points[std::size_t(i)]);
        if (i == 0) {
            const Samples<2> samples = sampleAt(*walkCurves[i], thirdsAt);
            for (std::size_t j = 0; j < 2; ++j) {
                const float t = float(j + 1) / float(3);
                const Vec2f uv = t * parameters[i + 1] + (1 - t) * parameters[i];
                writeBasisRow(basis, targets, r++, uv, samples[j]);
            }
        } else {
            const Samples<1> samples = sampleAt(*walkCurves[i], halfAt);
            const float t = float(1) / float(2);
            const Vec2f uv = t * parameters[i + 1] + (1 - t) * parameters[i];
            writeBasisRow(basis, targets, r++, uv, samples[0]);
        }
    }
    coefficients = solveLeastSquares(basis, targets);
}

namespace {

// The polynomial part of VgsPatch::pointAt, with the powers of u already taken.
Vec3f polynomialAt(const VgsPatch::Coefficients& coefficients, const CubicPowers& pu, float v)
{
    const CubicPowers pv = cubicPowers(v);
    Vec3f out;
    for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int k = 0; k < 10; ++k)
            sum += coefficients(k, c) * pu[std::size_t(cubicMonomialExponents.u[k])] *
                   pv[std::size_t(cubicMonomialExponents.v[k])];
        out[c] = sum;
    }
    return out;
}

// The offset pointAt adds at u, none when there is none.
std::optional<Vec3f> correctionAt(const VgsPatch& patch, float u)
{
    if (!(patch.correction && patch.points.size() >= 2 && u >= 0 && u <= 1))
        return std::nullopt;
    const Vec3f chordPoint = (1 - u) * patch.points[0] + u * patch.points[1];
    const Vec3f offset = patch.correction->pointAtChordFraction(u) - chordPoint;
    return offset;
}

}  // namespace

Vec3f VgsPatch::pointAt(const Vec2f& uv) const
{
    Vec3f out = polynomialAt(coefficients, cubicPowers(uv.x()), uv.y());
    if (const std::optional<Vec3f> offset = correctionAt(*this, uv.x()))
        out += *offset;
    return out;
}

Vec3f VgsPatch::pointAtDistance(const Vec2f& uv, const std::optional<Matrix3f>& transform) const
{
    if (correction && !transform)
        return pointAt(uv);
    const Matrix3f m = transform.value_or(Matrix3f::Identity());
    const float u = uv.x();
    const float v = uv.y();
    const float side = std::signbit(v) ? -1.0f : 1.0f;
    const float base = points.size() >= 2 ? (points[1] - points[0]).norm() : 0.0f;
    const float wanted = base * v * side;
    // Every point of the search lies at the same u: its powers and correction are taken once.
    const CubicPowers pu = cubicPowers(u);
    const std::optional<Vec3f> offset = correctionAt(*this, u);
    const auto at = [&](float w) {
        Vec3f out = polynomialAt(coefficients, pu, w);
        if (offset)
            out += *offset;
        return out;
    };
    const Vec3f origin = at(0);
    const auto distance = [&](float t) { return (m * (at(side * t) - origin)).norm(); };

    float t = 2 * std::abs(v);
    for (int doublings = 0;; ++doublings) {
        const float reached = distance(t);
        if (!std::isfinite(reached) || !std::isfinite(t))
            return pointAt(uv);
        if (!(wanted > reached))
            break;
        if (doublings == maxDoublings)
            return pointAt(uv);
        t *= 2;
    }
    float lo = 0;
    float hi = t;
    float mid = (lo + hi) / 2;
    for (int i = 0; i < 10; ++i) {
        if (wanted > distance(mid))
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) * 0.5f;
    }
    return at(side * mid);
}
