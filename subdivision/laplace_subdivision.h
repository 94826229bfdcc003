#pragma once

// Laplacian fairing: the free vertices of the refined mesh are placed so that a weighted sum of
// powers of the discrete Laplacian vanishes at each of them, the fixed vertices and the fixed points
// of the feature stencils being the boundary values. One sparse system, three right-hand sides
// (x, y, z), solved in double precision.

#include "subdivision/algorithm.h"
#include "subdivision/available_memory.h"
#include "subdivision/edge_graph_dissection.h"
#include "subdivision/laplace_stencils.h"
#include "subdivision/solver_threads.h"
#include "subdivision/stage_time.h"
#include "subdivision/subdivision_mesh.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// One term {order, weight} of the fairing energy.
struct LaplaceTerm {
    std::int32_t order = 1;
    double weight = 1.0;

    // weight, negated for an odd order: with symmetric stencils every term's matrix is then
    // positive semi-definite.
    double signedWeight() const { return order % 2 != 0 ? -weight : weight; }
};

// The factory of "Laplacian 1" to "Laplacian 3" (or any list of terms).
class LaplaceSubdivisionFactory : public SubdivisonAlgorithmFactory {
public:
    explicit LaplaceSubdivisionFactory(std::vector<LaplaceTerm> terms);

    std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh& mesh, std::int32_t edgeSubdivisionCount) override;

    std::vector<LaplaceTerm> terms;
};

// How the last solve factorised its system.
enum class FairingRoute {
    None,              // nothing solved yet, or no free vertex
    SimplicialLdlt,    // Eigen's simplicial LDLT
    SimplicialLlt,     // Eigen's simplicial LLT
    SupernodalLlt,     // CHOLMOD's supernodal Cholesky
};

const char* fairingRouteName(FairingRoute route);

// Who orders the supernodal route's unknowns.
enum class FairingOrdering {
    ByRule,               // the dissection where it pays (LaplaceSubdivision::dissectionPays), else CHOLMOD
    Cholmod,              // CHOLMOD's own choice: AMD, then METIS on the matrix where AMD's fill is high
    EdgeGraphDissection,  // the nested dissection of the refined mesh's edge graph
};

class LaplaceSubdivision : public SubdivisonAlgorithm, public StageTimeSource {
public:
    using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

    // One matrix entry before assembly; repeated positions are summed.
    struct Triplet {
        std::int32_t row = 0;
        std::int32_t column = 0;
        double value = 0;
    };

    // The mesh must carry a CoarseMeshLink and alternate positions, and must outlive the algorithm.
    LaplaceSubdivision(SubdivisionMesh& mesh, std::vector<LaplaceTerm> terms, std::int32_t edgeSubdivisionCount);

    // Moves every vertex not in fixedVertices; the count is not read. Throws std::runtime_error
    // ("The fairing system could not be solved: ...") when the factorisation fails or a value of the
    // system or of its solution is not finite, and when the factorisation would need more memory
    // than is available or ran out of it (the message gives the figures); the mesh is then left as
    // it was.
    void apply(const std::unordered_set<std::size_t>& fixedVertices, std::int32_t edgeSubdivisionCount) override;

    // The recursive expansion of one term at one row: appends matrix entries to `triplets` and
    // moves fixed values to the right-hand sides. apply runs the same recursion but sums each row's
    // entries as it goes, in the order in which assembling these triplets would.
    void expandStencil(std::size_t row, const StencilNode& node, std::int32_t order, double factor,
                       const LaplaceTerm& term, std::size_t previous);

    // Times of the last apply: "assembly", then "analysis (<route>)", "factorisation (<route>)" and
    // "solves (<route>)" for the route that solved it, after the refused attempt's
    // "analysis (supernodal LLT, refused)" and "factorisation (supernodal LLT, refused)" if any.
    const StageTimes& stageTimes() const override { return times; }
    FairingRoute route() const { return lastRoute; }
    // The supernodal route's estimate of its numeric factorisation's memory, in bytes (0 before).
    std::size_t factorisationBytes() const { return lastFactorisationBytes; }
    // The supernodal factor's non-zeros (0 before), and whether the edge-graph dissection ordered it.
    double factorNonZeros() const { return lastFactorNonZeros; }
    bool orderedByDissection() const { return lastOrderedByDissection; }
    // The ordering of the supernodal route actually handed to CHOLMOD (empty when CHOLMOD chose).
    const std::vector<int>& unknownOrdering() const { return lastOrdering; }

    // Where the edge-graph dissection makes the whole request faster or smaller than CHOLMOD's own
    // ordering (bench/README.md, "The edge-graph dissection, rebuilt").
    static bool dissectionPays(std::size_t unknowns, std::int32_t order);

    // The system of the last apply, for inspection.
    std::size_t freeCount = 0;
    std::vector<Eigen::VectorXd> rhs;
    std::vector<Triplet> triplets;
    std::vector<std::size_t> freeVertices;
    std::vector<std::size_t> columnOfVertex;
    // The lower triangle of the assembled system, row j stored as column j (so as the upper triangle
    // of the same symmetric matrix); entries above the diagonal take no part and are not kept.
    SparseMatrix matrix;

    // Rows are expanded in parallel unless this is cleared (the result is the same to the bit).
    bool parallelRows = true;
    // CHOLMOD's supernodal Cholesky first, Eigen's simplicial factorisation where it refuses the
    // system; cleared, only the simplicial one (LDLT, or LLT with useCholeskyLlt) runs.
    bool useSupernodal = true;
    FairingOrdering ordering = FairingOrdering::ByRule;
    // Set, the dissection runs on a thread of its own beside the row assembly. Off by default: METIS's
    // vertex separator aborts the process when an allocation fails, and the probe that guards it
    // only holds while nothing else allocates at the same time.
    bool dissectBesideAssembly = false;
    // The memory the factorisation may take; a seam for tests, the machine's figure by default.
    std::function<std::size_t()> availableMemory = availableMemoryBytes;

private:
    template <class Sink, class Lookup>
    void expand(Sink& sink, Lookup& lookup, const StencilNode& node, std::int32_t order, double factor,
                const LaplaceTerm& term, std::size_t previous) const;
    bool collectStencils();
    // Expands every row into `matrix` (lower triangle, entries summed in expansion order) and `rhs`.
    void assembleRows();
    // Factorises the assembled system and solves the three coordinates; throws on failure.
    std::vector<Eigen::VectorXd> solve();
    // CHOLMOD's route; false when it refuses the matrix as not positive definite.
    bool solveSupernodal(std::vector<Eigen::VectorXd>& solution);
    void writeSolution(const std::vector<Eigen::VectorXd>& solution);
    std::int32_t largestOrder() const;
    // The supernodal route proper; solveSupernodal turns a failed allocation into its message.
    // size: the system's figures for the messages; step: the step under way.
    bool factoriseSupernodal(std::vector<Eigen::VectorXd>& solution, const std::string& size, const char*& step);

    std::vector<LaplaceTerm> terms;
    SubdivisionMesh* mesh = nullptr;
    LaplaceStencilProvider stencils;
    IndexedMesh& meshData;
    FaceAdjacency* adjacency = nullptr;
    const std::unordered_set<std::size_t>* fixedVertices = nullptr;

    std::vector<const LaplaceStencil*> stencilOfVertex;  // during assembly only
    StageTimes times;
    FairingRoute lastRoute = FairingRoute::None;
    std::size_t lastFactorisationBytes = 0;
    double lastFactorNonZeros = 0;
    bool lastOrderedByDissection = false;
    std::vector<int> lastOrdering;
    std::future<EdgeGraphDissection> dissection;  // started before the assembly, taken by the analysis
    FreeCoreMeter coreMeter;  // from the start of apply: the cores free while the system is built
};
