#include "subdivision/available_memory.h"
#include "subdivision/laplace_subdivision.h"
#include "subdivision/solver_threads.h"
#include "subdivision/supernodal_cholesky.h"
#include "subdivision/subdivision_mesh.h"
#include "support/memory_limit.h"
#include "support/shapes.h"
#include "../mesh/child_process.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using SparseMatrix = SupernodalCholesky::SparseMatrix;

// The upper triangle of the path graph's Laplacian plus `shift` on the diagonal: positive definite
// for a positive shift, indefinite for a negative one below -4.
SparseMatrix pathMatrix(int n, double shift)
{
    std::vector<Eigen::Triplet<double>> entries;
    for (int i = 0; i < n; ++i) {
        entries.emplace_back(i, i, 2.0 + shift);
        if (i + 1 < n)
            entries.emplace_back(i, i + 1, -1.0);
    }
    SparseMatrix a(n, n);
    a.setFromTriplets(entries.begin(), entries.end());
    return a;
}

Eigen::VectorXd solved(SupernodalCholesky& cholesky, const SparseMatrix& a, const Eigen::VectorXd& b,
                       const std::vector<int>& ordering = {})
{
    EXPECT_EQ(cholesky.analyse(a, ordering), SupernodalCholesky::Status::Success);
    EXPECT_EQ(cholesky.factorise(a), SupernodalCholesky::Status::Success);
    Eigen::VectorXd x;
    EXPECT_EQ(cholesky.solve(b, x), SupernodalCholesky::Status::Success);
    return x;
}

TEST(SupernodalCholesky, SolvesWithItsOwnOrderingAndWithAGivenOne)
{
    const int n = 200;
    const SparseMatrix a = pathMatrix(n, 0.5);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 3.0);
    const Eigen::MatrixXd upper(a);
    const Eigen::MatrixXd dense = upper + upper.transpose() - Eigen::MatrixXd(upper.diagonal().asDiagonal());
    std::vector<int> reversed;
    for (int i = n - 1; i >= 0; --i)
        reversed.push_back(i);
    for (const std::vector<int>& ordering : {std::vector<int>(), reversed}) {
        SupernodalCholesky cholesky;
        const Eigen::VectorXd x = solved(cholesky, a, b, ordering);
        EXPECT_LT((dense * x - b).norm(), 1e-10 * b.norm()) << "given ordering: " << !ordering.empty();
        EXPECT_GE(cholesky.factorNonZeros(), double(a.nonZeros()));
        EXPECT_GE(cholesky.numericBytes(), std::size_t(8 * cholesky.factorNonZeros()));
    }
}

TEST(SupernodalCholesky, TellsANonPositiveDefiniteMatrixFromAFailure)
{
    const SparseMatrix a = pathMatrix(50, -5.0);
    SupernodalCholesky cholesky;
    ASSERT_EQ(cholesky.analyse(a), SupernodalCholesky::Status::Success);
    EXPECT_EQ(cholesky.factorise(a), SupernodalCholesky::Status::NotPositiveDefinite);
    Eigen::VectorXd x;
    EXPECT_EQ(cholesky.solve(Eigen::VectorXd::Ones(7), x), SupernodalCholesky::Status::Failed);
    SupernodalCholesky unanalysed;
    EXPECT_EQ(unanalysed.factorise(a), SupernodalCholesky::Status::Failed);
}

struct ThreadCase {
    double coresFree;
    double flops;
    int cap;
    int expected;
};

TEST(SolverThreads, BlasThreadsFollowTheFreeCores)
{
    const ThreadCase cases[] = {
        {-1.0, 1e12, 4, 1},  // the machine does not tell
        {0.3, 1e12, 4, 1},   // every core busy
        {1.9, 1e12, 4, 1},   // less than two free
        {2.7, 1e12, 4, 2},
        {14.0, 1e12, 4, 4},  // the cap
        {14.0, 1e12, 8, 8},
        {14.0, 1e6, 4, 1},   // too small to share
        {14.0, std::numeric_limits<double>::quiet_NaN(), 4, 1},
    };
    for (const ThreadCase& c : cases)
        EXPECT_EQ(blasThreadsFor(c.coresFree, c.flops, c.cap), c.expected)
            << "free " << c.coresFree << " flops " << c.flops << " cap " << c.cap;
}

// While the scope lives, OpenMP regions of the calling thread get one thread and OpenBLAS the
// threads asked for; both are as before afterwards.
TEST(SolverThreads, FactorisationScopeSetsAndRestoresBothLibraries)
{
    // The test program links CHOLMOD, and through it libgomp and OpenBLAS.
    const int levels = FactorisationThreads::openMpMaxActiveLevels();
    const int blas = FactorisationThreads::blasThreads();
    ASSERT_GE(levels, 1);
    ASSERT_GE(blas, 1);
    {
        FactorisationThreads threads(2);
        EXPECT_EQ(FactorisationThreads::openMpMaxActiveLevels(), 0);
        EXPECT_EQ(FactorisationThreads::blasThreads(), 2);
    }
    EXPECT_EQ(FactorisationThreads::openMpMaxActiveLevels(), levels);
    EXPECT_EQ(FactorisationThreads::blasThreads(), blas);
}

// How much of a core the spinning loop gets depends on what else the machine runs (the test suite
// runs beside itself), so only the bounds of the answer are certain.
TEST(SolverThreads, MeterAnswersWithinTheAllowedCoresOnceTheWindowIsLongEnough)
{
    const FreeCoreMeter meter;
    EXPECT_LT(meter.coresFree(), 0.0) << "a window of no time says nothing";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    volatile double sink = 0;
    while (std::chrono::steady_clock::now() < until)
        sink = sink + 1.0;
    const double free = meter.coresFree();
    EXPECT_GE(free, 0.0);
    EXPECT_LE(free, double(FreeCoreMeter::coresAllowed()));
}

// A refined torus whose every third vertex is fixed, solved as "Laplacian 2".
struct TorusFairing {
    SubdivisionMesh mesh;
    std::unordered_set<std::size_t> fixed;
    LaplaceSubdivision algorithm;

    TorusFairing() : mesh(shapes::torus(90, 60)), algorithm(prepared(mesh), {{2, 1.0}}, 2)
    {
        for (std::size_t v = 0; v < mesh.vertices.size(); v += 3)
            fixed.insert(v);
    }
    static SubdivisionMesh& prepared(SubdivisionMesh& m)
    {
        m.alternatePositions = m.vertices;
        m.coarseLink = std::make_unique<CoarseMeshLink>();
        return m;
    }
    void apply() { algorithm.apply(fixed, 2); }

    // The error message of apply, which must leave the mesh as it was.
    std::string refusal()
    {
        const std::vector<Vec3f> before = mesh.vertices;
        try {
            apply();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(mesh.vertices, before);
            return e.what();
        }
        return "no error";
    }
};

TEST(FairingMemory, EstimateAboveTheAvailableMemoryIsRefusedWithBothFigures)
{
    TorusFairing f;
    f.apply();
    const std::size_t needed = f.algorithm.factorisationBytes();
    ASSERT_GT(needed, 1000000u);
    f.algorithm.availableMemory = [] { return std::size_t(300000); };
    const std::string message = f.refusal();
    EXPECT_EQ(message.rfind("Not enough memory for the fairing: its factorisation needs about ", 0), 0u) << message;
    EXPECT_NE(message.find(describeBytes(needed)), std::string::npos) << message;
    EXPECT_NE(message.find("and 300 kB are available"), std::string::npos) << message;
    EXPECT_NE(message.find("smaller edge subdivision count"), std::string::npos) << message;
}

// The address sanitizer needs its own mappings, which a data-segment limit refuses.
#if !defined(__SANITIZE_ADDRESS__)
// The numeric step allocates the factor; under a data-segment limit that leaves less than the
// estimate, it says memory ran out, not that the matrix is not positive definite.
TEST(SupernodalCholesky, RunningOutOfMemoryInTheFactorisationIsSaidAsSuch)
{
    const int code = runInChild([] {
        const int n = 400;
        std::vector<Eigen::Triplet<double>> entries;  // dense: a factor of n^2 / 2 values
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                entries.emplace_back(i, j, i == j ? double(n) : 0.5);
        SparseMatrix a(n, n);
        a.setFromTriplets(entries.begin(), entries.end());
        SupernodalCholesky cholesky;
        if (cholesky.analyse(a) != SupernodalCholesky::Status::Success)
            return 1;
        DataSegmentLimit limit(cholesky.numericBytes() / 4);
        return cholesky.factorise(a) == SupernodalCholesky::Status::OutOfMemory ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// Without a seam, the machine's figure counts a data-segment limit: the request is refused before
// the factor is allocated. With the estimate out of the way, CHOLMOD's own failure is reported as a
// lack of memory with the factor's size, never as a matrix that is not positive definite.
TEST(FairingMemory, UnderADataSegmentLimitTheRequestSaysMemoryRanOut)
{
    TorusFairing probe;
    probe.apply();
    const std::size_t needed = probe.algorithm.factorisationBytes();
    for (const bool estimate : {true, false}) {
        const int code = runInChild([&] {
            TorusFairing f;
            f.apply();  // stencils and a first system made without the limit
            malloc_trim(0);  // so that the freed factor is not there to be reused under the limit
            if (!estimate)
                f.algorithm.availableMemory = [] { return std::numeric_limits<std::size_t>::max(); };
            DataSegmentLimit limit(needed / 3);
            const std::string message = f.refusal();
            const char* expected = estimate ? "Not enough memory for the fairing" : "The fairing ran out of memory in the factorisation";
            if (message.find(expected) == std::string::npos) {
                std::fprintf(stderr, "message: %s\n", message.c_str());
                return 1;
            }
            return message.find("about " + describeBytes(needed)) != std::string::npos ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << "estimate " << estimate;
    }
}

// What one request says under data-segment limits from far too small to well above its needs, for
// CHOLMOD's ordering and the dissection: a memory message of the supernodal route with its figures,
// a failed allocation before the system exists (the assembly's, not the solver's to word), or an
// answer. Never the simplicial route (which needs more memory still), never a matrix said not to be
// positive definite, never another failure. Somewhere in the sweep the analysis (METIS, the
// dissection, CHOLMOD's symbolic steps) is what runs out when the test runs alone.
TEST(FairingMemory, EveryLimitEndsInAMemoryMessageOfTheSupernodalRouteOrAnAnswer)
{
    const int blasThreadCount = 4;  // the solver's cap
    enum Outcome { Answer = 0, BeforeTheSystem, InAnalysis, InFactorisation, InSolves, NotEnough, Other, Simplicial };
    TorusFairing probe;
    probe.apply();
    const std::size_t needed = probe.algorithm.factorisationBytes();
    for (const FairingOrdering ordering : {FairingOrdering::Cholmod, FairingOrdering::EdgeGraphDissection}) {
        const bool dissected = ordering == FairingOrdering::EdgeGraphDissection;
        std::vector<int> seen;
        for (std::size_t limit = 64000; limit < 4 * needed; limit = limit * 11 / 10) {
            const int code = runInChild([&] {
                TorusFairing f;
                f.algorithm.ordering = ordering;
                f.algorithm.availableMemory = [] { return std::numeric_limits<std::size_t>::max(); };
                // The worker threads (TBB's, OpenBLAS's) are made before the limit, as in a running
                // program; a fork leaves only the calling thread.
                tbb::parallel_for(0, 1000, [](int) { std::this_thread::yield(); });
                { const FactorisationThreads blas(blasThreadCount); }
                // Memory freed by earlier tests would be reused under the limit, which then never
                // bites: all but the smallest blocks are mapped anew.
                mallopt(M_MMAP_THRESHOLD, 4096);
                malloc_trim(0);
                DataSegmentLimit under(limit);
                std::string message;
                try {
                    message = f.refusal();
                } catch (const std::bad_alloc&) {
                    return f.algorithm.matrix.nonZeros() == 0 ? int(BeforeTheSystem) : int(Other);
                }
                if (f.algorithm.route() != FairingRoute::SupernodalLlt)
                    return int(Simplicial);
                if (message == "no error")
                    return int(Answer);
                std::string figures = "(";
                figures += std::to_string(f.algorithm.freeCount);
                figures += " unknowns, ";
                figures += std::to_string(f.algorithm.matrix.nonZeros());
                figures += " matrix entries)";
                if (message.find("Try a smaller edge subdivision count.") == std::string::npos)
                    return int(Other);
                if (message.rfind("Not enough memory for the fairing", 0) == 0)
                    return int(NotEnough);
                const auto said = [&](const std::string& step) {
                    return message.rfind("The fairing ran out of memory in the " + step + " of its system " + figures, 0) == 0;
                };
                if (said("analysis"))
                    return int(InAnalysis);
                if (said("factorisation") && message.find("the factor needed about") != std::string::npos)
                    return int(InFactorisation);
                if (said("solves"))
                    return int(InSolves);
                std::fprintf(stderr, "message: %s\n", message.c_str());
                return int(Other);
            });
            EXPECT_GE(code, 0) << "limit " << limit << ", dissection " << dissected;
            EXPECT_LE(code, int(InSolves)) << "limit " << limit << ", dissection " << dissected;
            seen.push_back(code);
        }
        // Run alone, the analysis is among them; after other tests their freed small blocks may serve it.
        EXPECT_NE(std::count_if(seen.begin(), seen.end(), [](int c) { return c >= InAnalysis && c <= InSolves; }), 0)
            << "dissection " << dissected << ": " << ::testing::PrintToString(seen);
        EXPECT_EQ(seen.back(), int(Answer)) << "dissection " << dissected << ": " << ::testing::PrintToString(seen);
    }
}

TEST(FairingMemory, MachineFigureIsPositiveAndBoundedByTheLimits)
{
    const std::size_t available = availableMemoryBytes();
    EXPECT_GT(available, 0u);
    const int code = runInChild([] {
        DataSegmentLimit limit(50000000);
        const std::size_t bounded = availableMemoryBytes();
        return bounded <= 50000000 && bounded > 40000000 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

#endif

TEST(FairingMemory, ByteCountsReadAsAPersonWouldWriteThem)
{
    EXPECT_EQ(describeBytes(0), "0 kB");
    EXPECT_EQ(describeBytes(300000), "300 kB");
    EXPECT_EQ(describeBytes(512000000), "512 MB");
    EXPECT_EQ(describeBytes(3200000000), "3.20 GB");
}

}  // namespace
