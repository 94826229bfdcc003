#include "subdivision/edge_graph_dissection.h"
#include "subdivision/laplace_subdivision.h"
#include "subdivision/subdivision_mesh.h"
#include "support/shapes.h"
#include "../mesh/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <unordered_set>
#include <vector>

namespace {

TEST(EdgeGraphDissection, EdgeGraphHasEachFaceSideOnceInBothDirections)
{
    const IndexedMesh t = shapes::tetrahedron();
    const EdgeGraph g = EdgeGraph::ofFaces(t.faces, t.vertices.size());
    ASSERT_EQ(g.vertexCount(), 4u);
    for (int v = 0; v < 4; ++v) {
        std::vector<int> expected;
        for (int w = 0; w < 4; ++w)
            if (w != v)
                expected.push_back(w);
        const std::vector<int> got(g.neighbours.begin() + g.start[std::size_t(v)],
                                   g.neighbours.begin() + g.start[std::size_t(v) + 1]);
        EXPECT_EQ(got, expected) << "vertex " << v;
    }

    const IndexedMesh torus = shapes::torus(12, 8);
    const EdgeGraph h = EdgeGraph::ofFaces(torus.faces, torus.vertices.size());
    // Every vertex of the split-quad torus has six neighbours; each edge is stored twice.
    EXPECT_EQ(h.neighbours.size(), 2 * (3 * torus.faces.size() / 2));
    for (std::size_t v = 0; v < h.vertexCount(); ++v)
        EXPECT_EQ(h.start[v + 1] - h.start[v], 6) << "vertex " << v;
}

// The blocks on the path from b to the root.
std::vector<int> ancestors(const EdgeGraphDissection& d, int b)
{
    std::vector<int> path;
    for (; b >= 0; b = d.parent[std::size_t(b)])
        path.push_back(b);
    return path;
}

struct ReachCase {
    int n, m;
    int reach;
    std::size_t leafSize;
};

// Two vertices of blocks neither of which lies above the other are more than `reach` edges apart,
// so the order-`reach` matrix has no entry between them; a separator comes after the blocks below it.
TEST(EdgeGraphDissection, NoEdgePathOfTheReachCrossesASeparator)
{
    const ReachCase cases[] = {{60, 40, 1, 64}, {60, 40, 2, 64}, {60, 40, 3, 100}, {90, 20, 2, 256}};
    for (const ReachCase& c : cases) {
        SCOPED_TRACE("torus " + std::to_string(c.n) + " x " + std::to_string(c.m) + ", reach " + std::to_string(c.reach));
        const IndexedMesh torus = shapes::torus(c.n, c.m);
        const EdgeGraph g = EdgeGraph::ofFaces(torus.faces, torus.vertices.size());
        const EdgeGraphDissection d = dissectEdgeGraph(g, c.reach, c.leafSize);
        ASSERT_EQ(d.status, EdgeGraphDissection::Status::Success);
        ASSERT_EQ(d.vertices.size(), g.vertexCount());
        ASSERT_EQ(d.parent.size(), d.blockCount());
        EXPECT_GT(d.bisections, 3);

        std::vector<int> blockOf(g.vertexCount(), -1);
        for (std::size_t b = 0; b < d.blockCount(); ++b) {
            if (d.parent[b] >= 0) {
                EXPECT_GT(d.parent[b], int(b));
            }
            for (int k = d.blockStarts[b]; k < d.blockStarts[b + 1]; ++k) {
                ASSERT_EQ(blockOf[std::size_t(d.vertices[std::size_t(k)])], -1) << "vertex twice";
                blockOf[std::size_t(d.vertices[std::size_t(k)])] = int(b);
            }
        }
        std::vector<std::vector<int>> above(d.blockCount());
        for (std::size_t b = 0; b < d.blockCount(); ++b)
            above[b] = ancestors(d, int(b));
        const auto related = [&](int a, int b) {
            return std::count(above[std::size_t(a)].begin(), above[std::size_t(a)].end(), b) > 0 ||
                   std::count(above[std::size_t(b)].begin(), above[std::size_t(b)].end(), a) > 0;
        };

        std::size_t crossings = 0;
        std::vector<int> distance(g.vertexCount(), -1);
        for (std::size_t v = 0; v < g.vertexCount(); ++v) {
            std::vector<int> frontier{int(v)}, reached{int(v)};
            distance[v] = 0;
            for (int step = 1; step <= c.reach; ++step) {
                std::vector<int> next;
                for (const int u : frontier)
                    for (int e = g.start[std::size_t(u)]; e < g.start[std::size_t(u) + 1]; ++e) {
                        const int w = g.neighbours[std::size_t(e)];
                        if (distance[std::size_t(w)] >= 0)
                            continue;
                        distance[std::size_t(w)] = step;
                        next.push_back(w);
                        reached.push_back(w);
                    }
                frontier = std::move(next);
            }
            for (const int w : reached) {
                if (!related(blockOf[v], blockOf[std::size_t(w)]))
                    ++crossings;
                distance[std::size_t(w)] = -1;
            }
        }
        EXPECT_EQ(crossings, 0u);
    }
}

// METIS is reseeded by every call from one process-wide state: dissections made at the same time
// on several threads are still those made one after the other. The threads run in a child, so that
// their memory arenas do not stay behind in the process of the other tests.
TEST(EdgeGraphDissection, SameGraphSameDissectionWhateverRunsBesideIt)
{
    const int code = runInChild([] {
        const IndexedMesh torus = shapes::torus(80, 50);
        const EdgeGraph g = EdgeGraph::ofFaces(torus.faces, torus.vertices.size());
        const EdgeGraphDissection first = dissectEdgeGraph(g, 2, 128);
        if (first.status != EdgeGraphDissection::Status::Success || first.bisections < 3)
            return 1;
        std::vector<std::future<EdgeGraphDissection>> beside;
        for (int t = 0; t < 4; ++t)
            beside.push_back(std::async(std::launch::async, [&g] { return dissectEdgeGraph(g, 2, 128); }));
        int differing = 0;
        for (auto& f : beside) {
            const EdgeGraphDissection d = f.get();
            if (d.vertices != first.vertices || d.blockStarts != first.blockStarts || d.parent != first.parent)
                ++differing;
        }
        return 10 + differing;
    });
    EXPECT_EQ(code, 10) << "10 + the number of concurrent dissections unlike the serial one";
}

// A refined torus with every third vertex fixed, faired with the given terms.
struct DissectedFairing {
    SubdivisionMesh mesh;
    std::unordered_set<std::size_t> fixed;
    LaplaceSubdivision algorithm;

    DissectedFairing(std::vector<LaplaceTerm> terms, FairingOrdering ordering, bool beside)
        : mesh(shapes::torus(120, 80)), algorithm(prepared(mesh), std::move(terms), 2)
    {
        for (std::size_t v = 0; v < mesh.vertices.size(); v += 3)
            fixed.insert(v);
        algorithm.ordering = ordering;
        algorithm.dissectBesideAssembly = beside;
        algorithm.apply(fixed, 2);
    }
    static SubdivisionMesh& prepared(SubdivisionMesh& m)
    {
        m.alternatePositions = m.vertices;
        m.coarseLink = std::make_unique<CoarseMeshLink>();
        return m;
    }
};

struct TermsCase {
    const char* name;
    std::vector<LaplaceTerm> terms;
};

// The ordering and the positions are the same to the bit from run to run, on a thread of its own or
// after the assembly; they solve the same system as CHOLMOD's own ordering does, to rounding.
TEST(EdgeGraphDissection, FairingOrderedByTheDissectionIsTheSameEveryRun)
{
    const TermsCase cases[] = {{"Laplacian 1", {{1, 1.0}}}, {"Laplacian 2", {{2, 1.0}}}, {"Laplacian 3", {{3, 1.0}, {1, 0.1}}}};
    for (const TermsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DissectedFairing first(c.terms, FairingOrdering::EdgeGraphDissection, true);
        ASSERT_TRUE(first.algorithm.orderedByDissection());
        ASSERT_EQ(first.algorithm.route(), FairingRoute::SupernodalLlt);

        std::vector<int> sorted = first.algorithm.unknownOrdering();
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), first.algorithm.freeCount);
        for (std::size_t j = 0; j < sorted.size(); ++j)
            ASSERT_EQ(sorted[j], int(j)) << "not a permutation of the unknowns";

        for (const bool beside : {true, false}) {
            const DissectedFairing again(c.terms, FairingOrdering::EdgeGraphDissection, beside);
            EXPECT_EQ(again.algorithm.unknownOrdering(), first.algorithm.unknownOrdering()) << "beside " << beside;
            EXPECT_EQ(again.mesh.vertices, first.mesh.vertices) << "beside " << beside;
        }

        const DissectedFairing cholmod(c.terms, FairingOrdering::Cholmod, true);
        EXPECT_FALSE(cholmod.algorithm.orderedByDissection());
        EXPECT_TRUE(cholmod.algorithm.unknownOrdering().empty());
        float largest = 0;
        for (std::size_t v = 0; v < first.mesh.vertices.size(); ++v)
            largest = std::max(largest, (first.mesh.vertices[v] - cholmod.mesh.vertices[v]).cwiseAbs().maxCoeff());
        EXPECT_LT(largest, 1e-5f);
        // Separators one ring too narrow let the fill cross every level (a factor six times larger).
        EXPECT_LT(first.algorithm.factorNonZeros(), 2.0 * cholmod.algorithm.factorNonZeros());
    }
}

TEST(EdgeGraphDissection, ShipsForLargeSystemsOfOrderTwoAndAbove)
{
    EXPECT_FALSE(LaplaceSubdivision::dissectionPays(5000, 2));
    EXPECT_FALSE(LaplaceSubdivision::dissectionPays(10000000, 1));
    EXPECT_TRUE(LaplaceSubdivision::dissectionPays(10000000, 2));
    EXPECT_TRUE(LaplaceSubdivision::dissectionPays(10000000, 3));
}

}  // namespace
