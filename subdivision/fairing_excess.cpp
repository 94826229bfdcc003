/*
 * Compares a fairing result with its input by bounding boxes and signed volume, and words a
 * refusal when the figures pass the limits. The measuring half grows one box over the input and a
 * copy of it over the result's unfixed vertices, in double precision. The deciding half sees no
 * mesh: FairingExcess is all that passes between them, and an input without vertices leaves it at
 * its harmless defaults.
 */
#include "subdivision/fairing_excess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Starts inverted, so the first point sets both corners and an untouched box reads as empty.
struct Box {
    Vec3d low = Vec3d::Constant(std::numeric_limits<double>::infinity());
    Vec3d high = Vec3d::Constant(-std::numeric_limits<double>::infinity());

    void extend(const Vec3d& p)
    {
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    bool empty() const { return !(low.x() <= high.x()); }
    double diagonal() const { return empty() ? 0.0 : (high - low).norm(); }
    // On each axis at most one of the two differences is positive, and inside the box neither is.
    // For a side from 0 to 2 and a point at 5, max(-5, 3) gives 3.
    double distance(const Vec3d& p) const { return (low - p).cwiseMax(p - high).cwiseMax(0.0).norm(); }
};

// Six times the signed volume, about `origin` to keep the sums small.
double signedVolume6(const IndexedMesh& m, const Vec3d& origin)
{
    double sum = 0;
    for (const Vec3i& f : m.faces) {
        const Vec3d a = m.vertices[std::size_t(f[0])].cast<double>() - origin;
        const Vec3d b = m.vertices[std::size_t(f[1])].cast<double>() - origin;
        const Vec3d c = m.vertices[std::size_t(f[2])].cast<double>() - origin;
        sum += a.dot(b.cross(c));
    }
    return sum;
}

double ratio(double x, double y)
{
    // With a zero base, any positive x becomes infinity and so passes every limit, while 0 over 0
    // counts as no excess.
    if (y > 0)
        return x / y;
    return x > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Two types that do not solve the unstable system of `type`.
const char* saferTypes(SubdivisionType type)
{
    switch (type) {
    case SubdivisionType::Laplacian3:
        return "try \"Laplacian 2\" or \"No smoothing\"";
    case SubdivisionType::Laplacian2:
        return "try \"Laplacian 1\" or \"No smoothing\"";
    default:
        return "try \"No smoothing\" or \"Modified butterfly\"";
    }
}

std::string figure(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, x < 10 ? "%.1f" : "%.0f", x);
    return text;
}

}  // namespace

FairingExcess measureFairingExcess(const IndexedMesh& input, const IndexedMesh& result,
                                   const std::unordered_set<std::size_t>* fixed)
{
    FairingExcess excess;
    Box part;
    for (const Vec3f& p : input.vertices)
        part.extend(p.cast<double>());
    if (part.empty())
        return excess;
    Box both = part;
    double farthest = 0;
    for (std::size_t v = 0; v < result.vertices.size(); ++v) {
        // The set is looked up by result index, so it must use the result's numbering.
        if (fixed && fixed->count(v))
            continue;
        const Vec3d p = result.vertices[v].cast<double>();
        farthest = std::max(farthest, part.distance(p));
        both.extend(p);
    }
    excess.overshoot = ratio(farthest, (part.high - part.low).maxCoeff());
    // A part shrunk to one point has no diagonal to compare with; growth stays 1 and overshoot
    // alone reports strays.
    excess.growth = part.diagonal() > 0 ? ratio(both.diagonal(), part.diagonal()) : 1.0;
    if (!fixed) {
        const Vec3d centre = (part.low + part.high) * 0.5;
        const double before = signedVolume6(input, centre);
        const double after = signedVolume6(result, centre);
        // Strict signs on both sides: a flat part with zero volume never counts as turned.
        excess.turnedInsideOut = (before > 0 && after < 0) || (before < 0 && after > 0);
    }
    return excess;
}

std::optional<std::string> refuseRunawayFairing(SubdivisionType type, const FairingExcess& excess)
{
    std::string what;
    // The first limit passed gives the reason, and a value exactly on a limit is accepted.
    if (excess.overshoot > largestSoundOvershoot)
        what = "it placed a vertex " + figure(excess.overshoot) + " times the part's size outside the part";
    else if (excess.growth > largestSoundGrowth)
        what = "it made the part " + figure(excess.growth) + " times as large";
    else if (excess.turnedInsideOut)
        what = "it turned the part inside out";
    else
        return std::nullopt;
    std::string why(1, '"');
    why.append(subdivisionTypeName(type));
    why.append("\" ran wild on this mesh: ");
    why.append(what);
    why.append(type == SubdivisionType::Laplacian3
                   ? ". This fairing suits smooth, organic shapes, not parts with creases or thin triangles; "
                   : ". The mesh's thin triangles make this fairing unstable; ");
    why.append(saferTypes(type));
    why.push_back('.');
    return why;
}
