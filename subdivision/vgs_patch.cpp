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

const std::vector<double> thirds = {1.0 / 3.0, 2.0 / 3.0};
const std::vector<double> half = {0.5};

VgsPatch::Coefficients solveLeastSquares(const Eigen::MatrixXd& basis, const Eigen::MatrixXd& targets)
{
    if (!basis.allFinite() || !targets.allFinite())
        return VgsPatch::Coefficients::Zero();
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(basis, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::MatrixXd solution = svd.solve(targets);
    if (!solution.allFinite())
        return VgsPatch::Coefficients::Zero();
    return solution;
}

// The fit of a corner thinner than 30 degrees whose curved edges leave their chords by more than
// half the corner angle is made planar.
bool curvedEdgesTooWide(const HalfEdge (&walk)[3], const std::vector<Vec3f>& corners,
                        const std::vector<Vec3f> (&samples)[3], const IndexedMesh& mesh)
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
    const std::vector<double> pu = powers(uv.x(), 3);
    const std::vector<double> pv = powers(uv.y(), 3);
    for (int k = 0; k < 10; ++k)
        basis(row, k) = pu[std::size_t(cubicMonomialExponents.u[k])] * pv[std::size_t(cubicMonomialExponents.v[k])];
    for (int c = 0; c < 3; ++c)
        targets(row, c) = target[c];
}

void VgsPatch::fitTriangle(const HalfEdge& h, SubdivisionMesh* mesh, bool forcePlanar)
{
    const FaceAdjacency& adjacency = mesh->adjacency();
    const HalfEdge walk[3] = {h, adjacency.next(h), adjacency.previous(h)};
    std::vector<Vec3f> samples[3];
    for (int i = 0; i < 3; ++i) {
        points.push_back(walk[i].tailPosition(*mesh));
        samples[i] = sampleCurve(walk[i], mesh, thirds);
    }
    uvs = {localEdgeCoordinates(points[0], points[1], points[2], false)};
    const Vec2f parameters[3] = {Vec2f(0, 0), Vec2f(1, 0), uvs[0]};

    const bool fellBack = !forcePlanar && curvedEdgesTooWide(walk, points, samples, *mesh);
    const bool planar = forcePlanar || fellBack;

    const Eigen::Index rows = planar ? 10 : 9;
    Eigen::MatrixXd basis = Eigen::MatrixXd::Zero(rows, 10);
    Eigen::MatrixXd targets = Eigen::MatrixXd::Zero(rows, 3);
    Eigen::Index r = 0;
    for (int i = 0; i < 3; ++i) {
        setBasisRow(basis, targets, r++, parameters[i], points[std::size_t(i)]);
        if (planar)
            continue;
        for (int s = 0; s < 2; ++s) {
            const float t = s == 0 ? 1.0f / 3.0f : 2.0f / 3.0f;
            const Vec2f uv = t * parameters[(i + 1) % 3] + (1 - t) * parameters[i];
            setBasisRow(basis, targets, r++, uv, samples[i][std::size_t(s)]);
        }
    }
    // Zero quadratic and cubic terms: the affine map through the three corners.
    for (int k = 3; planar && k < 10; ++k)
        basis(r++, k) = 1;
    coefficients = solveLeastSquares(basis, targets);
    if (fellBack)
        correction = edgeCurve(h, mesh);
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
    std::vector<Vec3f> samples[5];
    for (int i = 0; i < 5; ++i) {
        points.push_back(walk[i].tailPosition(*mesh));
        samples[i] = sampleCurve(walk[i], mesh, i == 0 ? thirds : half);
    }
    points.push_back(points[1]);
    uvs = {localEdgeCoordinates(points[0], points[1], points[2], false),
           localEdgeCoordinates(points[0], points[1], points[4], true)};

    std::optional<CubicSpline> curve;
    if (!forcePlanar) {
        const VgsPatch own(h, false, mesh, false);
        const VgsPatch other(across, false, mesh, false);
        if (own.correction)
            curve = own.correction;
        else if (other.correction)
            curve = other.correction->segmentCurve(0, false);
    }
    if (forcePlanar || curve) {
        const VgsPatch own(h, false, mesh, true);
        const VgsPatch other(across, false, mesh, true);
        coefficients = (own.coefficients + reversedEdgeFrame(other.coefficients)) / 2;
        correction = curve;
        return;
    }

    const Vec2f parameters[6] = {Vec2f(0, 0), Vec2f(1, 0), uvs[0], Vec2f(0, 0), uvs[1], Vec2f(1, 0)};
    Eigen::MatrixXd basis = Eigen::MatrixXd::Zero(10, 10);
    Eigen::MatrixXd targets = Eigen::MatrixXd::Zero(10, 3);
    Eigen::Index r = 0;
    for (int i = 0; i < 5; ++i) {
        if (i != 3)  // the fourth edge starts at A again, which has its row
            setBasisRow(basis, targets, r++, parameters[i], points[std::size_t(i)]);
        const std::size_t m = samples[i].size();
        for (std::size_t j = 0; j < m; ++j) {
            const float t = float(j + 1) / float(m + 1);
            const Vec2f uv = t * parameters[i + 1] + (1 - t) * parameters[i];
            setBasisRow(basis, targets, r++, uv, samples[i][j]);
        }
    }
    coefficients = solveLeastSquares(basis, targets);
}

Vec3f VgsPatch::pointAt(const Vec2f& uv) const
{
    const std::vector<double> pu = powers(uv.x(), 3);
    const std::vector<double> pv = powers(uv.y(), 3);
    Vec3f out;
    for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int k = 0; k < 10; ++k)
            sum += coefficients(k, c) * pu[std::size_t(cubicMonomialExponents.u[k])] *
                   pv[std::size_t(cubicMonomialExponents.v[k])];
        out[c] = sum;
    }
    const float u = uv.x();
    if (correction && points.size() >= 2 && u >= 0 && u <= 1) {
        const Vec3f chordPoint = (1 - u) * points[0] + u * points[1];
        out += correction->pointAtChordFraction(u) - chordPoint;
    }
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
    const Vec3f origin = pointAt(Vec2f(u, 0));
    const auto distance = [&](float t) { return (m * (pointAt(Vec2f(u, side * t)) - origin)).norm(); };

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
    return pointAt(Vec2f(u, side * mid));
}
