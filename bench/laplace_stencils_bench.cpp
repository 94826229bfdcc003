// The Laplacian stencils on refined shared meshes, on one thread: prepare (the mixed vertex areas
// and the cotangent weights of a freshly refined mesh) and one pass of stencil requests over every
// free vertex, as the fairing's top level makes them, plus one over their neighbours as the second
// level of a Laplacian 2 makes them.

#include "mesh/mesh_io.h"
#include "subdivision/edge_subdivider.h"
#include "subdivision/laplace_stencils.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/surface_extensions.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

const std::filesystem::path meshDir = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "meshes";

struct Refined {
    SubdivisionMesh mesh;
    std::unordered_set<std::size_t> fixed;
    std::vector<std::size_t> freeVertices;
};

// The shared mesh extended along its sharp edges and refined by n, as the pipeline does it; empty
// when the file cannot be read or refined.
std::unique_ptr<Refined> refine(const std::string& file, int n, std::string& error)
{
    MeshModel model;
    if (!import_mesh((meshDir / file).string(), model)) {
        error = "cannot read " + (meshDir / file).string();
        return nullptr;
    }
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    auto r = std::make_unique<Refined>();
    try {
        SubdivisionMesh input{IndexedMesh(model)};
        const std::vector<VertexPair> sharp = detectSharpEdges(input);
        SurfaceExtensionBuilder builder(input, 1.0 / n, sharp, VgsResult{});
        for (std::size_t v = 0; v < model.vertices.size(); ++v)
            r->fixed.insert(v);
        EdgeSubdivider subdivider(builder.build(), r->fixed);
        subdivider.refineFaces(r->mesh);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    for (std::size_t v = 0; v < r->mesh.vertices.size(); ++v)
        if (!r->fixed.contains(v))
            r->freeVertices.push_back(v);
    return r;
}

// One refined mesh per (file, n), kept for the whole run; only its adjacency is built.
Refined* shared(const std::string& file, int n, benchmark::State& state)
{
    static std::map<std::pair<std::string, int>, std::unique_ptr<Refined>> meshes;
    auto& slot = meshes[{file, n}];
    std::string error;
    if (!slot)
        slot = refine(file, n, error);
    if (!slot) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    slot->mesh.adjacency();
    return slot.get();
}

// A provider prepared as the fairing prepares it: its areas and weights read the alternate positions.
std::unique_ptr<LaplaceStencilProvider> preparedProvider(Refined& r, int n)
{
    auto provider = std::make_unique<LaplaceStencilProvider>(r.mesh, n);
    r.mesh.swapVertexBuffers();
    provider->prepare();
    r.mesh.swapVertexBuffers();
    return provider;
}

void setCounters(benchmark::State& state, const Refined& r)
{
    state.counters["faces"] = double(r.mesh.faces.size());
    state.counters["free"] = double(r.freeVertices.size());
}

// prepare on a mesh without vertex areas: each round refines afresh (not timed).
void prepareFresh(benchmark::State& state, const std::string& file)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    const int n = int(state.range(0));
    std::size_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        std::unique_ptr<Refined> r = refine(file, n, error);
        if (!r) {
            state.SkipWithError(error.c_str());
            return;
        }
        r->mesh.adjacency();
        r->mesh.vertexFaces();
        faces = r->mesh.faces.size();
        state.ResumeTiming();
        LaplaceStencilProvider provider(r->mesh, n);
        r->mesh.swapVertexBuffers();
        provider.prepare();
        r->mesh.swapVertexBuffers();
        benchmark::DoNotOptimize(provider.weights().data());
        state.PauseTiming();
        r.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = double(faces);
    state.counters["ns/face"] =
        benchmark::Counter(double(faces) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// prepare on a mesh whose vertex areas exist already: the cotangent weights alone.
void weightsOnly(benchmark::State& state, const std::string& file)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    const int n = int(state.range(0));
    Refined* r = shared(file, n, state);
    if (!r)
        return;
    r->mesh.swapVertexBuffers();
    r->mesh.vertexAreas();
    r->mesh.swapVertexBuffers();
    LaplaceStencilProvider provider(r->mesh, n);
    for (auto _ : state) {
        r->mesh.swapVertexBuffers();
        provider.prepare();
        r->mesh.swapVertexBuffers();
        benchmark::DoNotOptimize(provider.weights().data());
    }
    setCounters(state, *r);
}

// Every free vertex's stencil once, on a provider prepared beforehand (not timed).
void firstLevelPass(benchmark::State& state, const std::string& file)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    const int n = int(state.range(0));
    Refined* r = shared(file, n, state);
    if (!r)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = preparedProvider(*r, n);
        state.ResumeTiming();
        double sum = 0;
        for (const std::size_t v : r->freeVertices)
            sum += provider->stencil(v, 0).scale;
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        provider.reset();
        state.ResumeTiming();
    }
    setCounters(state, *r);
    state.counters["ns/stencil"] = benchmark::Counter(double(r->freeVertices.size()) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// Every free vertex's stencil and then each vertex neighbour's stencil asked from it: the requests of
// one row of a Laplacian 2, the coarse vertices' feature stencils included.
void secondLevelPass(benchmark::State& state, const std::string& file)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    const int n = int(state.range(0));
    Refined* r = shared(file, n, state);
    if (!r)
        return;
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = preparedProvider(*r, n);
        state.ResumeTiming();
        double sum = 0;
        requests = 0;
        for (const std::size_t v : r->freeVertices) {
            const LaplaceStencil& st = provider->stencil(v, 0);
            ++requests;
            for (const StencilEntry& e : st.entries)
                if (e.node.isVertex()) {
                    sum += provider->stencil(e.node.vertexIndex(), v).scale;
                    ++requests;
                }
        }
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        provider.reset();
        state.ResumeTiming();
    }
    setCounters(state, *r);
    state.counters["requests"] = double(requests);
}

void BM_PrepareFeaturetype(benchmark::State& state) { prepareFresh(state, "featuretype.STL"); }
BENCHMARK(BM_PrepareFeaturetype)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrepareTorus(benchmark::State& state) { prepareFresh(state, "torus.STL"); }
BENCHMARK(BM_PrepareTorus)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WeightsFeaturetype(benchmark::State& state) { weightsOnly(state, "featuretype.STL"); }
BENCHMARK(BM_WeightsFeaturetype)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_WeightsTorus(benchmark::State& state) { weightsOnly(state, "torus.STL"); }
BENCHMARK(BM_WeightsTorus)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_StencilPassFeaturetype(benchmark::State& state) { firstLevelPass(state, "featuretype.STL"); }
BENCHMARK(BM_StencilPassFeaturetype)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_StencilPassTorus(benchmark::State& state) { firstLevelPass(state, "torus.STL"); }
BENCHMARK(BM_StencilPassTorus)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_TwoLevelPassFeaturetype(benchmark::State& state) { secondLevelPass(state, "featuretype.STL"); }
BENCHMARK(BM_TwoLevelPassFeaturetype)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
