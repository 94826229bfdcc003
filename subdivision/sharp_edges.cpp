#include "subdivision/sharp_edges.h"

#include "subdivision/options.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace {

struct MeasuredEdge {
    std::size_t smaller;
    std::size_t larger;
    double dihedral;
};

// Every inner edge, measured from its smaller vertex, by vertex and then in fan order. Border
// half-edges and vertices used by no face are passed over. Each half-edge is looked at once in all,
// so broken fans (non-manifold edges, repeated corners) cost no more than sound ones.
std::vector<MeasuredEdge> innerEdgesFromSmallerEnd(SubdivisionMesh& mesh)
{
    std::vector<MeasuredEdge> edges;
    if (mesh.faces.empty())
        return edges;
    const FaceAdjacency& adjacency = mesh.adjacency();
    const std::vector<std::size_t>& vertexFaces = mesh.vertexFaces();
    std::vector<bool> seen(3 * mesh.faces.size(), false);
    edges.reserve(3 * mesh.faces.size() / 2);

    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const HalfEdge start = halfEdgeFromVertexInFace(v, vertexFaces[v], mesh);
        adjacency.forEachAroundTail(start, [&](const HalfEdge& h) {
            // The walk only visits half-edges of existing faces, whose indices the adjacency checked.
            const Vec3i& face = mesh.faces[std::size_t(h.face)];
            const std::size_t slot = 3 * std::size_t(h.face) + h.corner;
            // A face with a repeated corner can lead the walk onto another vertex's half-edges.
            if (seen[slot] || std::size_t(face[h.corner]) != v)
                return false;
            seen[slot] = true;
            const std::size_t w = std::size_t(face[(h.corner + 1) % 3]);
            if (v < w && !adjacency.opposite(h).isNone())
                edges.push_back({v, w, dihedralAngle(h, mesh)});
            return true;
        });
    }
    return edges;
}

}  // namespace

std::vector<VertexPair> detectSharpEdges(SubdivisionMesh& mesh)
{
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    const double lower = options.edgeDihedralAngleLower;
    const double upper = options.edgeDihedralAngleUpper;

    const std::vector<MeasuredEdge> edges = innerEdgesFromSmallerEnd(mesh);
    std::vector<double> maxDihedral(mesh.vertices.size(), 0.0);
    for (const MeasuredEdge& e : edges) {
        maxDihedral[e.smaller] = std::max(maxDihedral[e.smaller], e.dihedral);
        maxDihedral[e.larger] = std::max(maxDihedral[e.larger], e.dihedral);
    }

    std::vector<VertexPair> sharp;
    for (const MeasuredEdge& e : edges)
        if (e.dihedral >= lower && (maxDihedral[e.smaller] >= upper || maxDihedral[e.larger] >= upper))
            sharp.emplace_back(e.smaller, e.larger);
    return sharp;
}

SharpEdgePathBuilder::SharpEdgePathBuilder(SubdivisionMesh* mesh)
    : mesh_(*mesh), meshData_(mesh->meshData()),
      connectionAngle_(SubdivisionOptions::instance().sharpEdgePathConnectionAngle)
{
}

void SharpEdgePathBuilder::registerEdge(const VertexPair& edge, std::size_t index)
{
    vertexEdges_[edge.first].try_emplace(edge.second, index);
    vertexEdges_[edge.second].try_emplace(edge.first, index);
}

bool SharpEdgePathBuilder::isRegistered(const VertexPair& edge) const
{
    const auto row = vertexEdges_.find(edge.first);
    return row != vertexEdges_.end() && row->second.count(edge.second) != 0;
}

MeshFeatures SharpEdgePathBuilder::buildFeatures(const std::vector<VertexPair>& sharpEdges,
                                                 const std::vector<VertexPair>& extraEdges)
{
    MeshFeatures features;
    std::vector<VertexPair> edges = sharpEdges;
    for (std::size_t i = 0; i < sharpEdges.size(); ++i)
        registerEdge(sharpEdges[i], i);
    // Extra edges that are sharp already, or given before in either direction, add nothing.
    std::vector<VertexPair> added;
    for (const VertexPair& edge : extraEdges) {
        if (isRegistered(edge))
            continue;
        added.push_back(edge);
        registerEdge(edge, edges.size());
        edges.push_back(edge);
    }
    chainEdges(edges);

    for (std::size_t p = 0; p < paths_.size(); ++p) {
        const std::vector<std::size_t>& vertices = paths_[p].vertices;
        const std::size_t n = vertices.size();
        const std::size_t edgeCount = paths_[p].closed ? n : n - 1;
        for (std::size_t k = 0; k < edgeCount; ++k)
            features.curveRefs[vertices[k]].try_emplace(vertices[(k + 1) % n], FeatureEdgeRef{p, k, true});
    }
    const auto markNotSharp = [&](std::size_t tail, std::size_t head) {
        const auto row = features.curveRefs.find(tail);
        if (row == features.curveRefs.end())
            return;
        const auto ref = row->second.find(head);
        if (ref != row->second.end())
            ref->second.sharp = false;
    };
    for (const auto& [a, b] : added) {
        features.vgsBoundaryEdges[a].insert(b);
        markNotSharp(a, b);
        markNotSharp(b, a);
    }

    // The end normals see the new path edges as stop edges, never as the mesh's own features:
    // those are replaced by the caller only after every curve is fitted.
    for (const SharpEdgePath& path : paths_)
        features.curves.push_back(fitPathCurve(path.vertices, path.closed, features.curveRefs));
    return features;
}

void SharpEdgePathBuilder::chainEdges(const std::vector<VertexPair>& edges)
{
    paths_.clear();
    std::unordered_set<std::size_t> usedEdges;
    const FaceAdjacency& adjacency = mesh_.adjacency();
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (usedEdges.count(i) != 0)
            continue;
        const auto [a, b] = edges[i];
        usedEdges.insert(vertexEdges_.at(a).at(b));
        const HalfEdge h = a == b ? HalfEdge::none() : findHalfEdge(a, b, mesh_);
        if (h.isNone())
            continue;

        const HalfEdge back = adjacency.opposite(h);
        std::vector<std::size_t> path = back.isNone() ? std::vector<std::size_t>{a} : tracePath(back, usedEdges);
        if (path.front() == b) {
            paths_.push_back({std::move(path), true});
            continue;
        }
        const std::vector<std::size_t> ahead = tracePath(h, usedEdges);
        path.insert(path.end(), ahead.rbegin(), ahead.rend());
        paths_.push_back({std::move(path), false});
    }
}

std::vector<std::size_t> SharpEdgePathBuilder::tracePath(const HalfEdge& h, std::unordered_set<std::size_t>& usedEdges)
{
    const FaceAdjacency& adjacency = mesh_.adjacency();
    std::size_t c = halfEdgeVertices(h, meshData_).second;
    HalfEdge arriving = h;
    std::vector<std::size_t> chain{c};
    std::vector<std::size_t> crossed;
    // On a sound mesh a walk meets its own edges only through a used one; on a broken mesh it could
    // come round without that, so it never crosses an edge twice.
    std::unordered_set<std::size_t> crossedHere;
    for (;;) {
        const HalfEdge e = bestContinuation(arriving);
        if (e == arriving)
            break;
        const std::size_t n = e.tailVertex(meshData_);
        const std::size_t k = vertexEdges_.at(c).at(n);
        if (usedEdges.count(k) != 0 || crossedHere.count(k) != 0 || bestContinuation(e) != arriving)
            break;
        const HalfEdge onward = adjacency.opposite(e);
        if (onward.isNone())
            break;
        crossed.push_back(k);
        crossedHere.insert(k);
        arriving = onward;
        c = n;
        chain.push_back(c);
    }
    usedEdges.insert(crossed.begin(), crossed.end());
    std::reverse(chain.begin(), chain.end());
    return chain;
}

HalfEdge SharpEdgePathBuilder::bestContinuation(const HalfEdge& h)
{
    const FaceAdjacency& adjacency = mesh_.adjacency();
    const auto [a, c] = halfEdgeVertices(h, meshData_);
    const auto neighbours = vertexEdges_.find(c);
    if (neighbours == vertexEdges_.end())
        return h;
    const Vec3f& pc = meshData_.vertices[c];
    const Vec3f back = (meshData_.vertices[a] - pc).normalized();
    const double straightEnough = std::numbers::pi - connectionAngle_;

    HalfEdge result = h;
    float best = 0;
    HalfEdge e = adjacency.rotate(h);
    for (std::size_t step = 0; step < meshData_.faces.size() && !e.isNone() && e != h; ++step) {
        const auto [n, head] = halfEdgeVertices(e, meshData_);
        if (head != c)
            break;
        if (neighbours->second.count(n) != 0) {
            const Vec3f on = (meshData_.vertices[n] - pc).normalized();
            // Rounding can push the cosine of a straight continuation past -1; clamped, it stays the
            // straightest candidate instead of giving no angle. A cosine that is not a number (from
            // positions that are not) still gives no angle, and such a candidate never wins.
            const float angle = std::acos(std::clamp(on.dot(back), -1.0f, 1.0f));
            if (angle > best && double(angle) > straightEnough) {
                result = e;
                best = angle;
            }
        }
        e = adjacency.rotate(e);
    }
    return result;
}

CubicSpline SharpEdgePathBuilder::fitPathCurve(const std::vector<std::size_t>& path, bool closed,
                                               const FeatureEdgeRefMap& stopEdges)
{
    std::vector<Vec3f> points;
    points.reserve(path.size());
    for (std::size_t v : path)
        points.push_back(meshData_.vertices[v]);
    if (closed)
        return fitCubicSpline(points, true);

    // The normals of both sides (modes 1 and 2) at the head of each listed edge, in list order. An
    // edge without a half-edge in that direction (at a border) gives none.
    const auto sideNormals = [&](std::initializer_list<VertexPair> toVertex) {
        std::vector<Vec3f> normals;
        for (const auto& [from, to] : toVertex) {
            const HalfEdge g = findHalfEdge(from, to, mesh_);
            if (g.isNone())
                continue;
            for (std::int32_t mode : {1, 2})
                normals.push_back(featureAwareNormalVector(g, mesh_, mode, stopEdges));
        }
        return normals;
    };

    const std::size_t n = path.size();
    const std::size_t v0 = path[0], v1 = path[1];
    if (n == 2) {
        const QuadraticArc arc =
            fitQuadraticArc(points[0], points[1], sideNormals({{v1, v0}}), sideNormals({{v0, v1}}));
        return fitCubicSpline(points, false, arc, arc);
    }
    const std::size_t v2 = path[2];
    const std::size_t last = path[n - 1], beforeLast = path[n - 2], third = path[n - 3];
    const QuadraticArc startArc = fitQuadraticArc(points[0], points[1], sideNormals({{v1, v0}, {v1, v0}}),
                                                  sideNormals({{v0, v1}, {v2, v1}}));
    const QuadraticArc endArc = fitQuadraticArc(points[n - 2], points[n - 1],
                                                sideNormals({{third, beforeLast}, {last, beforeLast}}),
                                                sideNormals({{beforeLast, last}, {beforeLast, last}}));
    return fitCubicSpline(points, false, startArc, endArc);
}
