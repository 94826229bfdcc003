#include "subdivision/extension_stripper.h"

#include "subdivision/edge_subdivider.h"
#include "subdivision/subdivision_mesh.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t kDropped = std::numeric_limits<std::size_t>::max();

// The vertex v merges into: its merge target, else the source of a strip base edge it starts, else itself.
std::size_t representative(std::size_t v, const ExtensionState& state)
{
    if (const auto it = state.mergeTargets.find(v); it != state.mergeTargets.end())
        return it->second;
    if (const auto it = state.stripEdgeOrigins.find(v); it != state.stripEdgeOrigins.end() && !it->second.empty()) {
        const StripEdgeOrigin& origin = it->second.begin()->second;
        return origin.aIsOrigin ? origin.a : origin.b;
    }
    return v;
}

}  // namespace

ExtensionStripper::ExtensionStripper(const SubdivisionMesh& mesh) : mesh(mesh) {}

IndexedMesh ExtensionStripper::stripExtensions(const ExtensionState& state) const
{
    const std::vector<Vec3f>& positions = mesh.vertices;
    // Old index -> new index, kDropped while it has none. A table, not a hash map: every vertex is
    // looked up, and representatives lie inside the mesh.
    std::vector<std::size_t> newIndex(positions.size(), kDropped);
    IndexedMesh out;
    out.vertices.reserve(positions.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
        if (state.extensionVertices.count(v))
            continue;
        const std::size_t g = representative(v, state);
        if (g >= positions.size())
            continue;  // a target outside the mesh: the vertex has no place to go
        if (newIndex[g] == kDropped) {
            newIndex[g] = out.vertices.size();
            out.vertices.push_back(positions[v]);
        }
        if (v != g && newIndex[v] == kDropped)
            newIndex[v] = newIndex[g];
    }

    out.faces.reserve(mesh.faces.size());
    for (const Vec3i& f : mesh.faces) {
        Vec3i renumbered;
        bool kept = true;
        for (int c = 0; c < 3 && kept; ++c) {
            const auto old = std::size_t(std::uint32_t(f[c]));
            kept = f[c] >= 0 && old < newIndex.size() && newIndex[old] != kDropped;
            if (kept)
                renumbered[c] = int(newIndex[old]);
        }
        if (kept)
            out.faces.push_back(renumbered);
    }
    return out;
}
