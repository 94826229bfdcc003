/*
 * Checks the repairs that come after exact linking: joining edges that nearly meet, moving a
 * corner through the fan of facets around it, collapsing degenerate facets, and removing facets.
 * These steps read the links, so most tests run stl_connect_exact first, while the fan tests write
 * the links by hand. Removal fills a gap with the last facet, so facet indices change, and both
 * the links and the counters in stats have to follow. linksPointBack is the common check that
 * links agree from both sides.
 */
#include "mesh/stl_file.h"

#include "stl_soup.h"
#include "support/capture.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Two triangles that nearly share the edge (0,0,0)-(1,0,0): the second's copies are a little off.
StlFile nearPair(float offset)
{
    // Both ends are off by the offset, so exact linking finds no match unless it is 0.
    return soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                 {Vec3f(1 + offset, 0, 0), Vec3f(0, offset, 0), Vec3f(0, -1, 0)}});
}

TEST(StlConnectNearby, NearEdgesAreLinkedAndTheirCornersMeet)
{
    StlFile file = nearPair(1e-3f);
    stl_connect_exact(file);
    // Makes sure that the links seen below come from the nearby pass alone.
    ASSERT_EQ(file.stats.connectedEdges, 0);
    stl_connect_nearby(file, 0.1f);
    EXPECT_EQ(file.neighbors[0].neighbor[0], 1);
    EXPECT_EQ(file.neighbors[1].neighbor[0], 0);
    EXPECT_EQ(file.stats.edgesFixed, 2);
    EXPECT_EQ(file.stats.connectedEdges, 2);
    // The facets run the edge in opposite directions, so corner 0 of one meets corner 1 of the
    // other. The near pass must leave these pairs exactly equal, not merely close.
    EXPECT_EQ(file.facets[0].vertex[0], file.facets[1].vertex[1]);
    EXPECT_EQ(file.facets[0].vertex[1], file.facets[1].vertex[0]);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlConnectNearby, AnEndThatAlreadyMeetsDoesNotMove)
{
    StlFile file = nearPair(0);
    file.facets[1].vertex[0] = Vec3f(1.001f, 0, 0);  // only the far end is off
    stl_connect_exact(file);
    stl_connect_nearby(file, 0.1f);
    ASSERT_EQ(file.neighbors[0].neighbor[0], 1);
    // The shared end must keep its exact value, since other facets may meet there; only the two
    // copies of the other end are brought together.
    EXPECT_EQ(file.facets[0].vertex[0], Vec3f(0, 0, 0));
    EXPECT_EQ(file.facets[1].vertex[1], Vec3f(0, 0, 0));
    EXPECT_EQ(file.facets[0].vertex[1], file.facets[1].vertex[0]);
}

TEST(StlConnectNearby, EdgeInsideOneCellIsPassedOver)
{
    // Both end points of the shared edge fall into the same cell of side 10.
    StlFile file = nearPair(1e-3f);
    stl_connect_exact(file);
    // The edge is about 1 long, far less than a cell, so its ends cannot be told apart by their
    // cells and it has no usable key. A larger tolerance therefore does not link more here.
    stl_connect_nearby(file, 10.0f);
    EXPECT_EQ(file.neighbors[0].neighbor[0], -1);
    EXPECT_EQ(file.stats.edgesFixed, 0);
}

TEST(StlConnectNearby, FullyLinkedMeshIsLeftAlone)
{
    StlFile file = soupOf(shapes::cube());
    stl_connect_exact(file);
    const StlFile before = file;
    // The exact pass leaves no edge of the closed cube open, so even a tolerance of half a unit
    // must not move a corner.
    stl_connect_nearby(file, 0.5f);
    EXPECT_EQ(file.stats.edgesFixed, 0);
    for (std::size_t f = 0; f < file.facets.size(); ++f) {
        EXPECT_EQ(file.neighbors[f].neighbor, before.neighbors[f].neighbor);
        EXPECT_EQ(file.facets[f].vertex, before.facets[f].vertex);
    }
}

TEST(StlConnectNearby, UnusableTolerancesAreSkipped)
{
    // NaN compares false with any number, so a plain test for tolerance <= 0 would let it through.
    // The last value is positive but so small that dividing a coordinate of 1e30 by it overflows a
    // float.
    for (float tolerance : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 1e-40f}) {
        SCOPED_TRACE(tolerance);
        StlFile file = nearPair(1e-3f);
        file.stats.min = Vec3f(-1e30f, 0, 0);  // with the tiniest tolerance no cell fits 32 bits
        stl_connect_exact(file);
        stl_connect_nearby(file, tolerance);
        EXPECT_EQ(file.neighbors[0].neighbor[0], -1);
        EXPECT_EQ(file.facets[1].vertex[0], Vec3f(1.001f, 0, 0));
    }
}

// Three facets whose fan records lead 0 -> 1 -> 2 -> 1 -> ... and never back to 0.
StlFile circlingFan(std::int32_t last)
{
    // The facets lie at different heights and share no corner, so only the links written below can
    // lead from one to another.
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                         {Vec3f(0, 0, 1), Vec3f(1, 0, 1), Vec3f(0, 1, 1)},
                         {Vec3f(0, 0, 2), Vec3f(1, 0, 2), Vec3f(0, 1, 2)}});
    const std::int32_t next[3] = {1, 2, last};
    for (int f = 0; f < 3; ++f) {
        file.neighbors[std::size_t(f)].neighbor[0] = next[f];
        // By stl_fan_step, v 0 with turn false pivots on corner 1 and leaves by edge 0. The walk
        // thus moves corner 1 of each facet it visits and follows slot 0 again.
        file.neighbors[std::size_t(f)].oppositeCorner[0] = 0;
    }
    return file;
}

TEST(StlMoveFanVertices, WalkBackToItsStartIsReported)
{
    // With last = 0 the walk goes 0, 1, 2 and returns to 0, which ends it with the message, after
    // the three corners have moved.
    StlFile file = circlingFan(0);
    LogCapture log;
    stl_move_fan_vertices(file, 0, 0, Vec3f(9, 9, 9));
    EXPECT_NE(log.text().find("info: Back to the first facet changing vertices: probably a mobius part. Try using a "
                              "smaller tolerance or don't do a nearby check."),
              std::string::npos);
    for (const StlFacet& f : file.facets)
        EXPECT_EQ(f.vertex[1], Vec3f(9, 9, 9));
}

TEST(StlMoveFanVertices, WalkThatCirclesWithoutItsStartStops)
{
    // With last = 1 the walk goes 0, 1, 2, 1, 2 and so on. Comparing with the start facet alone
    // would never end it, so the walk needs a second stop condition.
    StlFile file = circlingFan(1);
    LogCapture log;
    stl_move_fan_vertices(file, 0, 0, Vec3f(9, 9, 9));
    EXPECT_NE(log.text().find("info: Back to the first facet changing vertices"), std::string::npos);
    EXPECT_EQ(file.facets[2].vertex[1], Vec3f(9, 9, 9));
}

TEST(StlMoveFanVertices, StopsAtAnOpenEdgeOrAMissingFacet)
{
    StlFile file = circlingFan(-1);
    stl_move_fan_vertices(file, 0, 0, Vec3f(7, 7, 7));
    EXPECT_EQ(file.facets[2].vertex[1], Vec3f(7, 7, 7));
    // Index 40 lies outside the three facets; the walk must stop before using it, with facet 2
    // already moved.
    StlFile beyond = circlingFan(40);
    stl_move_fan_vertices(beyond, 0, 0, Vec3f(7, 7, 7));
    EXPECT_EQ(beyond.facets[2].vertex[1], Vec3f(7, 7, 7));
}

// A triangle linked on all three edges, with its corner 1 moved onto corner 2 afterwards.
StlFile collapsingTriangle()
{
    const Vec3f a(0, 1, 0), b(-1, -1, 0), c(1, -1, 0);
    StlFile file = soup({{b, a, Vec3f(-2, 1, 0)}, {a, b, c}, {c, b, Vec3f(0, -2, 0)}, {a, c, Vec3f(2, 1, 0)}});
    stl_connect_exact(file);
    // The corner has to move after linking, because stl_connect_exact would remove a degenerate
    // facet before it got any links. Edge 1, towards facet 2, now has no length.
    file.facets[1].vertex[1] = c;
    return file;
}

TEST(StlDropUnconnected, DegenerateFacetJoinsItsNeighboursAndOpensTheThird)
{
    StlFile file = collapsingTriangle();
    ASSERT_EQ(file.stats.connectedFacets3Edge, 1);
    stl_drop_unconnected(file);
    // Facets 0 and 3 (now 0 and 1) face each other across the collapsed facet; facet 2 lost its
    // only link and went with the unconnected ones.
    ASSERT_EQ(file.stats.facetCount, 2u);
    EXPECT_EQ(file.stats.facetsRemoved, 2);
    EXPECT_EQ(file.facets[1].vertex[2], Vec3f(2, 1, 0));
    EXPECT_EQ(file.neighbors[0].neighbor[0], 1);
    EXPECT_EQ(file.neighbors[1].neighbor[0], 0);
    // Linking left four facets with at least one link and one facet with three. The two that
    // remain hold just the link to each other.
    EXPECT_EQ(file.stats.connectedFacets1Edge, 2);
    EXPECT_EQ(file.stats.connectedFacets2Edge, 0);
}

// An unlinked facet, then two facets linked across one edge.
StlFile strayAndPair()
{
    // The unlinked facet comes first, so removing it forces the last facet into its slot.
    StlFile file = soup({{Vec3f(5, 5, 5), Vec3f(6, 5, 5), Vec3f(5, 6, 5)},
                         {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                         {Vec3f(1, 0, 0), Vec3f(0, 0, 0), Vec3f(0, -1, 0)}});
    stl_connect_exact(file);
    return file;
}

TEST(StlDropUnconnected, NeighbourOnBothSurvivingEdgesLosesBothLinks)
{
    const Vec3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    StlFile file = soup({{a, b, c}, {c, b, a}});  // the second facet shares all three edges
    stl_connect_exact(file);
    ASSERT_EQ(file.stats.connectedFacets3Edge, 2);
    file.facets[0].vertex[1] = c;
    // Both edges that keep their length lead to the same facet. Joining their neighbours would
    // link that facet to itself, so its links are opened instead and the counters go down to 0.
    stl_collapse_degenerate_facet(file, 0);
    ASSERT_EQ(file.stats.facetCount, 1u);
    EXPECT_EQ(file.neighbors[0].linkCount(), 0);
    EXPECT_EQ(file.stats.connectedFacets1Edge, 0);
    EXPECT_EQ(file.stats.connectedFacets2Edge, 0);
    EXPECT_EQ(file.stats.connectedFacets3Edge, 0);
}

TEST(StlDropUnconnected, UnlinkedFacetsGoAndLinkedOnesStay)
{
    StlFile file = strayAndPair();
    stl_drop_unconnected(file);
    ASSERT_EQ(file.stats.facetCount, 2u);
    EXPECT_EQ(file.stats.facetsRemoved, 1);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlRemoveFacet, LastFacetTakesTheSlotAndItsNeighboursFollow)
{
    StlFile file = strayAndPair();
    remove_facet(file, 0);
    ASSERT_EQ(file.stats.facetCount, 2u);
    // Facet 2 moved to slot 0, so the record in facet 1 that named 2 must now name 0.
    EXPECT_EQ(file.neighbors[1].neighbor[0], 0);
    EXPECT_EQ(file.neighbors[0].neighbor[0], 1);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlRemoveFacet, LinkThatDoesNotPointBackIsReportedAndDropped)
{
    StlFile file = strayAndPair();
    file.neighbors[1].neighbor[0] = -1;  // facet 2 still names facet 1, which no longer answers
    // Only facet 2 still has a link after the line above, so the counter is set to match before
    // the removal lowers it.
    file.stats.connectedFacets1Edge = 1;
    LogCapture log;
    remove_facet(file, 0);
    // The message gives the value found where the link back should be, and the facet count after
    // the removal: 3 - 1 = 2.
    EXPECT_NE(log.text().find("info: in remove_facet: neighbor = -1 numfacets = 2 this is wrong"), std::string::npos);
    EXPECT_EQ(file.stats.facetCount, 2u);
    EXPECT_EQ(file.neighbors[0].neighbor[0], -1);
    EXPECT_EQ(file.stats.connectedFacets1Edge, 0);
    EXPECT_TRUE(linksPointBack(file));
}

TEST(StlRemoveFacet, NoFacetNamesTheVacatedSlotAfterAWrongRecord)
{
    StlFile file = strayAndPair();
    // Facet 2 names facet 1 on a wrong edge while facet 1 names facet 2: both must be cleaned up.
    file.neighbors[2].oppositeCorner[0] = 1;
    LogCapture log;
    remove_facet(file, 0);
    EXPECT_NE(log.text().find("this is wrong"), std::string::npos);
    ASSERT_EQ(file.stats.facetCount, 2u);
    for (const StlNeighbors& n : file.neighbors)
        for (std::int32_t g : n.neighbor)
            EXPECT_LT(g, 2);
}

}  // namespace
