#include "subdivision/laplace_subdivision.h"

#include "subdivision/options.h"
#include "subdivision/subdivision_mesh.h"
#include "support/options_guard.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Every face split in four at its edge midpoints: the coarse vertices keep their indices, the
// midpoints follow. Returns the refined mesh and the number of coarse vertices.
IndexedMesh splitInFour(const IndexedMesh& coarse)
{
    IndexedMesh fine;
    fine.vertices = coarse.vertices;
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
        const auto key = std::minmax(a, b);
        const auto it = midpoints.find(key);
        if (it != midpoints.end())
            return it->second;
        const int index = int(fine.vertices.size());
        fine.vertices.push_back((coarse.vertices[std::size_t(a)] + coarse.vertices[std::size_t(b)]) * 0.5f);
        midpoints.emplace(key, index);
        return index;
    };
    for (const Vec3i& f : coarse.faces) {
        const int ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
        fine.faces.push_back(Vec3i(f[0], ab, ca));
        fine.faces.push_back(Vec3i(ab, f[1], bc));
        fine.faces.push_back(Vec3i(ca, bc, f[2]));
        fine.faces.push_back(Vec3i(ab, bc, ca));
    }
    return fine;
}

// A refined mesh as face refinement leaves it for the stencils: alternate positions equal to the
// positions and a coarse link without feature vertices, so that every stencil is an interior one.
SubdivisionMesh refinedMesh(const IndexedMesh& fine)
{
    SubdivisionMesh mesh(fine);
    mesh.alternatePositions = mesh.vertices;
    mesh.coarseLink = std::make_unique<CoarseMeshLink>();
    return mesh;
}

std::unordered_set<std::size_t> firstVertices(std::size_t count)
{
    std::unordered_set<std::size_t> fixed;
    for (std::size_t v = 0; v < count; ++v)
        fixed.insert(v);
    return fixed;
}

// The assembled system as a dense lower triangle, for comparing two systems.
Eigen::MatrixXd lowerTriangle(const LaplaceSubdivision& fairing)
{
    return Eigen::MatrixXd(fairing.matrix.transpose());
}

// Entry (row, column) of the symmetric system that the factorisation sees.
double systemEntry(const LaplaceSubdivision& fairing, Eigen::Index row, Eigen::Index column)
{
    return fairing.matrix.coeff(std::min(row, column), std::max(row, column));
}

struct Fairing {
    SubdivisionMesh mesh;
    std::unordered_set<std::size_t> fixed;
    LaplaceSubdivision algorithm;

    Fairing(const IndexedMesh& fine, std::size_t fixedCount, std::vector<LaplaceTerm> terms)
        : mesh(refinedMesh(fine)), fixed(firstVertices(fixedCount)), algorithm(mesh, std::move(terms), 2)
    {
    }
    void apply() { algorithm.apply(fixed, 2); }
};

const IndexedMesh& refinedIcosahedron()
{
    static const IndexedMesh fine = splitInFour(splitInFour(shapes::icosahedron()));
    return fine;
}

TEST(LaplaceTerm, SignedWeightIsNegativeForOddOrders)
{
    EXPECT_EQ((LaplaceTerm{0, 2.5}.signedWeight()), 2.5);
    EXPECT_EQ((LaplaceTerm{1, 2.5}.signedWeight()), -2.5);
    EXPECT_EQ((LaplaceTerm{2, 2.5}.signedWeight()), 2.5);
    EXPECT_EQ((LaplaceTerm{3, 1.0}.signedWeight()), -1.0);
}

TEST(LaplaceSubdivisionFactory, EveryCreateMakesAnIndependentAlgorithm)
{
    SubdivisionMesh mesh = refinedMesh(refinedIcosahedron());
    LaplaceSubdivisionFactory factory({{2, 1.0}});
    auto a = factory.create(mesh, 2);
    auto b = factory.create(mesh, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<LaplaceSubdivision*>(a.get()), nullptr);
}

TEST(LaplaceSubdivision, NoFreeVertexChangesNothing)
{
    Fairing f(refinedIcosahedron(), refinedIcosahedron().vertices.size(), {{2, 1.0}});
    const std::vector<Vec3f> before = f.mesh.vertices;
    f.apply();
    EXPECT_EQ(f.mesh.vertices, before);
    EXPECT_EQ(f.algorithm.freeCount, 0u);
    EXPECT_TRUE(f.algorithm.triplets.empty());
    EXPECT_EQ(f.algorithm.route(), FairingRoute::None);
}

// The coordinate along a plane's normal obeys the same system with constant boundary values, and
// constants are in the kernel of every row: the free vertices land in the plane of the fixed ones.
TEST(LaplaceSubdivision, FirstOrderKeepsFreeVerticesInThePlaneOfTheFixedOnes)
{
    const Vec3f normal = Vec3f(1.0f, 2.0f, 2.0f) / 3.0f;
    const float offset = 0.75f;
    IndexedMesh fine = refinedIcosahedron();
    Fairing f(fine, 12, {{1, 1.0}});
    for (std::size_t v = 0; v < 12; ++v)
        f.mesh.vertices[v] -= normal * (normal.dot(f.mesh.vertices[v]) - offset);
    f.apply();
    ASSERT_EQ(f.algorithm.freeCount, fine.vertices.size() - 12);
    for (std::size_t v = 12; v < fine.vertices.size(); ++v)
        EXPECT_NEAR(normal.dot(f.mesh.vertices[v]), offset, 1e-5) << "vertex " << v;
    // The stencils are measured on the alternate positions, which stay as they were.
    EXPECT_EQ(f.mesh.alternatePositions, fine.vertices);
}

TEST(LaplaceSubdivision, FixedNeighbourEntersTheRightHandSideWithTheOppositeSign)
{
    const IndexedMesh& fine = refinedIcosahedron();
    const std::size_t neighbour = 12;  // a midpoint: free in the first run, fixed in the second
    for (const int order : {1, 2}) {
        Fairing open(fine, 12, {{order, 1.0}});
        open.apply();
        Fairing closed(fine, 12, {{order, 1.0}});
        closed.fixed.insert(neighbour);
        closed.apply();
        const Eigen::Index column = Eigen::Index(open.algorithm.columnOfVertex[neighbour]);
        std::size_t checked = 0;
        for (std::size_t other = 13; other < fine.vertices.size(); ++other) {
            const Eigen::Index rowOpen = Eigen::Index(open.algorithm.columnOfVertex[other]);
            const Eigen::Index rowClosed = Eigen::Index(closed.algorithm.columnOfVertex[other]);
            const double coefficient = systemEntry(open.algorithm, rowOpen, column);
            for (std::size_t c = 0; c < 3; ++c) {
                const double moved = closed.algorithm.rhs[c][rowClosed] - open.algorithm.rhs[c][rowOpen];
                EXPECT_NEAR(moved, -coefficient * double(fine.vertices[neighbour][int(c)]), 1e-12)
                    << "order " << order << " row of vertex " << other;
            }
            checked += coefficient != 0.0;
        }
        EXPECT_GE(checked, 4u) << order;
    }
}

TEST(LaplaceSubdivision, MovingAFixedVertexMovesTheSolutionLinearly)
{
    const IndexedMesh& fine = refinedIcosahedron();
    auto solveWith = [&](float t) {
        Fairing f(fine, 12, {{2, 1.0}});
        f.mesh.vertices[3] += Vec3f(0.3f, -0.2f, 0.5f) * t;
        f.apply();
        return f.mesh.vertices;
    };
    const std::vector<Vec3f> u0 = solveWith(0.0f), u1 = solveWith(1.0f), u2 = solveWith(2.0f);
    double largestMove = 0;
    for (std::size_t v = 12; v < fine.vertices.size(); ++v) {
        largestMove = std::max(largestMove, double((u1[v] - u0[v]).norm()));
        EXPECT_LT((u2[v] - u0[v] - 2.0f * (u1[v] - u0[v])).norm(), 2e-5f) << "vertex " << v;
    }
    EXPECT_GT(largestMove, 1e-3);
}

TEST(LaplaceSubdivision, OrderZeroTermAddsItsWeightOnTheDiagonalOnly)
{
    Fairing f(refinedIcosahedron(), 12, {{0, 2.5}});
    f.apply();
    ASSERT_EQ(std::size_t(f.algorithm.matrix.nonZeros()), f.algorithm.freeCount);
    for (Eigen::Index j = 0; j < Eigen::Index(f.algorithm.freeCount); ++j)
        EXPECT_EQ(f.algorithm.matrix.coeff(j, j), 2.5);
    for (const Eigen::VectorXd& b : f.algorithm.rhs)
        EXPECT_TRUE(b.isZero(0.0));
}

TEST(LaplaceSubdivision, TwoTermsOfOneOrderEqualOneTermOfTheSummedWeight)
{
    for (const int order : {1, 2, 3}) {
        Fairing split(refinedIcosahedron(), 12, {{order, 0.25}, {order, 0.75}});
        Fairing whole(refinedIcosahedron(), 12, {{order, 1.0}});
        split.apply();
        whole.apply();
        EXPECT_TRUE(lowerTriangle(split.algorithm).isApprox(lowerTriangle(whole.algorithm), 1e-12)) << order;
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE(split.algorithm.rhs[c].isApprox(whole.algorithm.rhs[c], 1e-12)) << order;
        for (std::size_t v = 0; v < whole.mesh.vertices.size(); ++v)
            EXPECT_LT((split.mesh.vertices[v] - whole.mesh.vertices[v]).norm(), 1e-5f) << order << " " << v;
    }
}

TEST(LaplaceSubdivision, FixedPointAtAnyRemainingOrderContributesItsOwnPosition)
{
    Fairing f(refinedIcosahedron(), 12, {{3, 1.0}});
    f.apply();
    const std::vector<Eigen::VectorXd> before = f.algorithm.rhs;
    const std::size_t tripletCount = f.algorithm.triplets.size();
    const Vec3f p(1.0f, -2.0f, 4.0f);
    const LaplaceTerm term{3, 2.0};
    f.algorithm.expandStencil(5, StencilNode::fixedPoint(p), 2, 0.5, term, 0);
    EXPECT_EQ(f.algorithm.triplets.size(), tripletCount);
    for (std::size_t c = 0; c < 3; ++c)
        for (Eigen::Index j = 0; j < before[c].size(); ++j)
            EXPECT_EQ(f.algorithm.rhs[c][j], before[c][j] - (j == 5 ? double(p[int(c)]) * 0.5 * -2.0 : 0.0));
}

// Every factorisation route, for one system: LDLT and LLT, simplicial alone or supernodal first.
struct RouteCase {
    bool llt;
    bool supernodal;
    FairingRoute expected;
};

const RouteCase routeCases[] = {
    {false, false, FairingRoute::SimplicialLdlt},
    {true, false, FairingRoute::SimplicialLlt},
    {false, true, FairingRoute::SupernodalLlt},
    {true, true, FairingRoute::SupernodalLlt},
};

std::vector<Vec3f> solvedBy(const RouteCase& c, const IndexedMesh& fine, std::size_t fixedCount,
                            std::vector<LaplaceTerm> terms)
{
    OptionsGuard guard;
    SubdivisionOptions::instance().useCholeskyLlt = c.llt;
    Fairing f(fine, fixedCount, std::move(terms));
    f.algorithm.useSupernodal = c.supernodal;
    f.apply();
    EXPECT_EQ(f.algorithm.route(), c.expected);
    return f.mesh.vertices;
}

// On a positive definite system every route gives the positions of the simplicial LDLT.
TEST(LaplaceSubdivision, EveryFactorisationRouteGivesTheSamePositions)
{
    const IndexedMesh meshes[] = {refinedIcosahedron(), splitInFour(splitInFour(shapes::torus(6, 4))),
                                  splitInFour(splitInFour(shapes::cube(1.0f)))};
    for (const IndexedMesh& fine : meshes) {
        Eigen::AlignedBox3f box;
        for (const Vec3f& p : fine.vertices)
            box.extend(Eigen::Vector3f(p));
        const float tolerance = 1e-5f * box.diagonal().norm();
        const std::size_t fixedCount = fine.vertices.size() / 5;
        for (const int order : {1, 2, 3}) {
            const std::vector<Vec3f> reference = solvedBy(routeCases[0], fine, fixedCount, {{order, 1.0}});
            for (const RouteCase& c : routeCases) {
                const std::vector<Vec3f> u = solvedBy(c, fine, fixedCount, {{order, 1.0}});
                for (std::size_t v = 0; v < u.size(); ++v)
                    ASSERT_LT((u[v] - reference[v]).norm(), tolerance)
                        << "order " << order << " llt " << c.llt << " supernodal " << c.supernodal << " vertex " << v;
            }
        }
    }
}

// A negative definite system: the supernodal Cholesky refuses it, the LDLT solves it.
TEST(LaplaceSubdivision, RefusedSupernodalFactorisationFallsBackToLdlt)
{
    OptionsGuard guard;
    SubdivisionOptions::instance().useCholeskyLlt = false;
    Fairing f(refinedIcosahedron(), 12, {{1, -1.0}});
    Fairing reference(refinedIcosahedron(), 12, {{1, -1.0}});
    reference.algorithm.useSupernodal = false;
    f.apply();
    reference.apply();
    EXPECT_EQ(f.algorithm.route(), FairingRoute::SimplicialLdlt);
    EXPECT_EQ(f.mesh.vertices, reference.mesh.vertices);
    std::vector<std::string> names;
    for (const StageTime& t : f.algorithm.stageTimes())
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"assembly", "analysis (supernodal LLT, refused)",
                                               "factorisation (supernodal LLT, refused)", "analysis (simplicial LDLT)",
                                               "factorisation (simplicial LDLT)", "solves (simplicial LDLT)"}));
}

// The row form of the assembly sums every entry in the order in which summing the triplets of the
// expansion would, serially or in parallel, so the three systems agree to the bit.
TEST(LaplaceSubdivision, RowAssemblyEqualsTheTripletAssemblyToTheBit)
{
    const IndexedMesh fine = splitInFour(splitInFour(splitInFour(shapes::icosahedron())));
    const std::vector<std::vector<LaplaceTerm>> termLists = {{{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}, {{3, 0.3}, {1, 0.7}, {2, 0.1}}};
    for (const auto& terms : termLists) {
        Fairing parallel(fine, 12, terms);
        parallel.apply();
        Fairing serial(fine, 12, terms);
        serial.algorithm.parallelRows = false;
        serial.apply();
        EXPECT_EQ(lowerTriangle(parallel.algorithm), lowerTriangle(serial.algorithm));
        EXPECT_EQ(parallel.algorithm.rhs, serial.algorithm.rhs);
        EXPECT_EQ(parallel.mesh.vertices, serial.mesh.vertices);

        // The triplets of the expansion, summed by Eigen's assembly.
        LaplaceSubdivision& a = serial.algorithm;
        ASSERT_TRUE(a.triplets.empty());
        for (Eigen::VectorXd& b : a.rhs)
            b.setZero();
        for (const LaplaceTerm& term : terms)
            for (std::size_t j = 0; j < a.freeCount; ++j)
                a.expandStencil(j, StencilNode::vertex(a.freeVertices[j]), term.order, 1.0, term, 0);
        std::vector<Eigen::Triplet<double>> entries;
        for (const auto& t : a.triplets)
            entries.emplace_back(t.row, t.column, t.value);
        Eigen::SparseMatrix<double> summed(Eigen::Index(a.freeCount), Eigen::Index(a.freeCount));
        summed.setFromTriplets(entries.begin(), entries.end());
        EXPECT_EQ(Eigen::MatrixXd(summed).triangularView<Eigen::Lower>().toDenseMatrix(), lowerTriangle(parallel.algorithm));
        EXPECT_EQ(a.rhs, parallel.algorithm.rhs);
    }
}

TEST(LaplaceSubdivision, StageTimesNameTheSolverSteps)
{
    Fairing f(refinedIcosahedron(), 12, {{2, 1.0}});
    f.apply();
    std::vector<std::string> names;
    for (const StageTime& t : f.algorithm.stageTimes()) {
        names.push_back(t.name);
        EXPECT_GE(t.seconds, 0.0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"assembly", "analysis (supernodal LLT)", "factorisation (supernodal LLT)",
                                               "solves (supernodal LLT)"}));
    EXPECT_EQ(f.algorithm.route(), FairingRoute::SupernodalLlt);
}

// A system that cannot be solved leaves every position as it was and says why.
void expectUnsolvable(Fairing& f, const std::string& cause)
{
    const std::vector<Vec3f> before = f.mesh.vertices;
    try {
        f.apply();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("The fairing system could not be solved: ", 0), 0u) << what;
        EXPECT_NE(what.find(cause), std::string::npos) << what;
    }
    EXPECT_EQ(f.mesh.vertices, before);
}

TEST(LaplaceSubdivision, FailedFactorisationIsAnError)
{
    OptionsGuard guard;
    SubdivisionOptions::instance().useCholeskyLlt = false;
    // Zero: refused by both Cholesky forms. Negative definite: refused by every LLT.
    Fairing zero(refinedIcosahedron(), 12, {{0, 0.0}});
    expectUnsolvable(zero, "singular (a zero pivot)");
    SubdivisionOptions::instance().useCholeskyLlt = true;
    Fairing negative(refinedIcosahedron(), 12, {{0, -1.0}});
    expectUnsolvable(negative, "not positive definite");
}

// A negative order would never reach the leaves of the expansion.
TEST(LaplaceSubdivision, NegativeOrderIsAnError)
{
    Fairing f(refinedIcosahedron(), 12, {{2, 1.0}, {-1, 1.0}});
    expectUnsolvable(f, "negative order");
}

TEST(LaplaceSubdivision, DegenerateTriangleIsAnErrorNotANaN)
{
    IndexedMesh fine = refinedIcosahedron();
    // The first order has no scale (cotangents are clamped); the second reads the NaN areas.
    Fairing f(fine, 12, {{2, 1.0}});
    // A face of three free midpoints collapsed onto one point in the measured positions: a triangle
    // without extent, which mollifying cannot give an area, so areas and weights are NaN.
    const Vec3i face = fine.faces[3];
    ASSERT_GE(face.minCoeff(), 12);
    for (int c = 1; c < 3; ++c)
        f.mesh.alternatePositions[std::size_t(face[c])] = f.mesh.alternatePositions[std::size_t(face[0])];
    expectUnsolvable(f, "not a finite number");
}

TEST(LaplaceSubdivision, NonFiniteFixedPositionIsAnError)
{
    Fairing f(refinedIcosahedron(), 12, {{1, 1.0}});
    f.mesh.vertices[0] = Vec3f(std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
    expectUnsolvable(f, "right-hand side");
}

}  // namespace
