#pragma once

#include "mesh/types.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

// A half-edge is not stored: it names a face and one of its corners. (f, c) runs from the vertex
// at corner c of face f (its tail) to the vertex at corner (c + 1) mod 3 (its head).
struct HalfEdge {
    std::int32_t face = -1;
    std::uint8_t corner = 0;

    constexpr HalfEdge() = default;
    constexpr HalfEdge(std::int32_t face, int corner) : face(face), corner(std::uint8_t(corner)) {}

    // (-1, 0): the answer wherever no half-edge exists.
    static constexpr HalfEdge none() { return {}; }
    constexpr bool isNone() const { return face < 0; }

    // Both throw std::out_of_range for a half-edge that does not name a corner of the mesh.
    std::size_t tailVertex(const IndexedMesh& mesh) const;
    Vec3f tailPosition(const IndexedMesh& mesh) const;

    friend constexpr auto operator<=>(const HalfEdge&, const HalfEdge&) = default;
};

// Two half-edges whose faces are neighbours across these edges, whatever the neighbour search found.
struct GluedHalfEdgePair {
    HalfEdge first;
    HalfEdge second;
};

template <>
struct std::hash<HalfEdge> {
    std::size_t operator()(const HalfEdge& h) const noexcept
    {
        return std::hash<std::int64_t>()(std::int64_t(h.face) * 4 + h.corner);
    }
};
