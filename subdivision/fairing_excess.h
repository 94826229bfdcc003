#pragma once

// How far a fairing result strays from the part it was made from. A fairing that has become
// unstable (needle triangles, or the order-3 fairing across a part's creases) still answers a
// closed, finite mesh, but throws vertices far outside the part, swells it or turns it inside out.
// Sound fairings of the shared meshes stay within 0.41 of the part's largest side.

#include "mesh/types.h"
#include "subdivision/options.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

struct FairingExcess {
    double overshoot = 0;         // farthest distance of a vertex from the input's box, over its largest side
    double growth = 1;            // diagonal of the box holding the input and the result, over the input's
    bool turnedInsideOut = false; // the signed volume changed its sign
};

// The limits beyond which a result counts as blown up.
inline constexpr double largestSoundOvershoot = 0.5;
inline constexpr double largestSoundGrowth = 1.5;

// `fixed`: when the result still holds the surface extensions (outside the part by design), the
// vertices the fairing kept in place, which are then left out, and so is the volume of the open
// result; null when the result is the closed, stripped mesh.
FairingExcess measureFairingExcess(const IndexedMesh& input, const IndexedMesh& result,
                                   const std::unordered_set<std::size_t>* fixed);

// Why a result of the given type is refused, in the user's terms, with the types to try instead;
// none when it lies within the limits.
std::optional<std::string> refuseRunawayFairing(SubdivisionType type, const FairingExcess& excess);
