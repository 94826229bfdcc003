/*
 * Tests a mesh in three passes, over faces, directed edges and corner fans, and stops at the first
 * pass that finds a defect. The order matters: the edge pass packs vertex indices that the face
 * pass has proved to be in range, and the fan walk relies on every edge having exactly one
 * opposite. The edge and vertex passes share one sorted list of directed edges, searched by key
 * instead of through an adjacency structure.
 */
#include "subdivision/mesh_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

struct DirectedEdge {
    std::uint64_t key;  // tail in the high half, head in the low half
    std::size_t face;

    // Ties on the key are broken by face, so the first entry of a run has the lowest face using
    // that edge.
    friend bool operator<(const DirectedEdge& x, const DirectedEdge& y)
    {
        return x.key != y.key ? x.key < y.key : x.face < y.face;
    }
};

std::uint64_t edgeKey(std::uint32_t tail, std::uint32_t head) { return std::uint64_t(tail) << 32 | head; }

// Swaps the halves: the key of 3 to 5 becomes the key of 5 to 3.
std::uint64_t reversed(std::uint64_t key) { return key << 32 | key >> 32; }

MeshCheck firstFaceDefect(const IndexedMesh& mesh)
{
    const std::size_t count = mesh.vertices.size();
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (mesh.faces[i][c] < 0 || std::size_t(mesh.faces[i][c]) >= count)
                return {MeshDefect::VertexIndexOutOfRange, i};
    // A separate loop, so a bad index in face 9 is reported before a repeated corner in face 2.
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const Vec3i& f = mesh.faces[i];
        if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0])
            return {MeshDefect::RepeatedCorner, i};
    }
    return {};
}

// Keeps the lowest face, since edges arrive in key order rather than face order.
void note(MeshCheck& found, MeshDefect defect, std::size_t face)
{
    if (found.ok() || face < found.face)
        found = {defect, face};
}

std::vector<DirectedEdge> sortedDirectedEdges(const IndexedMesh& mesh)
{
    std::vector<DirectedEdge> edges;
    edges.reserve(mesh.faces.size() * 3);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c)
            edges.push_back({edgeKey(std::uint32_t(mesh.faces[i][c]), std::uint32_t(mesh.faces[i][(c + 1) % 3])), i});
    std::sort(edges.begin(), edges.end());
    return edges;
}

// The run of the sorted edges that have the key.
using EdgeRange = std::pair<std::vector<DirectedEdge>::const_iterator, std::vector<DirectedEdge>::const_iterator>;

// Face 0 is the smallest tie-breaker, so the search lands on the start of the run. An absent key
// gives two equal iterators.
EdgeRange edgesWithKey(const std::vector<DirectedEdge>& edges, std::uint64_t key)
{
    const auto low = std::lower_bound(edges.begin(), edges.end(), DirectedEdge{key, 0});
    auto high = low;
    while (high != edges.end() && high->key == key)
        ++high;
    return {low, high};
}

MeshCheck firstEdgeDefect(const std::vector<DirectedEdge>& edges)
{
    // Uses of each undirected edge: how many faces traverse it each way, and the lowest such face.
    MeshCheck open, nonManifold, inconsistent;
    for (auto it = edges.begin(); it != edges.end();) {
        // An edge used both ways is met twice, once from each direction, with the counts swapped
        // but the same sum and face, so the second visit changes nothing.
        const auto [low, high] = edgesWithKey(edges, it->key);
        const auto [rlow, rhigh] = edgesWithKey(edges, reversed(it->key));
        const std::size_t forward = std::size_t(high - low);
        const std::size_t backward = std::size_t(rhigh - rlow);
        const std::size_t face = rlow != rhigh ? std::min(low->face, rlow->face) : low->face;
        // With one use forward and two backward the sum is 3, hence non-manifold. Once sums above
        // 2 and the single use are gone, only 1 and 1, which is sound, or 2 and 0, which is
        // inconsistent, can remain.
        if (forward + backward > 2)
            note(nonManifold, MeshDefect::NonManifoldEdge, face);
        else if (backward == 0 && forward == 1)
            note(open, MeshDefect::OpenEdge, face);
        else if (forward != 1 || backward != 1)
            note(inconsistent, MeshDefect::InconsistentOrientation, face);
        it = high;
    }
    for (const MeshCheck& found : {open, nonManifold, inconsistent})
        if (!found.ok())
            return found;
    return {};
}

// Answers 2 without looking when the vertex is at neither 0 nor 1, so a caller unsure that the
// face has it must compare afterwards.
int cornerOf(const Vec3i& face, int vertex)
{
    return face[0] == vertex ? 0 : face[1] == vertex ? 1 : 2;
}

// On a closed, consistently oriented edge-manifold mesh every corner lies in exactly one fan: the
// corners reached by turning about the vertex through the opposite of each incoming edge. A vertex
// is manifold when all its corners form one fan of at least three faces.
MeshCheck firstVertexDefect(const IndexedMesh& mesh, const std::vector<DirectedEdge>& edges)
{
    const std::size_t corners = mesh.faces.size() * 3;
    std::vector<bool> visited(corners, false);
    std::vector<bool> hasFan(mesh.vertices.size(), false);
    std::size_t pinched = SIZE_MAX, twoFaced = SIZE_MAX;
    // Corners are numbered face * 3 + corner: 7 is corner 1 of face 2.
    for (std::size_t start = 0; start < corners; ++start) {
        if (visited[start])
            continue;
        const int vertex = mesh.faces[start / 3][int(start % 3)];
        std::size_t length = 0;
        for (std::size_t k = start; !visited[k]; ++length) {
            visited[k] = true;
            // The edge from previous to vertex enters this corner. Its opposite leaves vertex in
            // the neighbouring face, whose corner at vertex comes next in the fan.
            const int previous = mesh.faces[k / 3][(int(k % 3) + 2) % 3];
            const auto [low, high] = edgesWithKey(edges, edgeKey(std::uint32_t(vertex), std::uint32_t(previous)));
            if (low == high)
                break;  // an open edge, which the edge check has already reported
            k = low->face * 3 + std::size_t(cornerOf(mesh.faces[low->face], vertex));
        }
        const std::size_t v = std::size_t(vertex);
        // A start still unvisited at a vertex that already has a fan means the earlier walk closed
        // without reaching it.
        if (hasFan[v])
            pinched = std::min(pinched, v);
        hasFan[v] = true;
        // Two faces that share both edges at the vertex, such as (0, 1, 2) and (0, 2, 1), close
        // after two steps.
        if (length == 2)
            twoFaced = std::min(twoFaced, v);
    }
    const auto at = [&](MeshDefect defect, std::size_t v) {
        std::size_t face = 0;
        while (face < mesh.faces.size() && mesh.faces[face][cornerOf(mesh.faces[face], int(v))] != int(v))
            ++face;
        return MeshCheck{defect, face, v};
    };
    // A pinched vertex wins even when a two-faced one has a lower index.
    if (pinched != SIZE_MAX)
        return at(MeshDefect::PinchedVertex, pinched);
    if (twoFaced != SIZE_MAX)
        return at(MeshDefect::FacesOnSameVertices, twoFaced);
    return {};
}

}  // namespace

MeshCheck checkClosedManifold(const IndexedMesh& mesh)
{
    if (const MeshCheck faceDefect = firstFaceDefect(mesh); !faceDefect.ok())
        return faceDefect;
    const std::vector<DirectedEdge> edges = sortedDirectedEdges(mesh);
    if (const MeshCheck edgeDefect = firstEdgeDefect(edges); !edgeDefect.ok())
        return edgeDefect;
    return firstVertexDefect(mesh, edges);
}

bool isClosedManifold(const IndexedMesh& mesh) { return checkClosedManifold(mesh).ok(); }

const char* describeMeshDefect(MeshDefect defect)
{
    switch (defect) {
    case MeshDefect::None:
        return "The mesh is closed and manifold.";
    case MeshDefect::VertexIndexOutOfRange:
        return "A face uses a vertex that does not exist.";
    case MeshDefect::RepeatedCorner:
        return "A face uses the same vertex twice.";
    case MeshDefect::OpenEdge:
        return "The mesh is not closed: it has open edges.";
    case MeshDefect::NonManifoldEdge:
        return "The mesh is not manifold: an edge is shared by more than two faces.";
    case MeshDefect::InconsistentOrientation:
        return "The mesh is not consistently oriented: two faces run along an edge in the same direction.";
    case MeshDefect::PinchedVertex:
        return "The mesh is not manifold at a vertex: its faces meet there in separate fans.";
    case MeshDefect::FacesOnSameVertices:
        return "The mesh is not manifold at a vertex: two faces there lie on the same three vertices.";
    }
    // Reached only by a value outside the enumeration.
    return "The mesh cannot be subdivided.";
}

bool isVertexDefect(MeshDefect defect)
{
    return defect == MeshDefect::PinchedVertex || defect == MeshDefect::FacesOnSameVertices;
}

std::string describeMeshCheck(const MeshCheck& check)
{
    const bool atVertex = isVertexDefect(check.defect);
    return std::string(describeMeshDefect(check.defect)) + " First found at " + (atVertex ? "vertex " : "face ") +
           std::to_string(atVertex ? check.vertex : check.face) + ".";
}
