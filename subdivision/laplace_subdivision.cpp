#include "subdivision/laplace_subdivision.h"

#include "subdivision/options.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

using SparseMatrix = LaplaceSubdivision::SparseMatrix;

constexpr std::size_t notFree = std::numeric_limits<std::size_t>::max();

[[noreturn]] void fail(const std::string& cause)
{
    throw std::runtime_error("The fairing system could not be solved: " + cause);
}

// Only the entries on and below the diagonal take part in the factorisation.
void requireFiniteLowerTriangle(const SparseMatrix& a)
{
    for (int col = 0; col < a.outerSize(); ++col)
        for (SparseMatrix::InnerIterator it(a, col); it; ++it)
            if (it.row() >= col && !std::isfinite(it.value()))
                fail("the matrix has an entry that is not a finite number (row " + std::to_string(it.row()) +
                     ", column " + std::to_string(col) + "); the refined mesh may have degenerate triangles.");
}

void requireFinite(const std::vector<Eigen::VectorXd>& vectors, const char* what)
{
    for (std::size_t c = 0; c < vectors.size(); ++c)
        if (!vectors[c].allFinite())
            fail(std::string(what) + " of coordinate " + "xyz"[c] + " has a value that is not a finite number.");
}

const char* describe(Eigen::ComputationInfo info)
{
    switch (info) {
    case Eigen::NumericalIssue:
        return "the matrix is not positive definite (a zero or negative pivot).";
    case Eigen::NoConvergence:
        return "the factorisation did not converge.";
    case Eigen::InvalidInput:
        return "the matrix was refused as invalid input.";
    default:
        return "the factorisation failed.";
    }
}

// One symbolic analysis, one numeric factorisation, then one solve per coordinate.
template <class Solver>
std::vector<Eigen::VectorXd> factoriseAndSolve(const SparseMatrix& a, const std::vector<Eigen::VectorXd>& rhs,
                                               StageTimes& times)
{
    Solver solver;
    {
        StageTimer timer(times, "analysis");
        solver.analyzePattern(a);
    }
    {
        StageTimer timer(times, "factorisation");
        solver.factorize(a);
    }
    if (solver.info() != Eigen::Success)
        fail(describe(solver.info()));
    std::vector<Eigen::VectorXd> solution;
    StageTimer timer(times, "solves");
    for (const Eigen::VectorXd& b : rhs) {
        solution.push_back(solver.solve(b));
        if (solver.info() != Eigen::Success)
            fail(describe(solver.info()));
    }
    return solution;
}

}  // namespace

const char* fairingRouteName(FairingRoute route)
{
    switch (route) {
    case FairingRoute::SimplicialLdlt:
        return "simplicial LDLT";
    case FairingRoute::SimplicialLlt:
        return "simplicial LLT";
    case FairingRoute::SupernodalLlt:
        return "supernodal LLT";
    default:
        return "none";
    }
}

LaplaceSubdivisionFactory::LaplaceSubdivisionFactory(std::vector<LaplaceTerm> terms) : terms(std::move(terms)) {}

std::unique_ptr<SubdivisonAlgorithm> LaplaceSubdivisionFactory::create(SubdivisionMesh& mesh,
                                                                       std::int32_t edgeSubdivisionCount)
{
    return std::make_unique<LaplaceSubdivision>(mesh, terms, edgeSubdivisionCount);
}

LaplaceSubdivision::LaplaceSubdivision(SubdivisionMesh& mesh, std::vector<LaplaceTerm> terms,
                                       std::int32_t edgeSubdivisionCount)
    : terms(std::move(terms)),
      mesh(&mesh),
      stencils(mesh, edgeSubdivisionCount),
      meshData(mesh.meshData()),
      adjacency(&mesh.adjacency())
{
}

bool LaplaceSubdivision::isFixed(std::size_t v) const { return columnOfVertex.at(v) == notFree; }

void LaplaceSubdivision::apply(const std::unordered_set<std::size_t>& fixed, std::int32_t)
{
    times.clear();
    lastRoute = FairingRoute::None;
    {
        StageTimer timer(times, "assembly");
        mesh->swapVertexBuffers();
        try {
            stencils.prepare();
        } catch (...) {
            mesh->swapVertexBuffers();
            throw;
        }
        mesh->swapVertexBuffers();

        fixedVertices = &fixed;
        triplets.clear();
        freeVertices.clear();
        columnOfVertex.clear();
        rhs.clear();

        const std::size_t vertexCount = meshData.vertices.size();
        for (std::size_t i = 0; i < vertexCount; ++i)
            if (!fixed.count(i))
                freeVertices.push_back(i);
        columnOfVertex.assign(vertexCount, notFree);
        for (std::size_t j = 0; j < freeVertices.size(); ++j)
            columnOfVertex[freeVertices[j]] = j;
        freeCount = freeVertices.size();
        rhs.assign(3, Eigen::VectorXd::Zero(Eigen::Index(freeCount)));
        if (freeCount == 0)
            return;

        for (const LaplaceTerm& term : terms)
            for (std::size_t j = 0; j < freeCount; ++j)
                expandStencil(j, StencilNode::vertex(freeVertices[j]), term.order, 1.0, term, 0);
        assemble();
    }
    writeSolution(solve());
}

void LaplaceSubdivision::expandStencil(std::size_t row, const StencilNode& node, std::int32_t order, double factor,
                                       const LaplaceTerm& term, std::size_t previous)
{
    const double s = term.signedWeight();
    if (!node.isVertex()) {
        const Vec3f& p = node.point();
        for (int c = 0; c < 3; ++c)
            rhs[std::size_t(c)][Eigen::Index(row)] -= double(p[c]) * factor * s;
        return;
    }
    const std::size_t v = node.vertexIndex();
    if (order == 0) {
        if (isFixed(v)) {
            const Vec3f& p = meshData.vertices.at(v);
            for (int c = 0; c < 3; ++c)
                rhs[std::size_t(c)][Eigen::Index(row)] -= double(p[c]) * factor * s;
        } else {
            triplets.push_back({std::int32_t(row), std::int32_t(columnOfVertex[v]), s * factor});
        }
        return;
    }
    const LaplaceStencil& st = stencils.stencil(v, previous);
    const double f = order == term.order ? 1.0 : st.scale;
    double sum = 0;
    for (const StencilEntry& e : st.entries) {
        expandStencil(row, e.node, order - 1, e.weight * f * factor, term, v);
        sum += e.weight;
    }
    expandStencil(row, StencilNode::vertex(v), order - 1, -f * sum * factor, term, v);
}

void LaplaceSubdivision::assemble()
{
    matrix.resize(Eigen::Index(freeCount), Eigen::Index(freeCount));
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(triplets.size());
    for (const Triplet& t : triplets)
        entries.emplace_back(t.row, t.column, t.value);
    matrix.setFromTriplets(entries.begin(), entries.end());
    requireFiniteLowerTriangle(matrix);
    requireFinite(rhs, "the right-hand side");
}

std::vector<Eigen::VectorXd> LaplaceSubdivision::solve()
{
    const SparseMatrix& a = matrix;
    std::vector<Eigen::VectorXd> solution;
    if (SubdivisionOptions::instance().useCholeskyLlt) {
        lastRoute = FairingRoute::SimplicialLlt;
        solution = factoriseAndSolve<Eigen::SimplicialLLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>>(
            a, rhs, times);
    } else {
        lastRoute = FairingRoute::SimplicialLdlt;
        solution = factoriseAndSolve<Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>>(
            a, rhs, times);
    }
    requireFinite(solution, "the solution");
    return solution;
}

void LaplaceSubdivision::writeSolution(const std::vector<Eigen::VectorXd>& solution)
{
    // Values in range of double but not of float would become infinite positions.
    for (const Eigen::VectorXd& u : solution)
        for (Eigen::Index j = 0; j < u.size(); ++j)
            if (!std::isfinite(float(u[j])))
                fail("the solution has a value outside the range of single precision.");
    for (std::size_t j = 0; j < freeCount; ++j)
        meshData.vertices[freeVertices[j]] = Vec3f(float(solution[0][Eigen::Index(j)]),
                                                   float(solution[1][Eigen::Index(j)]),
                                                   float(solution[2][Eigen::Index(j)]));
}
