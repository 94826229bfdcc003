#include "subdivision/mesh_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct DirectedEdge {
    std::uint64_t key;  // tail in the high half, head in the low half
    std::size_t face;

    friend bool operator<(const DirectedEdge& x, const DirectedEdge& y)
    {
        return x.key != y.key ? x.key < y.key : x.face < y.face;
    }
};

std::uint64_t edgeKey(std::uint32_t tail, std::uint32_t head) { return std::uint64_t(tail) << 32 | head; }

std::uint64_t reversed(std::uint64_t key) { return key << 32 | key >> 32; }

MeshCheck firstFaceDefect(const IndexedMesh& mesh)
{
    const std::size_t count = mesh.vertices.size();
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (mesh.faces[i][c] < 0 || std::size_t(mesh.faces[i][c]) >= count)
                return {MeshDefect::VertexIndexOutOfRange, i};
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const Vec3i& f = mesh.faces[i];
        if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0])
            return {MeshDefect::RepeatedCorner, i};
    }
    return {};
}

}  // namespace

MeshCheck checkClosedManifold(const IndexedMesh& mesh)
{
    if (const MeshCheck faceDefect = firstFaceDefect(mesh); !faceDefect.ok())
        return faceDefect;

    std::vector<DirectedEdge> edges;
    edges.reserve(mesh.faces.size() * 3);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c)
            edges.push_back({edgeKey(std::uint32_t(mesh.faces[i][c]), std::uint32_t(mesh.faces[i][(c + 1) % 3])), i});
    std::sort(edges.begin(), edges.end());

    // Uses of each undirected edge: how many faces traverse it each way, and the lowest such face.
    MeshCheck open, nonManifold, inconsistent;
    const auto note = [](MeshCheck& found, MeshDefect defect, std::size_t face) {
        if (found.ok() || face < found.face)
            found = {defect, face};
    };
    const auto range = [&](std::uint64_t key) {
        const auto low = std::lower_bound(edges.begin(), edges.end(), DirectedEdge{key, 0});
        auto high = low;
        while (high != edges.end() && high->key == key)
            ++high;
        return std::pair(low, high);
    };
    for (auto it = edges.begin(); it != edges.end();) {
        const auto [low, high] = range(it->key);
        const auto [rlow, rhigh] = range(reversed(it->key));
        const std::size_t forward = std::size_t(high - low);
        const std::size_t backward = std::size_t(rhigh - rlow);
        const std::size_t face = rlow != rhigh ? std::min(low->face, rlow->face) : low->face;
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

bool isClosedManifold(const IndexedMesh& mesh) { return checkClosedManifold(mesh).ok(); }

const char* describeMeshDefect(MeshDefect defect)
{
    switch (defect) {
    case MeshDefect::None:
        return "The mesh is closed and edge-manifold.";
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
    }
    return "The mesh cannot be subdivided.";
}
