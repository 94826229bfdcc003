/*
 * Joins facets along open edges that nearly coincide, and takes unusable facets out of the mesh.
 * Open edges are snapped to tolerance-sized cells and offered to a hash table;
 * stl_join_nearby_edges links a matched pair and moves differing end vertices together by walking
 * the fan of facets round each. Removal fills the gap with the last facet, so facet indices do not
 * survive it. The connectedFacets counters must change in step with the links.
 */
#include "mesh/log.h"
#include "mesh/stl_edge_hash.h"

#include <cmath>
#include <optional>

namespace {

using Cell = std::array<std::int32_t, 3>;

const char* const kMobius =
    "Back to the first facet changing vertices: probably a mobius part. Try using a smaller tolerance or don't do "
    "a nearby check.";

bool inRange(const StlFile& file, std::int32_t facet)
{
    return facet >= 0 && std::uint32_t(facet) < file.stats.facetCount;
}

std::optional<Cell> cellOf(const Vec3f& p, const Vec3f& min, float tolerance)
{
    Cell cell;
    for (int k = 0; k < 3; ++k) {
        const float c = (p[k] - min[k]) / tolerance;
        // Only cells that the 32-bit key can hold; anything else is left open.
        if (!(c > -2147483648.0f && c < 2147483648.0f))
            return std::nullopt;
        cell[std::size_t(k)] = std::int32_t(c);
    }
    return cell;
}

// The lesser cell comes first in the key, so two facets that run one edge in opposite directions
// get equal keys. The edge value keeps the direction: edge 2 stays 2 when its first corner has the
// lesser cell and becomes 5 otherwise.
EdgeHashEntry nearbyEntry(const Cell& a, const Cell& b, std::int32_t facet, int j)
{
    const bool forward = !(b < a);
    const Cell& lo = forward ? a : b;
    const Cell& hi = forward ? b : a;
    auto word = [](std::int32_t v) { return std::uint32_t(v); };
    return EdgeHashEntry{{word(lo[0]), word(lo[1]), word(lo[2]), word(hi[0]), word(hi[1]), word(hi[2])},
                         facet,
                         forward ? j : j + 3,
                         nullptr};
}

// The counters' view of one facet giving up one of its links.
void countLostLink(StlStats& stats, const StlNeighbors& record)
{
    // The counters are cumulative: a facet with two links is in both connectedFacets1Edge and
    // connectedFacets2Edge, so losing one takes it out of the second only. Call this before the
    // link is cleared, as it counts the links still there.
    const int links = record.linkCount();
    if (links == 1)
        --stats.connectedFacets1Edge;
    else if (links == 2)
        --stats.connectedFacets2Edge;
    else if (links == 3)
        --stats.connectedFacets3Edge;
}

void openEdge(StlFile& file, std::int32_t facet, int edge)
{
    StlNeighbors& record = file.neighbors[std::size_t(facet)];
    countLostLink(file.stats, record);
    record.neighbor[edge] = -1;
}

// Opens every edge that still names a facet outside the lists.
void openDanglingLinks(StlFile& file)
{
    for (std::uint32_t f = 0; f < file.stats.facetCount; ++f)
        for (int j = 0; j < 3; ++j) {
            const std::int32_t g = file.neighbors[f].neighbor[j];
            if (g != -1 && !inRange(file, g))
                openEdge(file, std::int32_t(f), j);
        }
}

bool degenerate(const StlFacet& f)
{
    return f.vertex[0] == f.vertex[1] || f.vertex[0] == f.vertex[2] || f.vertex[1] == f.vertex[2];
}

// Turns a hash entry's edge value back into a corner. Value 4 is edge 1 reversed, from corner 1 to
// corner 2, so its lesser end is corner 2 and its greater end corner 1.
int lesserEndCorner(int e) { return e < 3 ? e : (e + 1) % 3; }
int greaterEndCorner(int e) { return e < 3 ? (e + 1) % 3 : e % 3; }

struct Move {
    std::int32_t facet;
    int edgeValue;
    int corner;
    Vec3f to;
};

}  // namespace

void stl_connect_nearby(StlFile& file, float tolerance)
{
    StlStats& s = file.stats;
    if (!(tolerance > 0) || !std::isfinite(tolerance))
        return;
    if (std::uint32_t(s.connectedFacets3Edge) == s.facetCount)
        return;
    EdgeHashTable table(s.facetCount);
    for (std::uint32_t i = 0; i < s.facetCount; ++i) {
        const std::array<Vec3f, 3> corners = file.facets[i].vertex;
        for (int j = 0; j < 3; ++j) {
            if (file.neighbors[i].neighbor[j] != -1)
                continue;
            const auto a = cellOf(corners[std::size_t(j)], s.min, tolerance);
            const auto b = cellOf(corners[std::size_t((j + 1) % 3)], s.min, tolerance);
            if (!a || !b || *a == *b)
                continue;
            table.insertNearby(file, nearbyEntry(*a, *b, std::int32_t(i), j));
        }
    }
}

void stl_join_nearby_edges(StlFile& file, const EdgeHashEntry& a, const EdgeHashEntry& b)
{
    stl_link_neighbors(file, a, b);
    const StlFacet& fa = file.facets[std::size_t(a.facet)];
    const StlFacet& fb = file.facets[std::size_t(b.facet)];
    const StlNeighbors& na = file.neighbors[std::size_t(a.facet)];

    // Both moves are planned before either is made: `pa` and `pb` refer to live corners, and the
    // first walk may rewrite one that the second end reads.
    std::array<std::optional<Move>, 2> moves;
    for (int end = 0; end < 2; ++end) {
        const int ca = end == 0 ? lesserEndCorner(a.edge) : greaterEndCorner(a.edge);
        const int cb = end == 0 ? lesserEndCorner(b.edge) : greaterEndCorner(b.edge);
        const Vec3f& pa = fa.vertex[std::size_t(ca)];
        const Vec3f& pb = fb.vertex[std::size_t(cb)];
        if (pa == pb)
            continue;
        const bool aIsLoose = na.neighbor[ca] == -1 && na.neighbor[(ca + 2) % 3] == -1;
        moves[std::size_t(end)] = aIsLoose ? Move{a.facet, a.edge, ca, pb} : Move{b.facet, b.edge, cb, pa};
    }
    for (const auto& move : moves) {
        if (!move)
            continue;
        // The entry value makes the walk start at `corner` and leave through its other edge, not
        // the joined one. For edge 0 and corner 1, v is 2 and becomes 5, which stl_fan_step turns
        // into pivot 1 and edge 1; for corner 0 it stays 2, giving pivot 0 and edge 2.
        int v = (move->edgeValue + 2) % 3;
        if ((v + 2) % 3 == move->corner)
            v += 3;
        stl_move_fan_vertices(file, move->facet, v, move->to);
    }
    file.stats.edgesFixed += 2;
}

// Sets one corner per facet and crosses to the next until an open edge ends the fan. Corners
// already set keep the new position when the walk stops early.
void stl_move_fan_vertices(StlFile& file, std::int32_t facet, int entry, const Vec3f& position)
{
    if (!inRange(file, facet))
        return;
    std::int32_t f = facet;
    bool turn = false;
    // A fan holds each facet at most once; a walk longer than that circles without its start.
    for (std::uint32_t steps = 0;; ++steps) {
        const StlFanStep step = stl_fan_step(entry, turn);
        file.facets[std::size_t(f)].vertex[std::size_t(step.pivot)] = position;
        const StlNeighbors& record = file.neighbors[std::size_t(f)];
        const std::int32_t g = record.neighbor[step.leave];
        if (g == -1 || !inRange(file, g))
            return;
        if (g == facet || steps >= file.stats.facetCount) {
            MESH_LOG_INFO << kMobius;
            return;
        }
        entry = record.oppositeCorner[step.leave];
        if (entry < 0 || entry > 5)
            return;
        turn = step.turn;
        f = g;
    }
}

// Links that neighbours still hold to `f` are left alone, so the caller must open or redirect them
// first: afterwards that index may name the facet moved into its place.
void remove_facet(StlFile& file, std::int32_t f)
{
    StlStats& s = file.stats;
    if (!inRange(file, f))
        return;
    ++s.facetsRemoved;
    const int links = file.neighbors[std::size_t(f)].linkCount();
    s.connectedFacets1Edge -= links >= 1;
    s.connectedFacets2Edge -= links >= 2;
    s.connectedFacets3Edge -= links == 3;

    --s.facetCount;
    const std::int32_t m = std::int32_t(s.facetCount);
    bool wrong = false;
    if (f < m) {
        file.facets[std::size_t(f)] = file.facets[std::size_t(m)];
        file.neighbors[std::size_t(f)] = file.neighbors[std::size_t(m)];
        for (int j = 0; j < 3; ++j) {
            const std::int32_t g = file.neighbors[std::size_t(f)].neighbor[j];
            if (g == -1)
                continue;
            // Corner `o` of `g` faces edge (o + 1) % 3, which should lead back to the old index m.
            // For o = 4, corner 1 with the orientation flag, that is edge 2.
            const int o = file.neighbors[std::size_t(f)].oppositeCorner[j];
            std::int32_t* back =
                inRange(file, g) && g != f && o >= 0 ? &file.neighbors[std::size_t(g)].neighbor[(o + 1) % 3] : nullptr;
            if (back && *back == m) {
                *back = f;
                continue;
            }
            MESH_LOG_INFO << "in remove_facet: neighbor = " << (back ? *back : g) << " numfacets = " << std::uint32_t(m)
                          << " this is wrong";
            // A link that does not point back is dropped, so that no record keeps a stale index.
            openEdge(file, f, j);
            wrong = true;
        }
    }
    file.facets.pop_back();
    file.neighbors.pop_back();
    if (wrong)
        openDanglingLinks(file);
}

void stl_collapse_degenerate_facet(StlFile& file, std::int32_t f)
{
    if (!inRange(file, f))
        return;
    StlStats& s = file.stats;
    const auto& c = file.facets[std::size_t(f)].vertex;
    const StlNeighbors record = file.neighbors[std::size_t(f)];
    const bool eq01 = c[0] == c[1], eq12 = c[1] == c[2], eq20 = c[2] == c[0];
    int k;
    // Edge k has zero length. When all three corners coincide, an open edge 0 or 1 is preferred,
    // so that no neighbour across it loses a link.
    if (eq01 && eq12)
        k = record.neighbor[0] == -1 ? 0 : record.neighbor[1] == -1 ? 1 : 2;
    else if (eq01)
        k = 0;
    else if (eq12)
        k = 1;
    else if (eq20)
        k = 2;
    else
        return;

    auto linked = [&](int edge) { return inRange(file, record.neighbor[edge]) ? record.neighbor[edge] : -1; };
    const std::int32_t P = linked((k + 1) % 3), Q = linked((k + 2) % 3), R = linked(k);
    int p = record.oppositeCorner[(k + 1) % 3], q = record.oppositeCorner[(k + 2) % 3];
    const int r = record.oppositeCorner[k];

    if (P == -1 && Q != -1)
        countLostLink(s, file.neighbors[std::size_t(Q)]);
    if (Q == -1 && P != -1)
        countLostLink(s, file.neighbors[std::size_t(P)]);
    if (P != -1 && P == Q) {
        // Both surviving edges lead to the same facet, which loses both links.
        openEdge(file, P, (p + 1) % 3);
        openEdge(file, P, (q + 1) % 3);
    } else {
        if (P >= 0 && Q >= 0) {
            // p and q say whether P and Q disagree with `f`; here they are rewritten to say
            // whether P and Q disagree with each other. Two disagreements cancel: 4 and 5 become 1
            // and 2. One alone marks both: 4 and 2 become 4 and 5.
            if (p > 2 && q > 2) {
                p -= 3;
                q -= 3;
            } else if (p > 2) {
                q += 3;
            } else if (q > 2) {
                p += 3;
            }
        }
        if (P >= 0) {
            file.neighbors[std::size_t(P)].neighbor[(p + 1) % 3] = Q;
            file.neighbors[std::size_t(P)].oppositeCorner[(p + 1) % 3] = std::int8_t(q);
        }
        if (Q >= 0) {
            file.neighbors[std::size_t(Q)].neighbor[(q + 1) % 3] = P;
            file.neighbors[std::size_t(Q)].oppositeCorner[(q + 1) % 3] = std::int8_t(p);
        }
    }
    if (R >= 0)
        openEdge(file, R, (r + 1) % 3);
    // Removal comes last because it renumbers a facet, which P, Q or R may name. It also takes the
    // links of `f` itself off the counters.
    remove_facet(file, f);
}

void stl_drop_unconnected(StlFile& file)
{
    StlStats& s = file.stats;
    // `i` stays put after a removal, because the last facet has moved into its slot and has yet to
    // be tested.
    for (std::uint32_t i = 0; i < s.facetCount;) {
        if (degenerate(file.facets[i]))
            stl_collapse_degenerate_facet(file, std::int32_t(i));
        else
            ++i;
    }
    if (std::uint32_t(s.connectedFacets1Edge) >= s.facetCount)
        return;
    for (std::uint32_t i = 0; i < s.facetCount;) {
        if (file.neighbors[i].linkCount() == 0)
            remove_facet(file, std::int32_t(i));
        else
            ++i;
    }
}
