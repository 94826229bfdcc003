// Fairing at scale: whole "Laplacian k" requests at N = 8 through the pipeline, with the solver's
// own steps and, on the same matrix, a plain CHOLMOD supernodal factorisation and solves as the
// yardstick, and the serial row expansion for comparison with the parallel one.
//
// Counters (seconds unless named otherwise): assembly, analysis, factorisation, solves (of the route
// that ran), the yardstick's analysis + factorisation + solves, solver_ratio = ours / yardstick,
// assembly_to_solve = assembly / (analysis + factorisation + solves), again_parallel_assembly and
// again_serial_assembly (a repeated apply, stencils already made), largest_other_share, unknowns,
// nonzeros (lower triangle), factor_nonzeros (CHOLMOD's count for the factor),
// factorisation_estimate_mb (the solver's estimate of its numeric factorisation's memory), process_peak_rss_mb
// (of the whole benchmark process so far), route (2 = supernodal, 0/1 = simplicial LDLT/LLT).

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/laplace_subdivision.h"
#include "subdivision/options.h"
#include "subdivision/pipeline.h"
#include "tests/support/shapes.h"

#include <Eigen/CholmodSupport>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Measurements {
    StageTimes steps;
    FairingRoute route = FairingRoute::None;
    double yardstick = 0;
    double parallelAssembly = 0;
    double serialAssembly = 0;
    double unknowns = 0;
    double nonZeros = 0;
    double factorNonZeros = 0;
    double factorisationBytes = 0;
};

// Runs the real solver, then measures the yardstick on its matrix while the mesh is still there.
class MeasuredFairing : public SubdivisonAlgorithm {
public:
    MeasuredFairing(SubdivisionMesh& mesh, std::int32_t order, std::int32_t n, Measurements& out, bool serialToo)
        : solver(mesh, {{order, 1.0}}, n), out(out), serialToo(serialToo)
    {
    }

    void apply(const std::unordered_set<std::size_t>& fixed, std::int32_t n) override
    {
        solver.apply(fixed, n);
        out.steps = solver.stageTimes();
        out.route = solver.route();
        out.unknowns = double(solver.freeCount);
        out.nonZeros = double(solver.matrix.nonZeros());
        out.factorisationBytes = double(solver.factorisationBytes());

        const auto start = std::chrono::steady_clock::now();
        Eigen::CholmodSupernodalLLT<LaplaceSubdivision::SparseMatrix, Eigen::Upper> reference;
        reference.cholmod().print = 0;
        reference.compute(solver.matrix);
        for (const Eigen::VectorXd& b : solver.rhs)
            benchmark::DoNotOptimize(Eigen::VectorXd(reference.solve(b)));
        out.yardstick = secondsSince(start);
        out.factorNonZeros = double(reference.cholmod().lnz);

        if (serialToo) {
            // Later applies reuse the stencils and rebuild the same system: once with the rows in
            // parallel, once serially, so that both are timed without the stencils' first build.
            out.parallelAssembly = reassemble(fixed, n, true);
            out.serialAssembly = reassemble(fixed, n, false);
        }
    }

    double reassemble(const std::unordered_set<std::size_t>& fixed, std::int32_t n, bool parallel)
    {
        solver.parallelRows = parallel;
        solver.apply(fixed, n);
        for (const StageTime& t : solver.stageTimes())
            if (t.name == "assembly")
                return t.seconds;
        return 0;
    }

private:
    LaplaceSubdivision solver;
    Measurements& out;
    bool serialToo;
};

class MeasuredFactory : public SubdivisonAlgorithmFactory {
public:
    MeasuredFactory(std::int32_t order, Measurements& out, bool serialToo) : order(order), out(out), serialToo(serialToo) {}
    std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh& mesh, std::int32_t n) override
    {
        return std::make_unique<MeasuredFairing>(mesh, order, n, out, serialToo);
    }

private:
    std::int32_t order;
    Measurements& out;
    bool serialToo;
};

const IndexedMesh* sharedTorus()
{
    static const IndexedMesh mesh = [] {
        MeshModel model;
        const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "../../shared/meshes/torus.STL";
        if (!std::filesystem::exists(path) || !import_mesh(path.string(), model))
            return IndexedMesh();
        return IndexedMesh(model);
    }();
    return mesh.faces.empty() ? nullptr : &mesh;
}

// 2 x 200 x 160 = 64,000 faces: at N = 8 about two million unknowns.
const IndexedMesh* bigTorus()
{
    static const IndexedMesh mesh = shapes::torus(200, 160);
    return &mesh;
}

// 2 x 100 x 50 = 10,000 faces.
const IndexedMesh* tenThousandFaces()
{
    static const IndexedMesh mesh = shapes::torus(100, 50);
    return &mesh;
}

void runFairing(benchmark::State& state, const IndexedMesh* input, bool serialToo)
{
    if (!input) {
        state.SkipWithError("mesh not found");
        return;
    }
    const std::int32_t order = std::int32_t(state.range(0));
    SubdivisionOptions& options = SubdivisionOptions::instance();
    const SubdivisionOptions saved = options;
    options.subdivisionType = std::int32_t(SubdivisionType::Laplacian1) + order - 1;
    options.edgeSubdivisionCount = 8;
    Measurements m;
    for (auto _ : state) {
        m = Measurements();
        SubdivisionPipeline pipeline(*input, std::make_unique<MeasuredFactory>(order, m, serialToo));
        pipeline.run();
        // The request's total: its stages with the solver's own steps in place of "smoothing", which
        // here also holds the yardstick and the repeated applies.
        double total = 0, largestOther = 0;
        for (const StageTime& t : pipeline.stageTimes())
            if (t.name.rfind("smoothing", 0) != 0) {
                state.counters["stage " + t.name] = t.seconds;
                total += t.seconds;
                largestOther = std::max(largestOther, t.seconds);
            }
        for (const StageTime& t : m.steps) {
            total += t.seconds;
            if (t.name.rfind("factorisation", 0) != 0)
                largestOther = std::max(largestOther, t.seconds);
        }
        state.counters["request_total"] = total;
        state.counters["largest_other_share"] = largestOther / total;
    }
    options = saved;
    double solve = 0;
    for (const StageTime& t : m.steps) {
        const std::string key = t.name.substr(0, t.name.find(' '));
        state.counters[key] += t.seconds;
        if (key != "assembly")
            solve += t.seconds;
    }
    state.counters["yardstick"] = m.yardstick;
    state.counters["solver_ratio"] = solve / m.yardstick;
    state.counters["assembly_to_solve"] = state.counters["assembly"] / solve;
    if (serialToo) {
        state.counters["again_parallel_assembly"] = m.parallelAssembly;
        state.counters["again_serial_assembly"] = m.serialAssembly;
    }
    state.counters["unknowns"] = m.unknowns;
    state.counters["nonzeros"] = m.nonZeros;
    state.counters["factor_nonzeros"] = m.factorNonZeros;
    state.counters["factorisation_estimate_mb"] = m.factorisationBytes / 1e6;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["process_peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["route"] = double(int(m.route) - 1);
}

void BM_FairTorusStl(benchmark::State& state) { runFairing(state, sharedTorus(), true); }
void BM_FairBigTorus(benchmark::State& state) { runFairing(state, bigTorus(), false); }

void BM_FairTenThousandFaces(benchmark::State& state) { runFairing(state, tenThousandFaces(), false); }

BENCHMARK(BM_FairTenThousandFaces)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FairTorusStl)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FairBigTorus)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
