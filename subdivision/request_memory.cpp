#include "subdivision/request_memory.h"

#include "subdivision/available_memory.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace {

// Bytes at the peak of one type: a constant (the working copies and tables that do not grow with
// the request), a part per face of the refined (or butterfly) mesh, and for the fairing a part per
// unknown of (a + b log2 n), its system, stencils and factor.
struct MemoryModel {
    double constant;
    double perFace;
    double perUnknown;
    double perUnknownLog;
};

MemoryModel modelOf(SubdivisionType type)
{
    switch (type) {
    case SubdivisionType::ModifiedButterfly:
        return {3e6, 40, 0, 0};
    case SubdivisionType::Laplacian1:
        return {5.5e6, 275, 456, 58.1};
    case SubdivisionType::Laplacian2:
        return {5.6e6, 349, 17, 178.9};
    case SubdivisionType::Laplacian3:
        return {4.5e6, 302, 0, 341.5};
    default:
        return {3e6, 26, 0, 0};
    }
}

bool isButterfly(const RequestSize& size) { return size.type == SubdivisionType::ModifiedButterfly; }

std::int32_t smallestCount(const RequestSize& size) { return isButterfly(size) ? 1 : 2; }

// Every input face becomes N x N faces; each strip (the pair of faces along one base edge) 2N + 1.
double refinedFaces(const RequestSize& size, std::int32_t count)
{
    const double n = double(count);
    if (isButterfly(size))
        return std::ldexp(double(size.inputFaces), 2 * count);
    return double(size.inputFaces) * n * n + double(size.stripEdges) * (2 * n + 1);
}

std::string whatFits(const RequestSize& size, std::int32_t fitting)
{
    const std::string setting = isButterfly(size) ? "number of subdivisions" : "edge subdivision count";
    if (fitting == 0)
        return "Not even the smallest " + setting + " (" + std::to_string(smallestCount(size)) + ") fits.";
    const std::string article = isButterfly(size) ? "A " : "An ";
    return article + setting + " of " + std::to_string(fitting) + " or less fits.";
}

double regionUnknowns(const FreeRegion& region, double n)
{
    return double(region.faces) * (n - 1) * (n - 2) / 2 + double(region.edges) * (n - 1);
}

std::uint64_t edgeKey(std::size_t a, std::size_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b));
}

// The root of a face's group in a union-find over the faces, halving the path on the way.
std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t f)
{
    while (parent[f] != f)
        f = parent[f] = parent[parent[f]];
    return f;
}

}  // namespace

std::vector<FreeRegion> freeRegions(const IndexedMesh& input, const std::vector<VertexPair>& featureEdges)
{
    std::unordered_set<std::uint64_t> features;
    features.reserve(featureEdges.size());
    for (const auto& [a, b] : featureEdges)
        features.insert(edgeKey(a, b));
    std::vector<std::size_t> parent(input.faces.size());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    // The first face met on each edge that is not a feature edge; an edge met again joins the two.
    std::unordered_map<std::uint64_t, std::size_t> firstFace;
    firstFace.reserve(input.faces.size() * 3 / 2);
    std::vector<std::size_t> edgesOfFace(input.faces.size(), 0);
    for (std::size_t f = 0; f < input.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t key = edgeKey(std::size_t(input.faces[f][k]), std::size_t(input.faces[f][(k + 1) % 3]));
            if (features.count(key))
                continue;
            const auto [it, first] = firstFace.try_emplace(key, f);
            if (first)
                ++edgesOfFace[f];
            else
                parent[rootOf(parent, f)] = rootOf(parent, it->second);
        }
    std::unordered_map<std::size_t, FreeRegion> byRoot;
    for (std::size_t f = 0; f < input.faces.size(); ++f) {
        FreeRegion& r = byRoot[rootOf(parent, f)];
        ++r.faces;
        r.edges += edgesOfFace[f];
    }
    std::vector<FreeRegion> regions;
    regions.reserve(byRoot.size());
    for (const auto& [root, region] : byRoot)
        regions.push_back(region);
    return regions;
}

double estimatedUnknowns(const RequestSize& size, std::int32_t count)
{
    if (isButterfly(size) || count < 2)
        return 0;
    double unknowns = 0;
    for (const FreeRegion& r : size.regions)
        unknowns += regionUnknowns(r, double(count));
    return unknowns;
}

std::size_t estimateRequestBytes(const RequestSize& size, std::int32_t count)
{
    const MemoryModel m = modelOf(size.type);
    double bytes = m.constant + m.perFace * refinedFaces(size, count);
    if (m.perUnknown > 0 || m.perUnknownLog > 0)
        for (const FreeRegion& r : size.regions) {
            const double unknowns = regionUnknowns(r, double(count));
            bytes += unknowns * (m.perUnknown + m.perUnknownLog * std::log2(std::max(2.0, unknowns)));
        }
    bytes = std::max(bytes, m.constant + size.keptBytesPerResultFace * refinedFaces(size, count));
    // Far beyond any machine; kept finite so that it compares and prints.
    return bytes < 1e18 ? std::size_t(bytes) : std::size_t(1e18);
}

std::int32_t largestFittingCount(const RequestSize& size, std::int32_t count, std::size_t available)
{
    for (std::int32_t c = count; c >= smallestCount(size); --c)
        if (estimateRequestBytes(size, c) <= available)
            return c;
    return 0;
}

void requireRequestFits(const RequestSize& size, std::int32_t count, std::size_t needed, std::size_t available)
{
    if (needed <= available)
        return;
    throw RequestTooLarge("This request needs about " + describeBytes(needed) + " of memory and " +
                          describeBytes(available) + " are available. " +
                          whatFits(size, largestFittingCount(size, count - 1, available)));
}
