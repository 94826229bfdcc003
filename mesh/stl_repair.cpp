/*
 * Loads an STL file, optionally mends it, and turns its loose triangles into faces that share
 * vertices. read_stl_mesh works on a local StlFile, which the repair passes change in place, and
 * then fills a MeshModel from its counters and facets. The passes share the facets, the neighbor
 * records and the statistics, so their order matters: links come first, the winding is spread
 * along the links, the normals follow from the winding, and the volume needs the normals. The
 * shared vertices are found last, again by following the links.
 */
#include "mesh/log.h"
#include "mesh/stl_file.h"

#include <boost/pool/pool.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

bool inRange(const StlFile& file, std::int32_t facet)
{
    return facet >= 0 && std::uint32_t(facet) < file.stats.facetCount;
}

// The direction follows the winding by the right-hand rule. A facet whose edges are parallel gets
// the zero vector instead of a unit normal.
Vec3f computedNormal(const StlFacet& facet)
{
    const Vec3f e1 = facet.vertex[1] - facet.vertex[0];
    const Vec3f e2 = facet.vertex[2] - facet.vertex[0];
    Vec3f n = e1.cross(e2);
    normalize_or_zero(n);
    return n;
}

// Compares each component on its own. The negated test makes a NaN count as a difference, where a
// plain "greater or equal" test would let it pass as equal.
bool withinTolerance(const Vec3f& a, const Vec3f& b)
{
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(a[k] - b[k]) < 0.001f))
            return false;
    return true;
}

std::array<float, 3> toArray(const Vec3f& v) { return {v.x(), v.y(), v.z()}; }

std::int32_t clampToInt32(std::int64_t v)
{
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

// A mesh without facets counts as fully linked.
bool fullyLinked(const StlStats& s) { return std::uint32_t(s.connectedFacets3Edge) >= s.facetCount; }

void repair(StlFile& file)
{
    StlStats& s = file.stats;
    stl_connect_exact(file);
    // The three connected counters are cumulative: a facet linked on all three edges is in each of
    // them. With 10 facets and counters of 10, 9 and 7, the differences give 2 facets with one
    // open edge, 1 with two and 0 with three. They are taken here, ahead of the nearby passes.
    s.facetsWith1OpenEdge = s.connectedFacets2Edge - s.connectedFacets3Edge;
    s.facetsWith2OpenEdges = s.connectedFacets1Edge - s.connectedFacets2Edge;
    s.facetsWith3OpenEdges = std::int32_t(s.facetCount) - s.connectedFacets1Edge;

    // With a shortest edge of 0.5 and a bounding diameter of 100, the nearby passes use 0.5 and
    // then 0.51. Facets are dropped only when both passes leave the mesh short of fully linked.
    float tolerance = s.shortestEdge;
    const float step = s.boundingDiameter / 10000;
    if (!fullyLinked(s)) {
        stl_connect_nearby(file, tolerance);
        tolerance += step;
        if (!fullyLinked(s)) {
            stl_connect_nearby(file, tolerance);
            if (!fullyLinked(s))
                stl_drop_unconnected(file);
        }
    }
    // Orientation must precede the new normals: it compares the stored normals with the winding,
    // and recomputing first would erase any disagreement. The volume takes its sign from the
    // normals, and the neighbor check then counts backwards edges on the final winding.
    stl_orient_normals(file);
    stl_recompute_normals(file);
    stl_compute_volume(file);
    stl_check_neighbors(file);
    if (s.facetCount > 0 && s.degenerateFacets > 0)
        stl_connect_exact(file);
}

void copyStats(const StlStats& s, MeshModel& model)
{
    model.stats.facetCount = s.facetCount;
    model.stats.max = toArray(s.max);
    model.stats.min = toArray(s.min);
    model.stats.size = toArray(s.size);
    model.stats.volume = s.volume;
    model.stats.numberOfParts = s.numberOfParts;
    // Each facet has three sides, and the counters together hold the linked ones. For 10 facets
    // with counters 10, 9 and 7 this leaves 30 - 26 = 4 open sides, plus the backwards ones. The
    // sum is made in 64 bits because three times the facet count can exceed 32.
    model.stats.openEdges = clampToInt32(std::int64_t(s.backwardsEdges) + 3 * std::int64_t(s.facetCount) -
                                         s.connectedFacets1Edge - s.connectedFacets2Edge - s.connectedFacets3Edge);
    model.repairs.edgesFixed = s.edgesFixed;
    model.repairs.degenerateFacets = s.degenerateFacets;
    model.repairs.facetsRemoved = s.facetsRemoved;
    model.repairs.facetsReversed = s.facetsReversed;
    model.repairs.backwardsEdges = s.backwardsEdges;
}

// The orientation walk's stack: nodes come from a pool that releases them all when the walk ends.
class FacetStack {
public:
    FacetStack() : pool_(sizeof(Node)) {}

    bool empty() const { return top_ == nullptr; }

    void push(std::int32_t facet)
    {
        Node* node = static_cast<Node*>(pool_.malloc());
        if (!node)
            throw std::bad_alloc();
        *node = Node{facet, top_};
        top_ = node;
    }

    // The stack must not be empty, since the top node is read without a test.
    std::int32_t pop()
    {
        Node* node = top_;
        top_ = node->next;
        // Read before the node is freed, because the pool reuses freed memory for its own free
        // list.
        const std::int32_t facet = node->facet;
        pool_.free(node);
        return facet;
    }

private:
    struct Node {
        std::int32_t facet;
        Node* next;
    };
    boost::pool<> pool_;
    Node* top_ = nullptr;
};

}  // namespace

void normalize_or_zero(Vec3f& v)
{
    // The squares are summed in double: a component of 1e30 would overflow in float when squared.
    const double length = std::sqrt(double(v.x()) * double(v.x()) + double(v.y()) * double(v.y()) +
                                    double(v.z()) * double(v.z()));
    // A triangle with two perpendicular sides of 1e-7 has a cross product of length 1e-14, so its
    // normal becomes zero.
    if (length < 1e-12) {
        v = Vec3f::Zero();
        return;
    }
    const float factor = float(1.0 / length);
    v *= factor;
}

// True only when the stored normal, brought to unit length, points against the winding. With a
// winding normal of (0, 0, 1), a stored (0, 0, -2) gives true, while a stored zero vector gives
// false. A stored normal already within tolerance is replaced by the computed one as a side
// effect.
bool stl_check_normal(StlFile& file, std::int32_t f)
{
    StlFacet& facet = file.facets[std::size_t(f)];
    const Vec3f n = computedNormal(facet);
    if (withinTolerance(n, facet.normal)) {
        facet.normal = n;
        return false;
    }
    Vec3f t = facet.normal;
    normalize_or_zero(t);
    if (withinTolerance(n, t))
        return false;
    return withinTolerance(n, -t);
}

// Reverses the winding and keeps the links on both sides in step with it. A second call restores
// the vertices and the linked edges, which the orientation walk relies on to undo its flips. The
// stored normal is left alone, so callers must renew it.
void stl_flip_facet(StlFile& file, std::int32_t f)
{
    ++file.stats.facetsReversed;
    StlNeighbors& record = file.neighbors[std::size_t(f)];
    const StlNeighbors before = record;
    StlFacet& facet = file.facets[std::size_t(f)];
    std::swap(facet.vertex[0], facet.vertex[1]);

    // The corner of f off each shared edge moves (or not) with the swap, and the orientation mark
    // toggles, in the neighbour's entry that points back at f.
    constexpr int kShift[3] = {3, 4, 2};
    for (int k = 0; k < 3; ++k) {
        const std::int32_t g = before.neighbor[k];
        const int o = before.oppositeCorner[k];
        if (!inRange(file, g) || o < 0)
            continue;
        // The edge facing corner o starts at corner o + 1, so that is g's slot for the shared
        // edge. For edge 1 of f the facing corner moves from 0 to 1 while the mark toggles: 0
        // becomes 4, and 3 becomes 7 % 6 = 1.
        std::int8_t& back = file.neighbors[std::size_t(g)].oppositeCorner[(o + 1) % 3];
        back = std::int8_t((back + kShift[k]) % 6);
    }
    // Swapping vertices 0 and 1 keeps edge 0 between the same two points but exchanges edges 1 and
    // 2, so their links change places.
    record.neighbor[1] = before.neighbor[2];
    record.neighbor[2] = before.neighbor[1];
    record.oppositeCorner[1] = before.oppositeCorner[2];
    record.oppositeCorner[2] = before.oppositeCorner[1];
    for (std::int8_t& o : record.oppositeCorner)
        o = std::int8_t((o + 3) % 6);
}

void stl_flip_all_facets(StlFile& file)
{
    for (std::uint32_t f = 0; f < file.stats.facetCount; ++f) {
        stl_flip_facet(file, std::int32_t(f));
        file.facets[f].normal = computedNormal(file.facets[f]);
    }
}

// Walks each linked part depth first and flips neighbors until they agree with the facet they were
// reached from. Facets are marked visited when taken up, not when pushed, so one may be on the
// stack several times.
void stl_orient_normals(StlFile& file)
{
    StlStats& s = file.stats;
    if (s.facetCount == 0)
        return;
    std::vector<std::uint8_t> visited(s.facetCount, 0);
    // Kept across parts, so a part that cannot be oriented also undoes the flips made in earlier
    // ones.
    std::vector<std::int32_t> flipped;
    FacetStack stack;
    std::uint32_t visitedCount = 0;
    std::uint32_t cursor = 0;

    // The first facet decides the winding of its whole part; the stored normals of the others are
    // not consulted.
    auto startPart = [&](std::int32_t h) {
        if (stl_check_normal(file, h)) {
            stl_flip_facet(file, h);
            flipped.push_back(h);
        }
        visited[std::size_t(h)] = 1;
        ++visitedCount;
        return h;
    };

    std::int32_t current = startPart(0);
    for (;;) {
        for (int j = 0; j < 3; ++j) {
            const StlNeighbors& record = file.neighbors[std::size_t(current)];
            const std::int32_t g = record.neighbor[j];
            if (!inRange(file, g))
                continue;
            // Values 3 to 5 mark a neighbor that runs the shared edge in the same direction, which
            // means opposite winding. A facet still waiting may be flipped more than once; the
            // conflict shows when it is taken up and meets a visited neighbor.
            if (record.oppositeCorner[j] > 2) {
                if (visited[std::size_t(g)]) {
                    // The part cannot be oriented: every flip of the walk is undone.
                    for (auto it = flipped.rbegin(); it != flipped.rend(); ++it)
                        stl_flip_facet(file, *it);
                    return;
                }
                stl_flip_facet(file, g);
                flipped.push_back(g);
            }
            if (!visited[std::size_t(g)])
                stack.push(g);
        }
        if (!stack.empty()) {
            current = stack.pop();
            if (!visited[std::size_t(current)]) {
                visited[std::size_t(current)] = 1;
                ++visitedCount;
            }
            continue;
        }
        ++s.numberOfParts;
        if (visitedCount >= s.facetCount)
            return;
        // Marks are never cleared, so the cursor only moves forward, and the count just tested
        // guarantees that an unvisited facet remains.
        while (visited[cursor])
            ++cursor;
        current = startPart(std::int32_t(cursor));
    }
}

void stl_recompute_normals(StlFile& file)
{
    for (std::uint32_t f = 0; f < file.stats.facetCount; ++f) {
        StlFacet& facet = file.facets[f];
        const Vec3f n = computedNormal(facet);
        // A facet flipped by the walk still has its old normal here, so it is counted if that no
        // longer fits the winding.
        if (!withinTolerance(facet.normal, n))
            ++file.stats.normalsFixed;
        facet.normal = n;
    }
}

float stl_facet_area(const StlFacet& facet)
{
    const Vec3f n = computedNormal(facet);
    const Vec3d c0 = facet.vertex[0].cast<double>();
    const Vec3d c1 = facet.vertex[1].cast<double>();
    const Vec3d c2 = facet.vertex[2].cast<double>();
    // The sum is the area vector at twice its length. For (0,0,0), (2,0,0), (0,3,0) it is (0,0,6),
    // which gives an area of 3. Far from the origin the large terms nearly cancel, hence double
    // precision.
    const Vec3f sum = (c0.cross(c1) + c1.cross(c2) + c2.cross(c0)).cast<float>();
    return 0.5f * sum.dot(n);
}

void stl_compute_volume(StlFile& file)
{
    StlStats& s = file.stats;
    if (s.facetCount == 0) {
        s.volume = 0;
        return;
    }
    const Vec3f p0 = file.facets[0].vertex[0];
    float sum = 0;
    for (std::uint32_t f = 0; f < s.facetCount; ++f) {
        const StlFacet& facet = file.facets[f];
        // Each facet is the base of a tetrahedron with its apex at p0, and the sign of the height
        // tells which side p0 is on. In a unit cube with outward normals, the six facets on the
        // sides away from p0 each add 0.5 * 1 / 3, in total 1.
        const float height = (facet.vertex[0] - p0).dot(facet.normal);
        sum += stl_facet_area(facet) * height / 3;
    }
    s.volume = sum;
    // A negative sum means the facets face inwards on the whole, so all are turned.
    if (sum < 0) {
        stl_flip_all_facets(file);
        s.volume = -sum;
    }
}

void stl_print_facet(const StlFile& file, const std::string& label, std::int32_t f)
{
    std::printf("facet (%d)/ %s\n", f, label.c_str());
    for (int k = 0; k < 3; ++k) {
        const Vec3f& c = file.facets[std::size_t(f)].vertex[std::size_t(k)];
        std::printf("  vertex %d/%d % .8E % .8E % .8E\n", k, f, c.x(), c.y(), c.z());
    }
    std::fflush(stdout);
}

// Recounts the backwards links and logs those whose end points differ; it changes no facet or
// link. The count is per side, so an edge marked from both facets adds two.
void stl_check_neighbors(StlFile& file)
{
    StlStats& s = file.stats;
    s.backwardsEdges = 0;
    for (std::uint32_t i = 0; i < s.facetCount; ++i)
        for (int j = 0; j < 3; ++j) {
            const std::int32_t g = file.neighbors[i].neighbor[j];
            const int o = file.neighbors[i].oppositeCorner[j];
            if (!inRange(file, g) || o < 0)
                continue;
            const auto& other = file.facets[std::size_t(g)].vertex;
            const bool backwards = o > 2;
            s.backwardsEdges += backwards;
            // Facets with matching winding run their shared edge in opposite directions. With o =
            // 0 the first point must equal corner 2 of the neighbor; with o = 3 it must equal
            // corner 1.
            const Vec3f& first = other[std::size_t(backwards ? (o + 1) % 3 : (o + 2) % 3)];
            const Vec3f& second = other[std::size_t(backwards ? (o + 2) % 3 : (o + 1) % 3)];
            const auto& mine = file.facets[i].vertex;
            if (mine[std::size_t(j)] == first && mine[std::size_t((j + 1) % 3)] == second)
                continue;
            MESH_LOG_INFO << "edge " << j << " of facet " << i << " doesn't match edge " << o + 1 << " of facet " << g;
            stl_print_facet(file, "first facet", std::int32_t(i));
            stl_print_facet(file, "second facet", g);
        }
}

// Gives one vertex to each fan of linked facets around a corner. Positions are not compared, so
// two fans that merely touch at a point get separate vertices.
void stl_build_shared_vertices(const StlFile& file, MeshModel& target)
{
    const std::uint32_t count = file.stats.facetCount;
    target.faces.assign(count, Vec3i(-1, -1, -1));
    target.vertices.clear();
    // A closed triangle mesh has about half as many vertices as faces; this is only a starting
    // capacity.
    target.vertices.reserve(count / 2);
    // Holds the number of the last walk that entered each facet. Walks count from 1, so 0 means
    // none yet and nothing needs clearing between walks.
    std::vector<std::uint32_t> stamp(count, 0);
    std::uint32_t walk = 0;

    for (std::uint32_t i = 0; i < count; ++i)
        for (int j = 0; j < 3; ++j) {
            if (target.faces[i][j] != -1)
                continue;
            target.vertices.push_back(file.facets[i].vertex[std::size_t(j)]);
            const int vertex = int(target.vertices.size() - 1);
            ++walk;
            std::int32_t f = std::int32_t(i);
            int entry = (j + 2) % 3;
            bool turn = false, back = false;
            // Every step enters a facet without this walk's stamp, so the walk ends.
            for (;;) {
                const StlFanStep step = stl_fan_step(entry, turn);
                target.faces[std::size_t(f)][step.pivot] = vertex;
                stamp[std::size_t(f)] = walk;
                const StlNeighbors& record = file.neighbors[std::size_t(f)];
                const std::int32_t g = record.neighbor[step.leave];
                turn = step.turn;
                // At an open edge the walk returns to facet i and goes round the other way; a
                // second open edge ends it. Without the return, the corners on the other side
                // would get a vertex of their own.
                if (g == -1) {
                    if (back)
                        break;
                    back = turn = true;
                    entry = (j + 1) % 3;
                    f = std::int32_t(i);
                    continue;
                }
                // Reaching facet i again closes the fan, so no second direction is needed.
                if (g == std::int32_t(i) || !inRange(file, g) || stamp[std::size_t(g)] == walk)
                    break;
                entry = record.oppositeCorner[step.leave];
                if (entry < 0 || entry > 5)
                    break;
                f = g;
            }
        }
}

bool read_stl_mesh(MeshModel& target, const std::string& path, bool repairOn)
{
    StlFile file;
    if (!stl_load(file, path))
        return false;
    if (repairOn && file.stats.facetCount > 0)
        repair(file);
    // Built aside and moved in at the end, so the target stays unchanged when loading fails or an
    // exception stops the work.
    MeshModel model;
    copyStats(file.stats, model);
    stl_build_shared_vertices(file, model);
    target = std::move(model);
    return true;
}
