#include "subdivision/edge_subdivider.h"

#include "subdivision/options.h"
#include "subdivision/vgs_scaler.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

std::size_t corner(const Vec3i& face, int k) { return std::size_t(face[k % 3]); }

// The number of refined points and faces, so that nothing grows while the faces are refined.
struct RefinedSize {
    std::size_t faces = 0;
    std::size_t vertices = 0;
};

} // namespace

EdgeSubdivider::EdgeSubdivider(ExtendedMesh extended, std::unordered_set<std::size_t>& fixedVertices,
                               SmoothingData smoothingData)
    : edgeSubdivisionCount(SubdivisionOptions::instance().edgeSubdivisionCount),
      mesh(std::move(extended.mesh)),
      fixedVertices(fixedVertices)
{
    // Every coarse edge needs at least one point of its own to be linked to the coarse mesh.
    if (edgeSubdivisionCount < 2)
        throw std::invalid_argument("edge subdivision count " + std::to_string(edgeSubdivisionCount) +
                                    " is below 2");
    // The regions are flood-filled before the glued pairs and features exist, from the
    // face-neighbour search alone.
    VgsScaler(&mesh, extended.vgsTransforms).assignTransforms();
    if (smoothingData == SmoothingData::Build)
        link = std::make_unique<CoarseMeshLink>();
    stripEdgeOrigins = std::move(extended.stripEdgeOrigins);
    extensionVertices = std::move(extended.extensionVertices);
    mesh.features = std::move(extended.features);
    mesh.setGluedHalfEdges(std::move(extended.gluedHalfEdges));
    for (const VgsTransform& t : extended.vgsTransforms)
        seedFaceTransforms.try_emplace(t.seedFace, t.scale);
    fixedVertices.insert(extensionVertices.begin(), extensionVertices.end());
}

ExtensionState EdgeSubdivider::refineFaces(SubdivisionMesh& target)
{
    // The first call moves the link, the features and the state out.
    if (facesRefined)
        throw std::logic_error("the faces of an extended mesh are refined only once");
    facesRefined = true;
    const std::size_t n = std::size_t(edgeSubdivisionCount);
    const std::size_t faceCount = mesh.faces.size();

    // Count the faces by kind first: the refined mesh and the link are sized once.
    std::vector<std::uint8_t> extensionCorners(faceCount, 0);
    std::size_t plain = 0;
    std::size_t strips = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (!extensionVertices.empty())
            for (int k = 0; k < 3; ++k)
                extensionCorners[f] += std::uint8_t(extensionVertices.count(corner(mesh.faces[f], k)));
        plain += extensionCorners[f] == 0;
        strips += extensionCorners[f] == 1;
    }
    // An upper bound on the points: every edge of every face counted as if it made its own. Faces
    // and half-edges name vertices and faces by 32-bit indices, so a larger result is refused before
    // anything is allocated for it.
    const double dn = double(n);
    const double faceBound = double(plain) * dn * dn + double(strips) * (2 * dn + 1);
    const double vertexBound = double(mesh.vertices.size()) + double(plain) * (dn * dn / 2 + 3 * dn) +
                               double(strips) * (2 * dn);
    if (faceBound > double(std::numeric_limits<std::int32_t>::max()) ||
        vertexBound > double(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("refining " + std::to_string(faceCount) + " faces by " + std::to_string(n) +
                                " gives more faces or vertices than 32-bit indices can name");
    RefinedSize size;
    size.faces = plain * n * n + strips * (2 * n + 1);
    size.vertices = mesh.vertices.size() + plain * ((n - 1) * (n - 2) / 2 + 3 * (n - 1)) + strips * (2 * n);

    IndexedMesh refined;
    refined.faces.reserve(size.faces);
    refined.vertices.reserve(size.vertices);
    refined.vertices = mesh.vertices;
    faceEdgePoints.assign(faceCount, FaceEdgePoints{});
    if (link)
        link->refinedEdgeOrigins.reserve(size.vertices);
    // Each strip's side of a feature edge makes N - 1 curve points and N outer points, and fixes
    // both of its chains.
    alternatePoints.reserve(strips * (2 * n - 1));
    mergeTargets.reserve(strips * (n - 1));
    extensionVertices.reserve(extensionVertices.size() + strips * n);
    fixedVertices.reserve(fixedVertices.size() + strips * (2 * n + 3));

    for (std::size_t f = 0; f < faceCount; ++f) {
        if (extensionCorners[f] == 0)
            refinePlainFace(f, refined);
        else if (extensionCorners[f] == 1)
            refineStripFace(f, refined);
        // Two or three extension corners: the second face of a strip, covered by the first.
    }

    if (link) {
        link->coarseMesh = SubdivisionMesh(IndexedMesh{mesh.faces, mesh.vertices});
        link->coarseMesh.features = std::move(mesh.features);
        link->coarseMesh.setGluedHalfEdges(mesh.gluedHalfEdges);
    }

    target = SubdivisionMesh(std::move(refined));
    if (link) {
        target.alternatePositions = target.vertices;
        for (const auto& [vertex, position] : alternatePoints)
            target.alternatePositions[vertex] = position;
    }
    target.coarseLink = std::move(link);

    ExtensionState state;
    state.mergeTargets = std::move(mergeTargets);
    state.extensionVertices = std::move(extensionVertices);
    state.stripEdgeOrigins = std::move(stripEdgeOrigins);
    state.vgsTransforms = std::move(refinedVgsTransforms);
    return state;
}

void EdgeSubdivider::refinePlainFace(std::size_t f, IndexedMesh& refined)
{
    const int n = edgeSubdivisionCount;
    const Vec3i face = mesh.faces[f];
    const Vec3f p0 = mesh.vertices[std::size_t(face[0])];
    const Vec3f p1 = mesh.vertices[std::size_t(face[1])];
    const Vec3f p2 = mesh.vertices[std::size_t(face[2])];

    // Row i of the grid starts at i (i + 1) / 2 and holds i + 1 entries.
    grid.resize(std::size_t(n + 1) * std::size_t(n + 2) / 2);
    const auto q = [this](int i, int j) -> std::size_t& { return grid[std::size_t(i * (i + 1) / 2 + j)]; };
    q(0, 0) = std::size_t(face[0]);
    q(n, n) = std::size_t(face[1]);
    q(n, 0) = std::size_t(face[2]);

    const Vec3f d1 = (p2 - p0) / float(n);
    const Vec3f d2 = (p1 - p2) / float(n);
    for (int i = 2; i < n; ++i)
        for (int j = 1; j < i; ++j) {
            q(i, j) = refined.vertices.size();
            refined.vertices.push_back((p0 + d1 * float(i)) + d2 * float(j));
        }

    for (int k = 0; k < 3; ++k) {
        const OrientedRun pts = plainEdgePoints(refined, f, k);
        if (k == 0)
            for (int m = 0; m + 1 < n; ++m)
                q(m + 1, m + 1) = pts.at(m);
        else if (k == 1)
            for (int m = 0; m + 1 < n; ++m)
                q(n, n - 1 - m) = pts.at(m);
        else
            for (int m = 0; m + 1 < n; ++m)
                q(n - 1 - m, 0) = pts.at(m);
        if (link) {
            chain.resize(std::size_t(n - 1));
            for (int m = 0; m + 1 < n; ++m)
                chain[std::size_t(m)] = pts.at(m);
            recordEdgeChain(f, k, chain);
        }
    }

    if (!seedFaceTransforms.empty())
        if (const auto seed = seedFaceTransforms.find(f); seed != seedFaceTransforms.end())
            refinedVgsTransforms.push_back({refined.faces.size(), seed->second});

    const std::size_t c[3] = {std::size_t(face[0]), std::size_t(face[1]), std::size_t(face[2])};
    for (int i = 1; i <= n; ++i)
        for (int j = 0; j < i; ++j) {
            refined.faces.emplace_back(int(q(i, j)), int(q(i - 1, j)), int(q(i, j + 1)));
            if (i < 2 || j < 1)
                continue;
            const std::size_t b[3] = {q(i, j), q(i - 1, j - 1), q(i - 1, j)};
            refined.faces.emplace_back(int(b[0]), int(b[1]), int(b[2]));
            if (!link)
                continue;
            // Edge k of this face runs along coarse edge k, the other way round. The two records
            // leaving each corner are made together: one lookup of its inner map.
            for (int k = 0; k < 3; ++k) {
                const int next = (k + 1) % 3;
                const int prev = (k + 2) % 3;
                auto& leaving = link->refinedEdgeOrigins[b[k]];
                leaving.try_emplace(b[next], c[next], c[k]);
                leaving.try_emplace(b[prev], c[prev], c[k]);
            }
        }
}

void EdgeSubdivider::refineStripFace(std::size_t f, IndexedMesh& refined)
{
    const int n = edgeSubdivisionCount;
    const Vec3i face = mesh.faces[f];
    int c = 0;
    while (c < 2 && !extensionVertices.count(corner(face, c)))
        ++c;
    const int r = (c + 1) % 3;

    // The strip base, from the curve points of the input face on the strip's side.
    std::vector<std::size_t> a{corner(face, r)};
    const std::vector<std::size_t> base = edgePoints(refined, faceEdgePoints, f, r, std::nullopt);
    a.insert(a.end(), base.begin(), base.end());
    a.push_back(corner(face, r + 1));

    FaceAdjacency& adjacency = mesh.adjacency();
    const HalfEdge g = adjacency.opposite(HalfEdge(std::int32_t(f), (r + 2) % 3));
    const HalfEdge e = adjacency.opposite(HalfEdge(std::int32_t(f), r));
    if (g.isNone() || e.isNone())
        throw std::runtime_error("extension strip face " + std::to_string(f) +
                                 " has no second strip face or no input face beside it");
    const std::size_t s = std::size_t(g.face);
    const int cs = g.corner;

    std::vector<std::size_t> b{corner(mesh.faces[s], cs + 1)};
    const std::vector<std::size_t> outer = edgePoints(refined, faceEdgePoints, s, (cs + 1) % 3, e);
    extensionVertices.insert(outer.begin(), outer.end());
    b.insert(b.end(), outer.begin(), outer.end());
    b.push_back(corner(mesh.faces[s], cs + 2));
    std::reverse(b.begin(), b.end());

    if (a.size() != std::size_t(n + 1) || b.size() != std::size_t(n + 2))
        throw std::runtime_error("extension strip face " + std::to_string(f) + " does not border its input face");
    const auto tri = [&refined](std::size_t x, std::size_t y, std::size_t z) {
        refined.faces.emplace_back(int(x), int(y), int(z));
    };
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        tri(b[i + 1], a[i], a[i + 1]);
        if (i == 0)
            tri(b[0], a[0], b[1]);
        tri(b[i + 2], b[i + 1], a[i + 1]);
    }
    fixedVertices.insert(a.begin(), a.end());
    fixedVertices.insert(b.begin(), b.end());
}

void EdgeSubdivider::linkRefinedEdge(std::pair<std::size_t, std::size_t> uv, std::pair<std::size_t, std::size_t> ab)
{
    if (!link)
        return;
    link->refinedEdgeOrigins[uv.first].try_emplace(uv.second, ab);
}

void EdgeSubdivider::recordEdgeChain(std::size_t f, int k, const std::vector<std::size_t>& pts)
{
    if (!link)
        return;
    const Vec3i& face = mesh.faces[f];
    const std::size_t t = corner(face, k);
    const std::size_t h = corner(face, k + 1);
    link->featureChainVertices.insert(t);
    link->featureChainVertices.insert(h);
    if (pts.empty())
        return;
    linkRefinedEdge({t, pts.front()}, {t, h});
    linkRefinedEdge({h, pts.back()}, {h, t});
    for (std::size_t m = 0; m + 1 < pts.size(); ++m) {
        linkRefinedEdge({pts[m], pts[m + 1]}, {t, h});
        linkRefinedEdge({pts[m + 1], pts[m]}, {h, t});
    }
}
