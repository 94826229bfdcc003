#include "subdivision/laplace_subdivision.h"

#include "subdivision/options.h"
#include "subdivision/supernodal_cholesky.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

using SparseMatrix = LaplaceSubdivision::SparseMatrix;

// Marks a fixed vertex in columnOfVertex. A real column is below freeCount, so it cannot collide
// with this value.
constexpr std::size_t notFree = std::numeric_limits<std::size_t>::max();

// The supernodal factorisation gains little from more BLAS threads than this.
constexpr int blasThreadCap = 4;

// Rows per task of the parallel expansion; the chunks are concatenated in order.
constexpr std::size_t rowsPerChunk = 512;

[[noreturn]] void fail(const std::string& cause)
{
    throw std::runtime_error("The fairing system could not be solved: " + cause);
}

// Looks at the stored entries only. The matrix holds row j as column j, which is why the message
// prints the outer index as the row and the inner index as the column.
void requireFiniteMatrix(const SparseMatrix& a)
{
    for (int col = 0; col < a.outerSize(); ++col)
        for (SparseMatrix::InnerIterator it(a, col); it; ++it)
            if (!std::isfinite(it.value()))
                fail("the matrix has an entry that is not a finite number (row " + std::to_string(col) +
                     ", column " + std::to_string(it.row()) + "); the refined mesh may have degenerate triangles.");
}

void requireFinite(const std::vector<Eigen::VectorXd>& vectors, const char* what)
{
    // c also picks the letter from "xyz", so the list may hold at most three vectors, in the order
    // x, y, z.
    for (std::size_t c = 0; c < vectors.size(); ++c)
        if (!vectors[c].allFinite())
            fail(std::string(what) + " of coordinate " + "xyz"[c] + " has a value that is not a finite number.");
}

const char* describe(Eigen::ComputationInfo info, bool withoutSquareRoots = false)
{
    // LDLT keeps a diagonal factor that may be negative, so only a zero pivot stops it. LLT takes
    // square roots of the pivots and already stops at a negative one, hence the two wordings.
    switch (info) {
    case Eigen::NumericalIssue:
        return withoutSquareRoots ? "the matrix is singular (a zero pivot)."
                                  : "the matrix is not positive definite (a zero or negative pivot).";
    case Eigen::NoConvergence:
        return "the factorisation did not converge.";
    case Eigen::InvalidInput:
        return "the matrix was refused as invalid input.";
    default:
        return "the factorisation failed.";
    }
}

// One symbolic analysis, one numeric factorisation, then one solve per coordinate; the steps are
// timed under names that carry the route. Answers false when the factorisation fails; throws when
// a solve does.
template <class Solver>
bool factoriseAndSolve(Solver& solver, const SparseMatrix& a, const std::vector<Eigen::VectorXd>& rhs,
                       std::vector<Eigen::VectorXd>& solution, StageTimes& times, const std::string& route)
{
    {
        // The inner block ends the timer's life with this step, so the check that follows and the
        // next step are not counted in it.
        StageTimer timer(times, "analysis (" + route + ")");
        solver.analyzePattern(a);
    }
    if (solver.info() != Eigen::Success)
        return false;
    {
        StageTimer timer(times, "factorisation (" + route + ")");
        solver.factorize(a);
    }
    if (solver.info() != Eigen::Success)
        return false;
    StageTimer timer(times, "solves (" + route + ")");
    // Starts from an empty list so that solution[c] ends up belonging to rhs[c].
    solution.clear();
    for (const Eigen::VectorXd& b : rhs) {
        solution.push_back(solver.solve(b));
        if (solver.info() != Eigen::Success)
            fail(describe(solver.info()));
    }
    return true;
}

// The matrix entries of one row, summed per column in the order they arrive (the order in which
// assembling the row's triplets would sum them), looked up through a small open-addressing table.
class RowAccumulator {
public:
    void add(std::int32_t column, double value)
    {
        // Keeps the table at most half full, so the probing below always meets an empty slot and
        // ends. With 64 slots, a call made when 32 entries exist gives 2 * 33 = 66 > 64 and grows
        // first. The very first call finds no slots and allocates them here.
        if (2 * (entries.size() + 1) > slots.size())
            grow();
        const std::size_t mask = slots.size() - 1;
        // Linear probing: a slot holds an index into entries, or -1 when empty. A collision moves
        // on to the next slot and wraps round through the mask.
        for (std::size_t s = hash(column) & mask;; s = (s + 1) & mask) {
            const std::int32_t e = slots[s];
            if (e < 0) {
                slots[s] = std::int32_t(entries.size());
                entries.push_back({column, value});
                return;
            }
            if (entries[std::size_t(e)].first == column) {
                // Floating-point addition depends on order, so a repeated column is added at once
                // instead of being gathered and reordered. This keeps the sum identical to that of
                // the triplet form.
                entries[std::size_t(e)].second += value;
                return;
            }
        }
    }

    // Appends the entries at columns up to `last`, sorted by column, and empties the row.
    void takeLowerInto(std::int32_t last, std::vector<std::int32_t>& columns, std::vector<double>& values)
    {
        // Sorting moves the entries, so the indices in slots are stale from here on; both
        // containers are reset below before the next add. Columns are unique within the row, which
        // makes the sorted order unambiguous.
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        // Larger columns are dropped, not kept for later: with last = 5, a row holding columns 2,
        // 5 and 9 yields 2 and 5.
        for (const auto& [column, value] : entries)
            if (column <= last) {
                columns.push_back(column);
                values.push_back(value);
            }
        // Clearing keeps the allocated storage, so the next row reuses it and the table does not
        // have to grow again.
        entries.clear();
        std::fill(slots.begin(), slots.end(), -1);
    }

private:
    // The product is taken in unsigned 32-bit arithmetic, where overflow wraps by definition;
    // signed arithmetic would make it undefined.
    static std::size_t hash(std::int32_t column) { return std::size_t(std::uint32_t(column) * 2654435761u); }

    void grow()
    {
        // Sizes run 64, 128, 256 and so on. They must stay powers of two, because size - 1 is used
        // as a bit mask in place of a remainder.
        slots.assign(std::max<std::size_t>(64, 2 * slots.size()), -1);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::size_t s = hash(entries[i].first) & mask;
            // No column comparison is needed while reinserting: entries holds each column once, so
            // the first empty slot is the right one.
            while (slots[s] >= 0)
                s = (s + 1) & mask;
            slots[s] = std::int32_t(i);
        }
    }

    std::vector<std::pair<std::int32_t, double>> entries;
    std::vector<std::int32_t> slots;
};

// The lower triangle of a stretch of rows: row r's entries are columns[rowStart[r]..rowStart[r+1]).
struct RowChunk {
    // One past the last entry of each row, counted from the start of this chunk's own arrays; the
    // chunk's first row starts at 0. assembleRows adds the chunk's offset when it joins them.
    std::vector<std::size_t> rowEnds;
    std::vector<std::int32_t> columns;
    std::vector<double> values;
};

}  // namespace

// These names also go into the stage-time labels, so changing one changes the labels that
// stageTimes reports.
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
    // The terms are copied into the new algorithm, so the factory keeps its own list and can
    // create more.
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

// The recursion of the expansion, shared by the triplet form (expandStencil) and the row form of
// the assembly. Sink: entry(column, value) for a free vertex, fixedValue(position, coefficient) for
// a fixed vertex or point (the right-hand side takes position * -coefficient). Lookup(v, previous)
// answers the stencil.
template <class Sink, class Lookup>
void LaplaceSubdivision::expand(Sink& sink, Lookup& lookup, const StencilNode& node, std::int32_t order,
                                double factor, const LaplaceTerm& term, std::size_t previous) const
{
    const double s = term.signedWeight();
    // A point that is not a vertex has no stencil, so the recursion ends here whatever order
    // remains, and its whole coefficient goes to the right-hand side.
    if (!node.isVertex()) {
        sink.fixedValue(node.point(), factor * s);
        return;
    }
    const std::size_t v = node.vertexIndex();
    if (order == 0) {
        const std::size_t column = columnOfVertex.at(v);
        if (column == notFree)
            sink.fixedValue(meshData.vertices.at(v), factor * s);
        else
            sink.entry(std::int32_t(column), s * factor);
        return;
    }
    // st is still being read while the calls below make further lookups, so a lookup must answer a
    // reference that later lookups leave valid.
    const LaplaceStencil& st = lookup(v, previous);
    // The outermost level, where order still equals the term's order, is left unscaled; each
    // deeper application of the Laplacian is multiplied by the scale of its own stencil.
    const double f = order == term.order ? 1.0 : st.scale;
    double sum = 0;
    for (const StencilEntry& e : st.entries) {
        expand(sink, lookup, e.node, order - 1, e.weight * f * factor, term, v);
        sum += e.weight;
    }
    // The centre takes minus the sum of the weights, so a stencil applied to equal values gives
    // zero. Example: order 1, weight 1, a free centre, a free neighbour of weight 1 and a fixed
    // one at P of weight 2. The signed weight is -1, so the row gets 3 on the centre and -1 on the
    // free neighbour, and the right-hand side gains 2P.
    expand(sink, lookup, StencilNode::vertex(v), order - 1, -f * sum * factor, term, v);
}

namespace {

// rhs_c[row] -= P_c x coefficient, P widened to double.
void subtractFixed(std::vector<Eigen::VectorXd>& rhs, std::size_t row, const Vec3f& p, double coefficient)
{
    for (int c = 0; c < 3; ++c)
        rhs[std::size_t(c)][Eigen::Index(row)] -= double(p[c]) * coefficient;
}

}  // namespace

// Relies on the numbering and the right-hand sides set up by apply, so row must be below
// freeCount. Fixed values are subtracted from rhs on every call: expanding a row that apply has
// already assembled counts them twice. The matrix is not touched.
void LaplaceSubdivision::expandStencil(std::size_t row, const StencilNode& node, std::int32_t order, double factor,
                                       const LaplaceTerm& term, std::size_t previous)
{
    struct TripletSink {
        LaplaceSubdivision& self;
        std::size_t row;
        void entry(std::int32_t column, double value) { self.triplets.push_back({std::int32_t(row), column, value}); }
        void fixedValue(const Vec3f& p, double coefficient) { subtractFixed(self.rhs, row, p, coefficient); }
    };
    TripletSink sink{*this, row};
    auto lookup = [this](std::size_t v, std::size_t p) -> const LaplaceStencil& { return stencils.stencil(v, p); };
    expand(sink, lookup, node, order, factor, term, previous);
}

void LaplaceSubdivision::apply(const std::unordered_set<std::size_t>& fixed, std::int32_t)
{
    times.clear();
    lastRoute = FairingRoute::None;
    lastFactorisationBytes = 0;
    coreMeter = FreeCoreMeter();
    for (const LaplaceTerm& term : terms)
        if (term.order < 0)
            fail("a term has the negative order " + std::to_string(term.order) + ".");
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
        matrix.resize(0, 0);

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

        // The dissection needs only the faces and the term orders, so it can run beside the
        // assembly; it is serial in itself, and its result does not depend on the timing.
        const std::int32_t order = largestOrder();
        const bool dissect = useSupernodal && order >= 1 &&
                             (ordering == FairingOrdering::EdgeGraphDissection ||
                              (ordering == FairingOrdering::ByRule && dissectionPays(freeCount, order)));
        if (dissect) {
            const auto run = [&faces = meshData.faces, vertexCount, order] {
                return dissectEdgeGraph(EdgeGraph::ofFaces(faces, vertexCount), order);
            };
            try {
                dissection = std::async(dissectBesideAssembly ? std::launch::async : std::launch::deferred, run);
            } catch (const std::system_error&) {
                dissection = std::async(std::launch::deferred, run);  // no thread to be had: after the assembly
            }
        }
        try {
            assembleRows();
            requireFiniteMatrix(matrix);
            requireFinite(rhs, "the right-hand side");
        } catch (...) {
            if (dissection.valid())
                dissection.wait();
            dissection = {};
            throw;
        }
    }
    writeSolution(solve());
}

std::int32_t LaplaceSubdivision::largestOrder() const
{
    std::int32_t order = 0;
    for (const LaplaceTerm& term : terms)
        order = std::max(order, term.order);
    return order;
}

bool LaplaceSubdivision::dissectionPays(std::size_t unknowns, std::int32_t order)
{
    return order >= 2 && unknowns >= 60000;
}

// Asks the provider for every stencil in exactly the order the serial expansion would (a feature
// vertex keeps the stencil of its first request) and keeps one pointer per vertex, so that the rows
// can then be expanded in any order and in parallel. Answers false when a sharp-fan stencil was
// met: those are made anew for every request, and the rows must then ask the provider one by one.
bool LaplaceSubdivision::collectStencils()
{
    stencilOfVertex.assign(meshData.vertices.size(), nullptr);
    bool perRequest = false;
    // A generic lambda cannot name itself, so it receives itself as self. It walks the same
    // neighbours-then-centre recursion as expand, but only fetches stencils.
    const auto visit = [&](const auto& self, std::size_t v, std::int32_t order, std::size_t previous) -> void {
        const LaplaceStencil* st = stencilOfVertex.at(v);
        if (!st) {
            // The provider's counter is compared before and after the request: a change means this
            // stencil was made for this request alone. Its address is then not stored, and the
            // whole walk is abandoned.
            const std::size_t before = stencils.sharpFanStencilCount();
            st = &stencils.stencil(v, previous);
            if (stencils.sharpFanStencilCount() != before) {
                perRequest = true;
                return;
            }
            stencilOfVertex[v] = st;
        }
        // The next level down is order 0, where expand reads a column or a position and needs no
        // stencil.
        if (order == 1)
            return;
        for (const StencilEntry& e : st->entries) {
            if (e.node.isVertex())
                self(self, e.node.vertexIndex(), order - 1, v);
            if (perRequest)
                return;
        }
        self(self, v, order - 1, v);
    };
    for (const LaplaceTerm& term : terms) {
        // Order 0 contributes the vertex itself and never looks up a stencil.
        if (term.order <= 0)
            continue;
        for (std::size_t j = 0; j < freeCount && !perRequest; ++j)
            visit(visit, freeVertices[j], term.order, 0);
    }
    return !perRequest;
}

void LaplaceSubdivision::assembleRows()
{
    // Must come before the parallel loop: it fills the table on one thread, after which the tasks
    // only read it.
    const bool tableComplete = collectStencils();
    // Rounds up so that a partial last chunk is counted: 1000 free vertices give (1000 + 511) /
    // 512 = 2 chunks, rows 0 to 511 and 512 to 999.
    const std::size_t chunkCount = (freeCount + rowsPerChunk - 1) / rowsPerChunk;
    std::vector<RowChunk> chunks(chunkCount);

    // Writes to rhs at its own row index only. Since each row belongs to one chunk, and each chunk
    // fills its own RowChunk, the parallel tasks need no locks.
    struct RowSink {
        RowAccumulator& row;
        std::vector<Eigen::VectorXd>& rhs;
        std::size_t index;
        void entry(std::int32_t column, double value) { row.add(column, value); }
        void fixedValue(const Vec3f& p, double coefficient) { subtractFixed(rhs, index, p, coefficient); }
    };
    const auto expandChunk = [&](std::size_t chunk, RowAccumulator& accumulator, auto& lookup) {
        RowChunk& out = chunks[chunk];
        const std::size_t first = chunk * rowsPerChunk;
        const std::size_t last = std::min(freeCount, first + rowsPerChunk);
        for (std::size_t j = first; j < last; ++j) {
            RowSink sink{accumulator, rhs, j};
            for (const LaplaceTerm& term : terms)
                expand(sink, lookup, StencilNode::vertex(freeVertices[j]), term.order, 1.0, term, 0);
            // Passing j as the last column keeps the diagonal and what lies left of it. The call
            // also empties the accumulator, which the next row depends on.
            accumulator.takeLowerInto(std::int32_t(j), out.columns, out.values);
            out.rowEnds.push_back(out.columns.size());
        }
    };

    if (tableComplete && parallelRows) {
        auto lookup = [this](std::size_t v, std::size_t) -> const LaplaceStencil& { return *stencilOfVertex[v]; };
        // One accumulator per thread, reused from chunk to chunk. It carries only storage across,
        // never values, so the split into tasks cannot affect the result.
        tbb::enumerable_thread_specific<RowAccumulator> accumulators;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunkCount), [&](const tbb::blocked_range<std::size_t>& r) {
            RowAccumulator& accumulator = accumulators.local();
            for (std::size_t chunk = r.begin(); chunk != r.end(); ++chunk)
                expandChunk(chunk, accumulator, lookup);
        });
    } else {
        // Without a complete table each request goes to the provider, with the previous vertex it
        // was reached from, and therefore stays on one thread.
        auto lookup = [this](std::size_t v, std::size_t p) -> const LaplaceStencil& { return stencils.stencil(v, p); };
        RowAccumulator accumulator;
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk)
            expandChunk(chunk, accumulator, lookup);
    }
    stencilOfVertex.clear();
    stencilOfVertex.shrink_to_fit();

    // Row j of the lower triangle becomes column j of the stored matrix: the upper triangle of the
    // same symmetric matrix, which is what the factorisations are told to read.
    std::size_t nonZeros = 0;
    for (const RowChunk& c : chunks)
        nonZeros += c.columns.size();
    // Tested before the narrowing to int below, since the matrix type stores its offsets as int.
    if (nonZeros > std::size_t(std::numeric_limits<int>::max()))
        fail("the matrix has too many entries for 32-bit indices.");
    // The compressed arrays are filled directly, without a triplet pass. This needs inner indices
    // ascending within each column, which the sort in takeLowerInto provides, and freeCount + 1
    // outer offsets.
    matrix.resize(Eigen::Index(freeCount), Eigen::Index(freeCount));
    matrix.resizeNonZeros(Eigen::Index(nonZeros));
    int* outer = matrix.outerIndexPtr();
    int* inner = matrix.innerIndexPtr();
    double* values = matrix.valuePtr();
    std::size_t at = 0, row = 0;
    outer[0] = 0;
    for (RowChunk& c : chunks) {
        std::copy(c.columns.begin(), c.columns.end(), inner + at);
        std::copy(c.values.begin(), c.values.end(), values + at);
        // Turns chunk-relative ends into absolute offsets: if the first chunk held 700 entries, an
        // end of 3 in the second becomes 703.
        for (const std::size_t end : c.rowEnds)
            outer[++row] = int(at + end);
        at += c.columns.size();
        // Releases the chunk as soon as it is copied, so the chunks and the matrix are not both
        // held in full to the end.
        c = RowChunk();
    }
}

std::vector<Eigen::VectorXd> LaplaceSubdivision::solve()
{
    const bool llt = SubdivisionOptions::instance().useCholeskyLlt;
    std::vector<Eigen::VectorXd> solution;
    if (useSupernodal) {
        lastRoute = FairingRoute::SupernodalLlt;
        const std::size_t firstStep = times.size();
        if (solveSupernodal(solution)) {
            requireFinite(solution, "the solution");
            return solution;
        }
        // Inserts before the closing parenthesis, so the labels must end in one. Starting at
        // firstStep leaves the assembly time unmarked.
        for (std::size_t i = firstStep; i < times.size(); ++i)
            times[i].name.insert(times[i].name.size() - 1, ", refused");
    }
    // Not positive definite (feature stencils make rows that are not symmetric): the simplicial
    // factorisation of the chosen kind; LDLT also factorises indefinite systems.
    Eigen::ComputationInfo info = Eigen::Success;
    // Replaces the route set for the refused attempt, so route() names the factorisation that was
    // used last.
    lastRoute = llt ? FairingRoute::SimplicialLlt : FairingRoute::SimplicialLdlt;
    const std::string route = fairingRouteName(lastRoute);
    if (llt) {
        // Upper has to match how assembleRows stores the triangle; reading the other one would see
        // little more than the diagonal. The AMD ordering is there to limit fill-in.
        Eigen::SimplicialLLT<SparseMatrix, Eigen::Upper, Eigen::AMDOrdering<int>> simplicial;
        // The status is copied out because the solver goes out of scope before it is examined.
        if (!factoriseAndSolve(simplicial, matrix, rhs, solution, times, route))
            info = simplicial.info();
    } else {
        Eigen::SimplicialLDLT<SparseMatrix, Eigen::Upper, Eigen::AMDOrdering<int>> simplicial;
        if (!factoriseAndSolve(simplicial, matrix, rhs, solution, times, route))
            info = simplicial.info();
    }
    if (info != Eigen::Success)
        fail(describe(info, !llt));
    requireFinite(solution, "the solution");
    return solution;
}

namespace {

[[noreturn]] void ranOutOfMemory(const std::string& step, const std::string& size, std::size_t factorBytes)
{
    std::string message = "The fairing ran out of memory in the " + step + " of its system (" + size + ")";
    if (factorBytes > 0)
        message += ": the factor needed about " + describeBytes(factorBytes);
    throw std::runtime_error(message + ". Try a smaller edge subdivision count.");
}

}  // namespace

// A failed allocation anywhere on this route is said as such: the simplicial route would need more
// memory still. Only a matrix found not positive definite is handed on to it.
bool LaplaceSubdivision::solveSupernodal(std::vector<Eigen::VectorXd>& solution)
{
    const std::string size = std::to_string(freeCount) + " unknowns, " + std::to_string(matrix.nonZeros()) + " matrix entries";
    const char* step = "analysis";
    lastFactorisationBytes = 0;
    try {
        return factoriseSupernodal(solution, size, step);
    } catch (const std::bad_alloc&) {
        dissection = {};
        ranOutOfMemory(step, size, lastFactorisationBytes);
    }
}

bool LaplaceSubdivision::factoriseSupernodal(std::vector<Eigen::VectorXd>& solution, const std::string& size,
                                             const char*& step)
{
    using Status = SupernodalCholesky::Status;
    const std::string route = fairingRouteName(FairingRoute::SupernodalLlt);
    SupernodalCholesky cholesky;
    Status status = Status::Success;
    lastOrdering.clear();
    lastOrderedByDissection = false;
    lastFactorNonZeros = 0;
    {
        StageTimer timer(times, "analysis (" + route + ")");
        if (dissection.valid()) {
            const EdgeGraphDissection parts = dissection.get();
            dissection = {};
            EdgeGraphDissection::Status ordered = parts.status;
            if (ordered == EdgeGraphDissection::Status::Success)
                ordered = orderUnknowns(parts, columnOfVertex, matrix, lastOrdering);
            if (ordered == EdgeGraphDissection::Status::OutOfMemory)
                ranOutOfMemory(step, size, 0);
            if (ordered != EdgeGraphDissection::Status::Success)
                fail("the nested dissection of the mesh could not order the system.");
            lastOrderedByDissection = true;
        }
        status = cholesky.analyse(matrix, lastOrdering);
    }
    if (status == Status::OutOfMemory)
        ranOutOfMemory(step, size, 0);
    if (status != Status::Success)
        fail("the symbolic analysis of the supernodal factorisation failed.");

    lastFactorNonZeros = cholesky.factorNonZeros();
    lastFactorisationBytes = cholesky.numericBytes();
    const std::size_t available = availableMemory ? availableMemory() : std::numeric_limits<std::size_t>::max();
    if (lastFactorisationBytes > available)
        throw std::runtime_error("Not enough memory for the fairing: its factorisation needs about " +
                                 describeBytes(lastFactorisationBytes) + ", and " + describeBytes(available) +
                                 " are available. Try a smaller edge subdivision count.");

    FactorisationThreads threads(blasThreadsFor(coreMeter.coresFree(), cholesky.flops(), blasThreadCap));
    step = "factorisation";
    {
        StageTimer timer(times, "factorisation (" + route + ")");
        status = cholesky.factorise(matrix);
    }
    if (status == Status::OutOfMemory)
        ranOutOfMemory(step, size, lastFactorisationBytes);
    if (status == Status::NotPositiveDefinite)
        return false;
    if (status != Status::Success)
        fail("the supernodal factorisation failed.");

    step = "solves";
    StageTimer timer(times, "solves (" + route + ")");
    solution.assign(rhs.size(), Eigen::VectorXd());
    for (std::size_t c = 0; c < rhs.size(); ++c) {
        status = cholesky.solve(rhs[c], solution[c]);
        if (status == Status::OutOfMemory)
            ranOutOfMemory(step, size, lastFactorisationBytes);
        if (status != Status::Success)
            fail("a solve with the supernodal factor failed.");
    }
    return true;
}

// All values are tested before the first one is written, so a throw leaves the mesh unchanged. For
// example, 1e39 is finite as a double but exceeds the float maximum of about 3.4e38.
void LaplaceSubdivision::writeSolution(const std::vector<Eigen::VectorXd>& solution)
{
    // Values in range of double but not of float would become infinite positions.
    for (const Eigen::VectorXd& u : solution)
        for (Eigen::Index j = 0; j < u.size(); ++j)
            if (!std::isfinite(float(u[j])))
                fail("the solution has a value outside the range of single precision.");
    // Unknown j goes back to the vertex it was numbered from; fixed vertices are not in
    // freeVertices and keep their positions.
    for (std::size_t j = 0; j < freeCount; ++j)
        meshData.vertices[freeVertices[j]] = Vec3f(float(solution[0][Eigen::Index(j)]),
                                                   float(solution[1][Eigen::Index(j)]),
                                                   float(solution[2][Eigen::Index(j)]));
}
