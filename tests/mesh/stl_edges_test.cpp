/*
 * Checks how loose triangles get linked along equal edges. Some tests take the parts alone: the
 * size of the edge table, the bucket chosen for a key, and the step from one facet to the next
 * around a corner. The others build a small facet list, run stl_connect_exact and read the result
 * from neighbors, oppositeCorner and stats. Edge j of a facet runs from corner j to the next one,
 * and slot j of both link arrays belongs to it.
 */
#include "mesh/stl_edge_hash.h"

#include "stl_soup.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

// Two triangles over the edge (0,0,0)-(1,0,0); the second runs it the other way.
StlFile oppositePair()
{
    return soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(1, 0, 0), Vec3f(0, 0, 0), Vec3f(0, -1, 0)}});
}

// The expected sizes fit six buckets per unit of the argument: 6 * 16386 = 98316 still fits 98317,
// while 6 * 16387 = 98322 needs the next prime. Huge arguments stop at 1610612741, which a signed
// 32-bit int can hold.
TEST(StlEdgeHash, BucketCountsFollowThePrimeTable)
{
    EXPECT_EQ(EdgeHashTable::bucketCountFor(0), 98317);
    EXPECT_EQ(EdgeHashTable::bucketCountFor(16386), 98317);
    EXPECT_EQ(EdgeHashTable::bucketCountFor(16387), 196613);
    EXPECT_EQ(EdgeHashTable::bucketCountFor(300000), 3145739);
    EXPECT_EQ(EdgeHashTable::bucketCountFor(std::uint64_t(1) << 40), 1610612741);
    EXPECT_EQ(EdgeHashTable::bucketCountFor(~std::uint64_t(0)), 1610612741);
    EXPECT_EQ(EdgeHashTable(0).bucketCount(), 98317);
}

TEST(StlEdgeHash, BucketOfTheUnitEdge)
{
    const EdgeHashTable table(100);
    // 1065353216 is the bit pattern of 1.0f, so the key spells (0,0,0)-(1,0,0) as raw words.
    // Fixing the exact bucket exposes a changed hash even where edges would still link.
    EXPECT_EQ(table.bucketOf({0, 0, 0, 1065353216u, 0, 0}), 8047);
}

// A v above 2 flips turn and then counts as v - 3. With turn false afterwards, pivot is v + 1 and
// leave is v; with turn true, both are v + 2, modulo 3. For example, v 5 with turn false counts as
// 2 and flips, giving (2 + 2) % 3 = 1 for both.
TEST(StlFanStep, FollowsTheTable)
{
    struct Row {
        int v;
        bool turn;
        int pivot, leave;
        bool after;
    };
    const Row rows[] = {{0, false, 1, 0, false}, {2, false, 0, 2, false}, {1, true, 0, 0, true},
                        {2, true, 1, 1, true},   {3, false, 2, 2, true},  {5, false, 1, 1, true},
                        {4, true, 2, 1, false},  {5, true, 0, 2, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "v " << r.v << " turn " << r.turn);
        const StlFanStep step = stl_fan_step(r.v, r.turn);
        EXPECT_EQ(step.pivot, r.pivot);
        EXPECT_EQ(step.leave, r.leave);
        EXPECT_EQ(step.turn, r.after);
    }
}

TEST(StlConnectExact, OppositeDirectionsLinkWithPlainMarks)
{
    StlFile file = oppositePair();
    stl_connect_exact(file);
    EXPECT_EQ(file.neighbors[0].neighbor, (std::array<std::int32_t, 3>{1, -1, -1}));
    EXPECT_EQ(file.neighbors[1].neighbor, (std::array<std::int32_t, 3>{0, -1, -1}));
    EXPECT_EQ(file.neighbors[0].oppositeCorner[0], 2);
    EXPECT_EQ(file.neighbors[1].oppositeCorner[0], 2);
    // A shared edge counts once from each side, hence 2. The facet counters below are cumulative:
    // a facet with three links also counts under one and two.
    EXPECT_EQ(file.stats.connectedEdges, 2);
    EXPECT_EQ(file.stats.connectedFacets1Edge, 2);
    EXPECT_EQ(file.stats.connectedFacets2Edge, 0);
    EXPECT_EQ(file.stats.connectedFacets3Edge, 0);
    EXPECT_TRUE(linksPointBack(file));
}

// Here the second facet holds the edge as its edge 1 and runs it the same way as the first. Each
// side then stores the other facet's off-edge corner plus 3, so a value above 2 tells a walk that
// the winding flips.
TEST(StlConnectExact, SameDirectionRaisesBothMarks)
{
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                         {Vec3f(0, -1, 0), Vec3f(0, 0, 0), Vec3f(1, 0, 0)}});
    stl_connect_exact(file);
    EXPECT_EQ(file.neighbors[0].neighbor[0], 1);
    EXPECT_EQ(file.neighbors[1].neighbor[1], 0);
    EXPECT_EQ(file.neighbors[0].oppositeCorner[0], 3 + 0);  // corner 0 of facet 1 is off the edge
    EXPECT_EQ(file.neighbors[1].oppositeCorner[1], 3 + 2);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlConnectExact, FacetsOnOneEdgePairInArrivalOrder)
{
    std::vector<Triangle> fan;
    for (int i = 0; i < 4; ++i) {
        const float a = float(i) * 1.3f;
        const Vec3f tip(0.5f, std::cos(a), std::sin(a));
        // Odd facets run the edge backwards, yet it stays their edge 0. The tips differ, so the
        // facets have no other edge in common.
        fan.push_back(i % 2 ? Triangle{Vec3f(1, 0, 0), Vec3f(0, 0, 0), tip} : Triangle{Vec3f(0, 0, 0), Vec3f(1, 0, 0), tip});
    }
    StlFile three = soup({fan[0], fan[1], fan[2]});
    stl_connect_exact(three);
    EXPECT_EQ(three.neighbors[0].neighbor[0], 1);
    EXPECT_EQ(three.neighbors[1].neighbor[0], 0);
    // Facets 0 and 1 are already a pair, so the third facet finds no open partner and must not
    // overwrite their links. A fourth facet then pairs with it.
    EXPECT_EQ(three.neighbors[2].neighbor[0], -1);
    EXPECT_EQ(three.stats.connectedEdges, 2);

    StlFile four = soup(fan);
    stl_connect_exact(four);
    EXPECT_EQ(four.neighbors[2].neighbor[0], 3);
    EXPECT_EQ(four.neighbors[3].neighbor[0], 2);
    EXPECT_EQ(four.stats.connectedEdges, 4);
    EXPECT_TRUE(linksPointBack(four));
}

TEST(StlConnectExact, SignOfZeroDoesNotMatterButOneUlpDoes)
{
    StlFile zero = oppositePair();
    // -0.0f and 0.0f differ in their sign bit, so keys built from raw bits need the zeros made
    // equal first.
    zero.facets[1].vertex[1] = Vec3f(-0.0f, 0, -0.0f);
    stl_connect_exact(zero);
    EXPECT_EQ(zero.neighbors[0].neighbor[0], 1);

    StlFile ulp = oppositePair();
    ulp.facets[1].vertex[0].x() = std::nextafter(1.0f, 2.0f);
    stl_connect_exact(ulp);
    EXPECT_EQ(ulp.neighbors[0].neighbor[0], -1);
    EXPECT_EQ(ulp.stats.connectedEdges, 0);
}

TEST(StlConnectExact, DegenerateFacetsGoFirstAndTheLastTakesTheirPlace)
{
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                         {Vec3f(5, 5, 5), Vec3f(5, 5, 5), Vec3f(6, 5, 5)},
                         {Vec3f(2, 0, 0), Vec3f(3, 0, 0), Vec3f(2, 0, 0)},
                         {Vec3f(1, 0, 0), Vec3f(0, 0, 0), Vec3f(0, -1, 0)}});
    stl_connect_exact(file);
    ASSERT_EQ(file.stats.facetCount, 2u);
    EXPECT_EQ(file.facets.size(), 2u);
    EXPECT_EQ(file.neighbors.size(), 2u);
    // Facets 1 and 2 each have two equal corners and go; the former facet 3 ends up in slot 1.
    EXPECT_EQ(file.facets[1].vertex[2], Vec3f(0, -1, 0));
    EXPECT_EQ(file.stats.degenerateFacets, 2);
    EXPECT_EQ(file.stats.facetsRemoved, 2);
    EXPECT_EQ(file.neighbors[0].neighbor[0], 1);
}

TEST(StlConnectExact, AllDegenerateLeavesNothing)
{
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1)}});
    stl_connect_exact(file);
    EXPECT_EQ(file.stats.facetCount, 0u);
    EXPECT_TRUE(file.facets.empty());
    EXPECT_EQ(file.stats.connectedEdges, 0);
    EXPECT_EQ(file.stats.degenerateFacets, 2);
}

TEST(StlConnectExact, ClosedSoupIsFullyLinkedAndRelinksFromScratch)
{
    StlFile file = soupOf(shapes::icosahedron());
    // Starts high so that the lowering checked below can be seen.
    file.stats.shortestEdge = 100;
    stl_connect_exact(file);
    EXPECT_EQ(file.stats.connectedEdges, 60);
    EXPECT_EQ(file.stats.connectedFacets3Edge, 20);
    EXPECT_EQ(file.stats.connectedFacets1Edge, 20);
    EXPECT_TRUE(linksPointBack(file));
    EXPECT_LT(file.stats.shortestEdge, 100.0f);  // lowered to the smallest edge extent

    // A second run must clear the old links and counters first, or the 20 * 3 = 60 sides would be
    // counted twice.
    stl_connect_exact(file);
    EXPECT_EQ(file.stats.connectedEdges, 60);
    EXPECT_EQ(file.stats.connectedFacets3Edge, 20);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlConnectExact, InconsistentWindingIsMarked)
{
    IndexedMesh cube = shapes::cube();
    // Swapping two corners reverses this face, so it runs its three edges the same way as its
    // neighbours do.
    std::swap(cube.faces[5][1], cube.faces[5][2]);
    StlFile file = soupOf(cube);
    stl_connect_exact(file);
    EXPECT_TRUE(linksPointBack(file));
    int marked = 0;
    for (const StlNeighbors& n : file.neighbors)
        for (int j = 0; j < 3; ++j)
            marked += n.neighbor[j] != -1 && n.oppositeCorner[j] > 2;
    EXPECT_EQ(marked, 6);  // the flipped facet's three edges, seen from both sides
}

TEST(StlConnectExact, NonFiniteKeysStayInTheirBucketRange)
{
    // The reader refuses such corners; the table must still cope with any bit pattern.
    const EdgeHashTable table(10);
    const std::uint32_t nan = std::bit_cast<std::uint32_t>(std::nanf(""));
    // 0xFFFFFFFF is a NaN pattern too and the largest word a key can hold. The result serves as an
    // index, so it must lie between 0 and bucketCount() - 1.
    const int b = table.bucketOf({nan, 0xFFFFFFFFu, nan, 0xFFFFFFFFu, nan, 0xFFFFFFFFu});
    EXPECT_GE(b, 0);
    EXPECT_LT(b, table.bucketCount());
}

}  // namespace
