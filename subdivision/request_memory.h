#pragma once

// The peak memory of one subdivision request, estimated before its heavy work from the sizes that
// decide it, and the refusal of a request that does not fit in the memory the machine has left.
// The model's figures were measured on real meshes (bench/README.md): a part linear in the refined
// mesh, and for the Laplacian types a part per unknown of the fairing system that grows with the
// logarithm of their number, as the fill of a nested-dissection factor of a surface mesh does.

#include "mesh/types.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A part of the input that the feature edges (whose refined points are fixed) cut off from the
// rest: its faces, and its edges that are not feature edges. The fairing's factor fills within
// each part, so its size grows with the logarithm of the part's unknowns, not of all of them.
struct FreeRegion {
    std::size_t faces = 0;
    std::size_t edges = 0;
};

// What the estimate is made from: all of it known before the refinement, none of it depending on
// the edge subdivision count.
struct RequestSize {
    SubdivisionType type = SubdivisionType::NoSmoothing;
    std::size_t inputFaces = 0;
    // Pipeline types: the extension strips' base edges (a strip of two faces on each side of every
    // feature edge), whose refined points are all fixed, and the input's free regions.
    std::size_t stripEdges = 0;
    std::vector<FreeRegion> regions;
    // What the caller holds per face of the result once it has taken it over (a window: its store,
    // overlays and vertex buffers); the request's memory is free again by then.
    double keptBytesPerResultFace = 0;
};

// The input's faces grouped into the parts that featureEdges (vertex pairs in either order) and the
// borders between separate shells cut apart.
std::vector<FreeRegion> freeRegions(const IndexedMesh& input, const std::vector<VertexPair>& featureEdges);

// Bytes at the request's peak for `count`: the edge subdivision count, or for Modified butterfly the
// number of subdivisions.
std::size_t estimateRequestBytes(const RequestSize& size, std::int32_t count);

// The unknowns of the fairing system at an edge subdivision count: the inner grid points of every
// input face and the points on its edges that are not feature edges.
double estimatedUnknowns(const RequestSize& size, std::int32_t count);

// The largest count from `count` down to the type's smallest whose estimate fits; 0 when none does.
std::int32_t largestFittingCount(const RequestSize& size, std::int32_t count, std::size_t available);

// Thrown before the heavy work of a request that does not fit; what() is the message for the user,
// e.g. "This request needs about 31.20 GB of memory and 21.00 GB are available. An edge subdivision
// count of 11 or less fits."
class RequestTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws RequestTooLarge when `needed`, the estimate at `count`, exceeds `available`.
void requireRequestFits(const RequestSize& size, std::int32_t count, std::size_t needed, std::size_t available);
