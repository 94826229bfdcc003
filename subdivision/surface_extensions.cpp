#include "subdivision/surface_extensions.h"

#include "subdivision/vgs_patch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace {

std::size_t headOf(const HalfEdge& h, const FaceAdjacency& adjacency, const IndexedMesh& mesh)
{
    return adjacency.next(h).tailVertex(mesh);
}

// Whether an edge fit keeps close to its two triangles: at the points of a grid over each, it may
// bulge by far less than the triangles' size, as a fit following curved edges across a bend does.
bool staysNearTriangles(const VgsPatch& patch)
{
    const Vec3f a = patch.points[0], b = patch.points[1];
    const Vec3f apexes[2] = {patch.points[2], patch.points[4]};
    const float size = std::max({(b - a).norm(), (apexes[0] - a).norm(), (apexes[0] - b).norm(),
                                 (apexes[1] - a).norm(), (apexes[1] - b).norm()});
    const float allowed = 0.25f * size;
    constexpr int steps = 4;
    float worst = 0;
    for (int t = 0; t < 2; ++t) {
        const Vec2f uvApex = patch.uvs[std::size_t(t)];
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j) {
                const float wa = float(i) / steps, wb = float(j) / steps, wc = 1.0f - wa - wb;
                const Vec2f uv = wb * Vec2f(1, 0) + wc * uvApex;
                const Vec3f onTriangle = wa * a + wb * b + wc * apexes[t];
                const float off = (patch.pointAt(uv) - onTriangle).norm();
                worst = std::max(worst, std::isfinite(off) ? off : std::numeric_limits<float>::infinity());
            }
    }
    return worst <= allowed;
}

// The joint cubic through both triangles of a VGS boundary edge has rows that lose rank whenever the
// two triangles stand equally high over the edge, as they do along every regular strip; the
// single-precision parameters hide the loss, and the fit then swings far away from the triangles
// between the points it passes through. The planar fit of the two triangles replaces such a fit.
VgsPatch vgsEdgePatch(const HalfEdge& h, SubdivisionMesh& mesh)
{
    VgsPatch curved(h, true, &mesh, false);
    // A fit with a correction is already the planar one, made to follow the curved base edge.
    if (curved.correction || curved.uvs.size() != 2 || curved.points.size() != 6)
        return curved;
    if (!staysNearTriangles(curved))
        return VgsPatch(h, true, &mesh, true);
    return curved;
}

[[noreturn]] void fanDoesNotClose(std::size_t v)
{
    throw std::runtime_error("surface extensions: the fan of feature vertex " + std::to_string(v) +
                             " does not close (border or non-manifold vertex)");
}

// One walk round a feature vertex, crossing one edge per step: a border, or more steps than the
// fan has faces (a fan that never comes back to its start), ends it with an error.
class FanWalk {
public:
    FanWalk(const FaceAdjacency& adjacency, std::size_t vertex, std::size_t faceLimit)
        : adjacency_(adjacency), vertex_(vertex), limit_(faceLimit)
    {
    }

    std::size_t steps() const { return steps_; }

    HalfEdge across(const HalfEdge& h)
    {
        if (++steps_ > limit_)
            fanDoesNotClose(vertex_);
        const HalfEdge opposite = adjacency_.opposite(h);
        if (opposite.isNone())
            fanDoesNotClose(vertex_);
        return opposite;
    }

    // next(opposite(d)): the next half-edge leaving d's tail.
    HalfEdge rotate(const HalfEdge& d) { return adjacency_.next(across(d)); }

private:
    const FaceAdjacency& adjacency_;
    std::size_t vertex_;
    std::size_t limit_;
    std::size_t steps_ = 0;
};

bool isUnit(const Vec3f& t) { return t.allFinite() && t.squaredNorm() > 0.25f; }

Vec3f unitOrZero(const Vec3f& u)
{
    const float length = u.norm();
    return std::isfinite(length) && length > 0 ? Vec3f(u / length) : Vec3f(Vec3f::Zero());
}

// u, a sum of unit vectors, made tangent to the unit normal n (left as it is when n is zero), then
// unit length; zero when nothing of it is left.
Vec3f tangentPart(Vec3f u, const Vec3f& n)
{
    if (n.allFinite() && n.squaredNorm() > 0)
        u -= n.dot(u) * n;
    const float length = u.norm();
    return std::isfinite(length) && length > 1e-6f ? Vec3f(u / length) : Vec3f(Vec3f::Zero());
}

}  // namespace

SurfaceExtensionBuilder::SurfaceExtensionBuilder(SubdivisionMesh& mesh, double spacing,
                                                 const std::vector<VertexPair>& sharpEdges, VgsResult vgs)
    : mesh(mesh),
      meshData(mesh.meshData()),
      adjacency(mesh.adjacency()),
      vertexFaces(mesh.vertexFaces()),
      spacing(spacing),
      vgsTransforms(std::move(vgs.transforms)),
      vgsBoundary(std::move(vgs.boundary))
{
    std::vector<VertexPair> extraEdges;
    extraEdges.reserve(vgsBoundary.size());
    for (const HalfEdge& h : vgsBoundary)
        extraEdges.push_back(halfEdgeVertices(h, meshData));

    mesh.features = SharpEdgePathBuilder(&mesh).buildFeatures(sharpEdges, extraEdges);

    for (const auto& [tail, heads] : mesh.features.curveRefs)
        for (const auto& [head, ref] : heads) {
            featureEdges[tail][head] = {ref.curve, ref.segment};
            featureEdges[head][tail] = {ref.curve, ref.segment};
        }
}

ExtendedMesh SurfaceExtensionBuilder::build()
{
    faces = meshData.faces;
    vertices = meshData.vertices;
    splitVertices();
    stitchStrips();

    ExtendedMesh result;
    result.mesh.faces = std::move(faces);
    result.mesh.vertices = std::move(vertices);
    for (const auto& [v, rowsOfV] : rowsOf)
        for (const auto& [n, row] : rowsOfV)
            result.extensionVertices.insert(row.begin() + 1, row.end());
    result.stripEdgeOrigins = std::move(stripEdgeOrigins);
    result.features = std::move(features);
    result.features.curves = mesh.features.curves;
    result.gluedHalfEdges = std::move(gluedHalfEdges);
    result.vgsTransforms = std::move(vgsTransforms);
    return result;
}

double SurfaceExtensionBuilder::offsetLength(std::size_t v, const HalfEdge& h0, std::size_t& fanFaces) const
{
    const Vec3f& p = meshData.vertices[v];
    const HalfEdge start = adjacency.previous(h0);
    FanWalk fan(adjacency, v, meshData.faces.size());
    double largest = 0;
    HalfEdge q = start;
    do {
        const Vec3f d = q.tailPosition(meshData) - p;
        largest = std::max(largest, double(d.x() * d.x() + (d.y() * d.y() + d.z() * d.z())));
        q = fan.across(adjacency.next(q));
    } while (q != start);
    fanFaces = fan.steps();
    return std::sqrt(largest) * spacing;
}

// The fan tangent of the sector, or where that is no direction (a degenerate sector, or one whose
// mean normal is parallel to the tangent's every candidate) or runs along a feature edge bounding
// the sector, a direction in the sector's plane pointing away from it: the strips must never
// collapse onto the curve.
Vec3f SurfaceExtensionBuilder::sectorTangent(std::size_t v, const HalfEdge& h0,
                                             const std::unordered_set<std::size_t>& sector, std::size_t from,
                                             std::size_t to)
{
    const Vec3f& p = meshData.vertices[v];
    const Vec3f bounds[2] = {unitOrZero(meshData.vertices[from] - p), unitOrZero(meshData.vertices[to] - p)};
    const auto isUsable = [&](const Vec3f& t) {
        return isUnit(t) && std::abs(t.dot(bounds[0])) < 0.9999f && std::abs(t.dot(bounds[1])) < 0.9999f;
    };
    const Vec3f t = fanTangent(h0, sector, mesh);
    if (isUsable(t))
        return t;

    const std::vector<Vec3f>& normals = mesh.faceNormals();
    // Sorted so that the fall-back does not depend on the set's order.
    const std::set<std::size_t> sorted(sector.begin(), sector.end());
    Vec3f normal = Vec3f::Zero();
    Vec3f away = Vec3f::Zero();
    for (const std::size_t f : sorted) {
        if (normals[f].allFinite())
            normal += normals[f];
        Vec3f centroid = Vec3f::Zero();
        for (int c = 0; c < 3; ++c)
            centroid += meshData.vertices[std::size_t(meshData.faces[f][c])];
        away += unitOrZero(p - centroid / 3.0f);
    }
    normal = unitOrZero(normal);

    // Away from the sector's faces, away from both bounding edges, across the first of them.
    for (const Vec3f& candidate : {away, Vec3f(-(bounds[0] + bounds[1])), Vec3f(normal.cross(bounds[0]))}) {
        const Vec3f u = tangentPart(candidate, normal);
        if (isUsable(u))
            return u;
    }
    // Nothing points away: any direction in the plane.
    for (int axis = 0; axis < 3; ++axis) {
        const Vec3f u = tangentPart(Vec3f::Unit(axis), normal);
        if (isUsable(u))
            return u;
    }
    return Vec3f::UnitX();
}

void SurfaceExtensionBuilder::splitVertices()
{
    for (const auto& [v, neighbourMap] : featureEdges) {
        const std::map<std::size_t, std::pair<std::size_t, std::size_t>> neighbours = neighbourMap;
        if (v >= vertexFaces.size())
            fanDoesNotClose(v);
        const HalfEdge h0 = halfEdgeFromVertexInFace(v, vertexFaces[v], meshData);
        if (h0.isNone())
            fanDoesNotClose(v);
        std::size_t fanFaces = 0;
        const float k = float(offsetLength(v, h0, fanFaces));
        const Vec3f& p = meshData.vertices[v];

        std::map<std::size_t, Row>& rowsOfV = rowsOf[v];
        bool firstEntry = true;
        for (const auto& [n, edge] : neighbours) {
            Row row(std::size_t(rows) + 1);
            for (std::size_t& entry : row) {
                if (firstEntry) {
                    entry = v;
                    firstEntry = false;
                    continue;
                }
                // Placed at the feature vertex until its sector is complete.
                vertices.push_back(p);
                entry = vertices.size() - 1;
            }
            rowsOfV[n] = std::move(row);
        }
        const std::size_t n0 = neighbours.begin()->first;

        FanWalk rotation(adjacency, v, fanFaces);
        HalfEdge d = h0;
        while (headOf(d, adjacency, meshData) != n0)
            d = rotation.rotate(d);

        std::vector<std::size_t>& order = featureNeighbours[v];
        order.clear();
        std::unordered_set<std::size_t> sector;
        bool firstVisit = true;
        std::size_t prev = n0;
        FanWalk sectors(adjacency, v, fanFaces);
        for (;;) {
            const std::size_t e = headOf(d, adjacency, meshData);
            if (neighbours.count(e) != 0) {
                if (firstVisit) {
                    firstVisit = false;
                } else {
                    const Vec3f t = sectorTangent(v, h0, sector, prev, e);
                    const Row& row = rowsOfV.at(prev);
                    for (std::size_t i = 0; i < row.size(); ++i)
                        vertices[row[i]] = p + (t * float(i)) * k;
                    sector.clear();
                    if (e == n0)
                        break;
                }
                prev = e;
                order.push_back(e);
            }
            const HalfEdge across = sectors.across(d);
            faces[std::size_t(across.face)][(across.corner + 1) % 3] = int(rowsOfV.at(prev)[0]);
            sector.insert(std::size_t(across.face));
            d = adjacency.next(across);
        }
        // A feature edge outside the fan that was walked: the vertex joins several fans.
        if (order.size() != neighbours.size())
            fanDoesNotClose(v);
    }
}

void SurfaceExtensionBuilder::stitchStrips()
{
    for (const auto& [v, order] : featureNeighbours) {
        const std::size_t count = order.size();
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t w = order[(j + 1) % count];
            addStrip(v, w, rowsOf.at(v).at(order[j]), rowsOf.at(w).at(v));
        }
    }
}

void SurfaceExtensionBuilder::addStrip(std::size_t v, std::size_t w, const Row& y, const Row& z)
{
    const std::size_t y0 = y[0];
    const std::size_t z0 = z[0];
    stripEdgeOrigins[y0] = {};

    const FeatureEdgeRefMap& inputRefs = mesh.features.curveRefs;
    const auto forward = inputRefs.find(v);
    const FeatureEdgeRef* ref = nullptr;
    if (forward != inputRefs.end() && forward->second.count(w) != 0) {
        ref = &forward->second.at(w);
        stripEdgeOrigins[y0][z0] = {v, w, true};
        features.curveRefs[y0][z0] = *ref;
    } else {
        ref = &inputRefs.at(w).at(v);
        stripEdgeOrigins[y0][z0] = {w, v, false};
        features.curveRefs[z0][y0] = *ref;
    }

    if (mesh.features.curves.at(ref->curve).segments.size() == 1 && featureNeighbours.at(v).size() == 1 &&
        featureNeighbours.at(w).size() == 1)
        gluedHalfEdges.push_back({findHalfEdge(v, w, mesh), HalfEdge(std::int32_t(faces.size()), 2)});

    if (mesh.isVgsBoundaryEdge(v, w)) {
        auto& patches = features.edgePatches[y0];
        if (patches.count(z0) == 0)
            patches.emplace(z0, vgsEdgePatch(findHalfEdge(v, w, mesh), mesh));
    }

    for (std::size_t i = 0; i + 1 < y.size(); ++i) {
        faces.push_back(Vec3i(int(y[i]), int(y[i + 1]), int(z[i])));
        faces.push_back(Vec3i(int(y[i + 1]), int(z[i + 1]), int(z[i])));
    }
}
