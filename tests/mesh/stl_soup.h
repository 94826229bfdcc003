/*
 * Turns triangles or an indexed mesh into a StlFile with normals, counts and bounds filled in but
 * no facets linked. A test that needs links runs a connecting step on the result, after which
 * linksPointBack can confirm that both sides of each link tell the same story.
 */
#pragma once

// STL facet soups built in code, and a check that their neighbour records agree.

#include "mesh/stl_file.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using Triangle = std::array<Vec3f, 3>;

inline StlFile soup(const std::vector<Triangle>& triangles)
{
    StlFile file;
    for (const Triangle& t : triangles) {
        StlFacet facet;
        facet.vertex = t;
        const Vec3f n = (t[1] - t[0]).cross(t[2] - t[0]);
        // Repeated or collinear corners give a zero cross product and so a zero normal. Both
        // branches are converted to Vec3f because the conditional needs one common type.
        facet.normal = n.squaredNorm() > 0 ? Vec3f(n.normalized()) : Vec3f(Vec3f::Zero());
        file.facets.push_back(facet);
    }
    file.neighbors.assign(file.facets.size(), StlNeighbors{});
    file.stats.facetCount = std::uint32_t(file.facets.size());
    file.stats.initialFacetCount = std::int32_t(file.facets.size());
    file.stats.shortestEdge = 1e30f;
    // The bounds start from the first corner, which an empty list does not have.
    if (!triangles.empty()) {
        file.stats.min = file.stats.max = triangles[0][0];
        for (const Triangle& t : triangles)
            for (const Vec3f& c : t) {
                file.stats.min = file.stats.min.cwiseMin(c);
                file.stats.max = file.stats.max.cwiseMax(c);
            }
        file.stats.size = file.stats.max - file.stats.min;
        file.stats.boundingDiameter = file.stats.size.norm();
    }
    return file;
}

// Facets keep the order of the faces and their corners, so facet 7 of the soup is face 7 of the
// mesh.
inline StlFile soupOf(const IndexedMesh& mesh)
{
    std::vector<Triangle> triangles;
    for (const Vec3i& f : mesh.faces)
        triangles.push_back({mesh.vertices[std::size_t(f[0])], mesh.vertices[std::size_t(f[1])],
                             mesh.vertices[std::size_t(f[2])]});
    return soup(triangles);
}

// Every link names a facet in range that links back across the same two end points, with marks
// that agree on whether the two facets run the edge the same way.
inline testing::AssertionResult linksPointBack(const StlFile& file)
{
    const std::size_t n = file.stats.facetCount;
    if (file.facets.size() != n || file.neighbors.size() != n)
        return testing::AssertionFailure() << "lists hold " << file.facets.size() << " and " << file.neighbors.size()
                                           << " elements for " << n << " facets";
    for (std::size_t f = 0; f < n; ++f)
        for (int j = 0; j < 3; ++j) {
            const int g = file.neighbors[f].neighbor[j];
            if (g == -1)
                continue;
            if (g < 0 || std::size_t(g) >= n || std::size_t(g) == f)
                return testing::AssertionFailure() << "facet " << f << " edge " << j << " names " << g;
            // The mark modulo 3 is the corner of g opposite the shared edge, so the edge starts at
            // the next corner; 3 is added when both facets run it the same way. Marks 2 and 5 both
            // mean edge 0, from corner 0 to corner 1.
            const int o = file.neighbors[f].oppositeCorner[j];
            const int back = (o + 1) % 3;
            const StlNeighbors& gn = file.neighbors[std::size_t(g)];
            if (o < 0 || o > 5 || gn.neighbor[back] != int(f))
                return testing::AssertionFailure() << "facet " << f << " edge " << j << " -> " << g << " does not point back";
            // Seen from g, the corner opposite edge j is (j + 2) % 3: corner 2 for edge 0.
            if ((gn.oppositeCorner[back] > 2) != (o > 2) || gn.oppositeCorner[back] % 3 != (j + 2) % 3)
                return testing::AssertionFailure() << "facet " << f << " edge " << j << ": marks disagree";
            const auto& a = file.facets[f].vertex;
            const auto& b = file.facets[std::size_t(g)].vertex;
            const Vec3f p = a[j], q = a[(j + 1) % 3];
            const Vec3f r = b[std::size_t(back)], s = b[std::size_t((back + 1) % 3)];
            // Positions are compared exactly, so corners that are merely close fail.
            const bool same = p == r && q == s, opposite = p == s && q == r;
            if (!(o > 2 ? same : opposite))
                return testing::AssertionFailure() << "facet " << f << " edge " << j << " and facet " << g
                                                   << " do not share the edge as marked";
        }
    return testing::AssertionSuccess();
}
