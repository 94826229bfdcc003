#include "subdivision/feature_normals.h"

#include "subdivision/options.h"

#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr double twoPi = 6.283185307179586;

// Steps round the half-edges that end at one vertex. A step answers none at a border, and also
// where a broken face would lead the walk away from the vertex.
class FanAroundHead {
public:
    FanAroundHead(const HalfEdge& start, SubdivisionMesh& mesh)
        : mesh_(mesh), adjacency_(mesh.adjacency()), vertex_(halfEdgeVertices(start, mesh).second),
          stepLimit_(mesh.faces.size())
    {
    }

    std::size_t vertex() const { return vertex_; }
    // Enough steps to go once round any fan; walks that would take more are cut off there.
    std::size_t stepLimit() const { return stepLimit_; }

    HalfEdge forward(const HalfEdge& g) const { return endingHere(adjacency_.rotate(g)); }
    HalfEdge backward(const HalfEdge& g) const { return endingHere(adjacency_.previous(adjacency_.opposite(g))); }

    HalfEdge across(const HalfEdge& g) const { return adjacency_.opposite(g); }
    // The corner of g's face that is neither g's tail nor v.
    std::size_t thirdVertex(const HalfEdge& g) const { return adjacency_.previous(g).tailVertex(mesh_); }

private:
    HalfEdge endingHere(const HalfEdge& g) const
    {
        return !g.isNone() && halfEdgeVertices(g, mesh_).second == vertex_ ? g : HalfEdge::none();
    }

    SubdivisionMesh& mesh_;
    const FaceAdjacency& adjacency_;
    std::size_t vertex_;
    std::size_t stepLimit_;
};

bool isSharpStopEdge(const FeatureEdgeRefMap& edges, std::size_t tail, std::size_t head)
{
    const auto row = edges.find(tail);
    if (row == edges.end())
        return false;
    const auto ref = row->second.find(head);
    return ref != row->second.end() && ref->second.sharp;
}

// The feature edge that g lies on when it bounds the sector; none when it does not.
std::optional<FeatureEdgeMatch> boundingMatch(const HalfEdge& g, bool useExtraStopEdges, SubdivisionMesh& mesh,
                                              const FeatureEdgeRefMap& extraStopEdges)
{
    FeatureEdgeMatch match = findFeatureEdge(g, mesh);
    const auto [tail, head] = halfEdgeVertices(g, mesh);
    if (!match.found && useExtraStopEdges &&
        (isSharpStopEdge(extraStopEdges, tail, head) || isSharpStopEdge(extraStopEdges, head, tail)))
        match = {true, false, 0, 0};
    if (!match.found || mesh.isVgsBoundaryEdge(tail, head))
        return std::nullopt;
    return match;
}

struct SectorBound {
    HalfEdge edge;                          // none: a border ahead ends the sector
    std::optional<FeatureEdgeMatch> match;  // the curve edge that bounds it, if any
};

// The bound behind h: the first bounding half-edge met stepping back from h itself, the first face
// after a border, or h when the walk comes round to h again.
SectorBound boundBehind(const HalfEdge& h, const FanAroundHead& fan, std::int32_t mode, SubdivisionMesh& mesh,
                        const FeatureEdgeRefMap& extraStopEdges)
{
    const bool useExtra = mode == 1 || mode == 2;
    HalfEdge g = h;
    for (std::size_t step = 0; step <= fan.stepLimit(); ++step) {
        if (auto match = boundingMatch(g, useExtra && g != h, mesh, extraStopEdges))
            return {g, match};
        const HalfEdge behind = fan.backward(g);
        if (behind.isNone())
            return {g, std::nullopt};
        if (behind == h)
            break;
        g = behind;
    }
    return {h, std::nullopt};
}

// The bound ahead of h: the first bounding half-edge met rotating forward from the one after h,
// none at a border, or h when the walk comes round to h again.
SectorBound boundAhead(const HalfEdge& h, const FanAroundHead& fan, std::int32_t mode, SubdivisionMesh& mesh,
                       const FeatureEdgeRefMap& extraStopEdges)
{
    const bool useExtra = mode == 1 || mode == 2;
    HalfEdge g = fan.forward(h);
    for (std::size_t step = 0; step <= fan.stepLimit() && !g.isNone() && g != h; ++step) {
        if (auto match = boundingMatch(g, useExtra, mesh, extraStopEdges))
            return {g, match};
        g = fan.forward(g);
    }
    return {g.isNone() ? HalfEdge::none() : h, std::nullopt};
}

struct Sector {
    double totalAngle = 0;      // corner angles at the vertex
    double projectedAngle = 0;  // the same corners seen in the plane of the vertex normal
    Vec3f normal = Vec3f::Zero();
};

// The faces from `first` forward up to, not including, `end` (first is always taken).
Sector sectorBetween(const HalfEdge& first, const HalfEdge& end, const FanAroundHead& fan, SubdivisionMesh& mesh)
{
    const std::vector<Vec3f>& faceNormals = mesh.faceNormals();
    const std::size_t v = fan.vertex();
    const Vec3f& p = mesh.vertices[v];
    // A plane needs only a direction: the mean normal is shorter than one wherever the fan is curved,
    // and projecting onto it unnormalised would leave part of the normal component in.
    const Vec3f plane = angleWeightedVertexNormal(v, mesh).normalized();

    Sector sector;
    std::vector<std::pair<float, std::size_t>> corners;
    HalfEdge g = first;
    for (std::size_t step = 0; step < fan.stepLimit(); ++step) {
        const float theta = cornerAngle(g, mesh);
        const Vec3f a = projectOntoPlane(plane, p - g.tailPosition(mesh)).normalized();
        const Vec3f b = projectOntoPlane(plane, p - mesh.vertices[fan.thirdVertex(g)]).normalized();
        sector.totalAngle += theta;
        sector.projectedAngle += std::acos(a.dot(b));
        corners.emplace_back(theta, std::size_t(g.face));
        g = fan.forward(g);
        if (g.isNone() || g == end || g == first)
            break;
    }
    const float total = float(sector.totalAngle);
    for (const auto& [theta, face] : corners)
        sector.normal += theta * faceNormals[face] / total;
    sector.normal.normalize();
    return sector;
}

// The sector's angle deficit scaled to a full turn: 0 for a flat fan, growing as it closes into a cone.
// Not a number when a projected angle is not one, and then never sharp.
bool isSharpFan(const Sector& sector)
{
    const double deficit = twoPi - (twoPi / sector.projectedAngle) * sector.totalAngle;
    return deficit > SubdivisionOptions::instance().sharpFanAverageTotalAngle;
}

Vec3f sharpFanNormal(const HalfEdge& h, const FanAroundHead& fan, std::int32_t mode, SubdivisionMesh& mesh)
{
    const std::vector<Vec3f>& faceNormals = mesh.faceNormals();
    const Vec3f& own = faceNormals[std::size_t(h.face)];
    const HalfEdge across = fan.across(h);
    const Vec3f& other = across.isNone() ? own : faceNormals[std::size_t(across.face)];
    switch (mode) {
    case 1:
        return other;
    case 2:
        return own;
    case 3: {
        const Vec3f mean = (own + other).normalized();
        return mean.norm() < 1e-4f ? own : mean;
    }
    default:
        return own.normalized();
    }
}

// The curve parameter at the vertex: a path running into it ends the segment, one leaving it starts it.
double parameterAtVertex(const FeatureEdgeMatch& match)
{
    return double(match.sameDirection ? match.segment + 1 : match.segment);
}

// Between two curve bounds: perpendicular to the one curve, or normal to the plane of two curves.
Vec3f curveFollowingNormal(const Vec3f& sectorNormal, const FeatureEdgeMatch& behind, const FeatureEdgeMatch& ahead,
                           const SubdivisionMesh& mesh)
{
    const CubicSpline& first = mesh.features.curves.at(behind.curve);
    if (behind.curve == ahead.curve) {
        const Vec3f t = first.tangentAt(parameterAtVertex(behind)).normalized();
        return (sectorNormal - sectorNormal.dot(t) * t).normalized();
    }
    const Vec3f t1 = first.tangentAt(parameterAtVertex(behind));
    const Vec3f t2 = mesh.features.curves.at(ahead.curve).tangentAt(parameterAtVertex(ahead));
    return t1.cross(t2).normalized();
}

}  // namespace

FeatureNormal featureAwareNormal(const HalfEdge& h, SubdivisionMesh& mesh, std::int32_t mode,
                                 const FeatureEdgeRefMap& extraStopEdges)
{
    const FanAroundHead fan(h, mesh);
    const SectorBound behind = mode == 2 ? SectorBound{h, std::nullopt} : boundBehind(h, fan, mode, mesh, extraStopEdges);
    const SectorBound ahead = mode == 1 ? SectorBound{h, std::nullopt} : boundAhead(h, fan, mode, mesh, extraStopEdges);
    const Sector sector = sectorBetween(behind.edge, ahead.edge, fan, mesh);

    if (isSharpFan(sector))
        return {sharpFanNormal(h, fan, mode, mesh), true};
    if (mode != 1 && mode != 2 && behind.match && ahead.match)
        return {curveFollowingNormal(sector.normal, *behind.match, *ahead.match, mesh), false};
    return {sector.normal, false};
}

Vec3f featureAwareNormalVector(const HalfEdge& h, SubdivisionMesh& mesh, std::int32_t mode,
                               const FeatureEdgeRefMap& extraStopEdges)
{
    return featureAwareNormal(h, mesh, mode, extraStopEdges).normal;
}

Vec3f fanTangent(const HalfEdge& h, const std::unordered_set<std::size_t>& faces, SubdivisionMesh& mesh)
{
    const FaceAdjacency& adjacency = mesh.adjacency();
    const std::vector<Vec3f>& faceNormals = mesh.faceNormals();
    const HalfEdge start = adjacency.previous(h);
    const FanAroundHead fan(start, mesh);
    const Vec3f& p = mesh.vertices[fan.vertex()];

    struct Corner {
        float angle;
        Vec3f bisector;
        Vec3f normal;
    };
    std::vector<Corner> corners;
    const auto take = [&](const HalfEdge& g) {
        if (faces.count(std::size_t(g.face)) == 0)
            return;
        const Vec3f fromTail = (p - g.tailPosition(mesh)).normalized();
        const Vec3f fromThird = (p - mesh.vertices[fan.thirdVertex(g)]).normalized();
        corners.push_back({cornerAngle(g, mesh), (fromThird + fromTail).normalized(),
                           faceNormals[std::size_t(g.face)]});
    };

    // Forward round the fan; at a border the rest of it lies behind the start.
    HalfEdge g = start;
    std::size_t steps = 0;
    do {
        take(g);
        g = fan.forward(g);
    } while (!g.isNone() && g != start && ++steps < fan.stepLimit());
    if (g.isNone())
        for (g = fan.backward(start); !g.isNone() && g != start && ++steps < fan.stepLimit(); g = fan.backward(g))
            take(g);

    double totalAngle = 0;
    for (const Corner& c : corners)
        totalAngle += c.angle;
    const float total = float(totalAngle);
    Vec3f direction = Vec3f::Zero();
    Vec3f normal = Vec3f::Zero();
    for (const Corner& c : corners) {
        direction += c.angle * c.bisector / total;
        normal += c.angle * c.normal / total;
    }
    direction.normalize();
    normal.normalize();
    return (direction - normal.dot(direction) * normal).normalized();
}
