#include "subdivision/vgs_detector.h"

#include "subdivision/options.h"
#include "subdivision/subdivision_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double halfPi = 1.5707963267948966;

// (x^2 + y^2 - opposite^2) / (2 x y), clamped; NaN for a degenerate triangle.
double lawOfCosines(double x, double y, double opposite)
{
    return std::clamp((x * x + y * y - opposite * opposite) / (2 * x * y), -0.9999, 0.9999);
}

// The angle between sides a and b of a triangle whose third side is c; NaN when degenerate.
double angleFromSides(double a, double b, double c) { return std::acos(lawOfCosines(a, b, c)); }

}  // namespace

const std::vector<Vec3f> vgsCandidateDirections = [] {
    std::vector<Vec3f> directions;
    buildVgsCandidateDirections(directions);
    return directions;
}();

void buildVgsCandidateDirections(std::vector<Vec3f>& directions)
{
    directions.clear();
    directions.reserve(200);
    for (int i = 0; i < 20; ++i) {
        const float theta = float(i * 2 * pi / 20);
        for (int j = 0; j < 10; ++j) {
            const float phi = float(j * pi / 10);
            directions.emplace_back(std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta), std::cos(phi));
        }
    }
}

std::vector<VgsStripStep> copyStripRange(std::vector<VgsStripStep> steps, int first, int last, int passes)
{
    std::vector<VgsStripStep> out;
    const long long m = static_cast<long long>(steps.size());
    if (m == 0)
        return out;
    const auto wrap = [m](long long i) { return std::size_t(((i % m) + m) % m); };
    const std::size_t from = wrap(first);
    const std::size_t to = wrap(last);
    for (int p = 0; p < passes; ++p)
        for (long long k = 0; k < m; ++k)
            out.push_back(steps[wrap(static_cast<long long>(from) + k)]);
    for (std::size_t i = from;; i = wrap(static_cast<long long>(i) + 1)) {
        out.push_back(steps[i]);
        if (i == to)
            break;
    }
    return out;
}

double cornerAngleD(const HalfEdge& h, SubdivisionMesh& mesh)
{
    const FaceAdjacency& adjacency = mesh.adjacency();
    return angleFromSides(halfEdgeLength(h, mesh), halfEdgeLength(adjacency.next(h), mesh),
                          halfEdgeLength(adjacency.previous(h), mesh));
}

double clampedCosineFromSides(double a, double b, double c)
{
    const double cosine = lawOfCosines(a, c, b);
    // A side of zero length leaves the angle undefined; a right angle keeps every user finite.
    return std::isnan(cosine) ? 0.0 : cosine;
}

VgsDetector::VgsDetector(SubdivisionMesh* mesh, const std::vector<std::pair<std::size_t, std::size_t>>& sharpEdges)
{
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    maxTriangleInteriorAngle = options.maxVgsTriangleInteriorAngle;
    minTotalDihedralAngles = options.minVgsTotalDihedralAngles;
    desiredRadiusToHeightRatio = options.desiredRadiusToHeightRatio;
    maxBaseVectorDeviation = options.maxVgsBaseVectorDeviation;
    this->mesh = mesh;
    meshData = &mesh->meshData();
    adjacency = &mesh->adjacency();
    faceNormals = &mesh->faceNormals();
    for (const auto& [a, b] : sharpEdges)
        this->sharpEdges[a].insert(b);
}

VgsResult VgsDetector::detect()
{
    const std::size_t faceCount = meshData->faces.size();
    for (std::size_t f = 0; f < faceCount; ++f) {
        for (int c = 0; c < 3; ++c) {
            const HalfEdge h = halfEdgeEndingAtCorner(c, f);
            // Border half-edges are no candidates: there is no face across them to walk into.
            if (isVisited(h) || isSharp(h) || adjacency->opposite(h).isNone())
                continue;
            bool closed = false;
            const HalfEdge end = outwardEnd(h, closed);
            evaluateStrip(recordStrip(end, closed), closed);
        }
    }
    VgsResult out = std::move(result);
    result = VgsResult();
    return out;
}

std::optional<VgsDetector::StripExit> VgsDetector::nextStripEdge(const HalfEdge& entry)
{
    if (!adjacency->contains(entry))
        return std::nullopt;
    const HalfEdge next = adjacency->next(entry);
    const HalfEdge previous = adjacency->previous(entry);
    const double entryLength = halfEdgeLength(entry, *meshData);
    const double nextLength = halfEdgeLength(next, *meshData);
    const double previousLength = halfEdgeLength(previous, *meshData);
    // cornerAngleD of entry, next and previous, from the same three lengths.
    const bool thinAtHead = angleFromSides(entryLength, nextLength, previousLength) <= maxTriangleInteriorAngle;
    const bool thinOpposite = angleFromSides(nextLength, previousLength, entryLength) <= maxTriangleInteriorAngle;
    const bool thinAtTail = angleFromSides(previousLength, entryLength, nextLength) <= maxTriangleInteriorAngle;

    if (int(thinAtHead) + int(thinOpposite) + int(thinAtTail) == 2) {
        if (entryLength <= nextLength && entryLength <= previousLength)
            return std::nullopt;
        if (nextLength > previousLength)
            return StripExit{next, true};
        return StripExit{previous, false};
    }
    if (thinAtHead)
        return StripExit{next, true};
    if (thinAtTail)
        return StripExit{previous, false};
    return std::nullopt;
}

// Walks away from h to where its strip ends and answers the half-edge there; a walk that comes back
// to h closes a ring. The walk never takes more steps than there are half-edges.
HalfEdge VgsDetector::outwardEnd(const HalfEdge& h, bool& closed)
{
    closed = false;
    HalfEdge e = h;
    for (std::size_t budget = 3 * meshData->faces.size(); budget > 0; --budget) {
        const std::optional<StripExit> x = nextStripEdge(adjacency->opposite(e));
        // A face whose exit leaves the mesh ends the strip as a face without exit does.
        if (!x || adjacency->opposite(x->edge).isNone())
            return e;
        e = x->edge;
        if (e == h) {
            closed = true;
            return e;
        }
        if (isSharp(e) || isVisited(e))
            return e;
    }
    return e;
}

// Records the strip from its end e back across it. Every step after the first marks a new edge
// visited or stops, so the walk is bounded by the number of edges.
std::vector<VgsStripStep> VgsDetector::recordStrip(HalfEdge e, bool closed)
{
    std::vector<VgsStripStep> steps;
    bool first = true;
    for (;;) {
        steps.push_back(VgsStripStep{e, true, dihedralAngle(e, *mesh), Vec3f::Zero()});
        if (!first && (isSharp(e) || isVisited(e))) {
            if (closed)
                steps.pop_back();
            break;
        }
        markVisited(e);
        first = false;
        const std::optional<StripExit> x = nextStripEdge(e);
        if (!x)
            break;
        const HalfEdge across = adjacency->opposite(x->edge);
        if (across.isNone())
            break;
        VgsStripStep& last = steps.back();
        const Vec3f opposite = adjacency->previous(e).tailPosition(*meshData);
        last.edgeVector = (x->side ? e.tailPosition(*meshData) : adjacency->next(e).tailPosition(*meshData)) - opposite;
        last.side = x->side;
        e = across;
    }
    return steps;
}

void VgsDetector::evaluateStrip(const std::vector<VgsStripStep>& steps, bool closed)
{
    // A worklist in place of recursion: long strips may be cut many times. Parts are taken last in,
    // first out, so part one and all of its own cuts come before part two, as they would recursively.
    struct Pending {
        std::vector<VgsStripStep> steps;
        bool closed;
    };
    std::vector<Pending> work;
    work.push_back(Pending{steps, closed});
    while (!work.empty()) {
        Pending strip = std::move(work.back());
        work.pop_back();
        int cut = 0;
        if (evaluateSingleStrip(strip.steps, strip.closed, cut) != Verdict::Cut)
            continue;
        std::vector<std::vector<VgsStripStep>> parts = splitStrip(strip.steps, strip.closed, cut);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            work.push_back(Pending{std::move(*part), false});
    }
}

VgsDetector::Verdict VgsDetector::evaluateSingleStrip(const std::vector<VgsStripStep>& steps, bool closed, int& cut)
{
    const std::size_t m = steps.size();
    if (m <= 1)
        return Verdict::Rejected;
    double turn = 0;
    for (std::size_t i = 1; i + 1 < m; ++i)
        turn += steps[i].dihedral;
    if (std::abs(turn) < minTotalDihedralAngles || m < 4)
        return Verdict::Rejected;

    const std::optional<Vec3f> n = baseDirection(steps, closed);
    if (!n)
        return Verdict::Rejected;
    const int leaning = leaningWindow(steps, closed, *n);
    if (leaning >= 0) {
        cut = leaning + 1;
        return Verdict::Cut;
    }
    const float d = scaleFactor(steps, closed, *n);
    if (std::abs(double(d) - 1.0) < 1e-4)
        return Verdict::Rejected;

    recordBoundary(steps, closed);
    const Matrix3f scale = Matrix3f::Identity() + (d - 1.0f) * (*n) * n->transpose();
    result.transforms.push_back(VgsTransform{std::size_t(steps[0].edge.face), scale});
    return Verdict::Accepted;
}

// The candidate most nearly perpendicular to every third edge of the strip's faces; none when
// no candidate gives a number.
std::optional<Vec3f> VgsDetector::baseDirection(const std::vector<VgsStripStep>& steps, bool closed) const
{
    const std::size_t rows = closed ? steps.size() : steps.size() - 1;
    std::optional<Vec3f> best;
    float bestValue = std::numeric_limits<float>::infinity();
    for (const Vec3f& c : vgsCandidateDirections) {
        float sum = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            const float product = steps[r].edgeVector.dot(c);
            sum += product * product;
        }
        const float value = std::sqrt(sum);
        if (!std::isnan(value) && (!best || value < bestValue)) {
            best = c;
            bestValue = value;
        }
    }
    return best;
}

// The first window whose summed third edges lean toward +n by more than the allowed deviation,
// -1 when none does.
int VgsDetector::leaningWindow(const std::vector<VgsStripStep>& steps, bool closed, const Vec3f& n) const
{
    const std::size_t m = steps.size();
    const std::size_t windows = closed ? m : m - 2;
    for (std::size_t j = 0; j < windows; ++j) {
        const Vec3f w = steps[j].edgeVector + steps[(j + 1) % m].edgeVector + steps[(j + 2) % m].edgeVector;
        double theta = halfPi;
        if (w.squaredNorm() > 0)
            // Only rounding past +-1 is cut off: a window along n must still count as leaning.
            theta = std::acos(std::clamp(n.dot(w.normalized()), -1.0f, 1.0f));
        if (halfPi - theta > maxBaseVectorDeviation)
            return int(j);
    }
    return -1;
}

// The smallest factor along n that brings every window's crossing-edge height down to its local
// radius of curvature over the wanted ratio; within [0.05, 1].
float VgsDetector::scaleFactor(const std::vector<VgsStripStep>& steps, bool closed, const Vec3f& n) const
{
    const std::size_t m = steps.size();
    const std::size_t windows = closed ? m : m - 2;
    const double turnWeights[3] = {0.5, 1.0, 0.5};
    const float edgeWeights[3] = {0.25f, 0.5f, 0.25f};
    const float ratio = float(desiredRadiusToHeightRatio);
    float d = 1.0f;
    for (std::size_t k = 0; k < windows; ++k) {
        double turnSum = 0;
        float arc = 0;
        Vec3f v = Vec3f::Zero();
        for (std::size_t w = 0; w < 3; ++w) {
            const std::size_t i = (k + w) % m;
            const VgsStripStep& step = steps[i];
            if (closed || (i != 0 && i != m - 1))
                turnSum += turnWeights[w] * step.dihedral;
            if (w < 2)
                arc += (halfEdgeMidpoint(step.edge, *meshData) - halfEdgeMidpoint(exitOf(step), *meshData)).norm();
            v += edgeWeights[w] * halfEdgeVector(step.edge, *meshData);
        }
        const float turn = float(turnSum);
        if (turn == 0.0f)
            continue;
        const float height = arc / turn / ratio;
        const Vec3f parallel = n.dot(v) * n;
        const Vec3f across = v - parallel;
        const float radicand = height * height - across.squaredNorm();
        const float f = (radicand < 0 ? 0.0f : std::sqrt(radicand)) / parallel.norm();
        if (!std::isfinite(f))
            continue;
        d = std::min(d, std::max(0.05f, f));
    }
    return d;
}

HalfEdge VgsDetector::exitOf(const VgsStripStep& step) const
{
    return step.side ? adjacency->next(step.edge) : adjacency->previous(step.edge);
}

std::vector<std::vector<VgsStripStep>> VgsDetector::splitStrip(const std::vector<VgsStripStep>& steps, bool closed,
                                                               int cut) const
{
    if (closed)
        return {copyStripRange(steps, 0, 0, 1)};
    const int last = int(steps.size()) - 1;
    return {copyStripRange(steps, 0, cut, 0), copyStripRange(steps, cut, last, 0)};
}

void VgsDetector::recordBoundary(const std::vector<VgsStripStep>& steps, bool closed)
{
    if (steps.empty())
        return;
    const std::size_t faces = closed ? steps.size() : steps.size() - 1;
    for (std::size_t i = 0; i < faces; ++i) {
        const VgsStripStep& step = steps[i];
        result.boundary.push_back(step.side ? adjacency->previous(step.edge) : adjacency->next(step.edge));
    }
    if (closed)
        return;
    result.boundary.push_back(steps.front().edge);
    const HalfEdge endCap = adjacency->opposite(steps.back().edge);
    if (!endCap.isNone())
        result.boundary.push_back(endCap);
}

void VgsDetector::markVisited(const HalfEdge& h)
{
    const auto [tail, head] = halfEdgeVertices(h, *meshData);
    visitedEdges[tail].insert(head);
}

bool VgsDetector::isVisited(const HalfEdge& h) const { return inSet(visitedEdges, h); }

bool VgsDetector::isSharp(const HalfEdge& h) const { return inSet(sharpEdges, h); }

bool VgsDetector::inSet(const EdgeSet& set, const HalfEdge& h) const
{
    const auto [tail, head] = halfEdgeVertices(h, *meshData);
    const auto contains = [&set](std::size_t a, std::size_t b) {
        const auto it = set.find(a);
        return it != set.end() && it->second.contains(b);
    };
    return contains(tail, head) || contains(head, tail);
}
