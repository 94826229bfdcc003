// Face refinement on one thread: a mesh without features (every face a plain grid) against meshes
// with many feature curves (strips, curve points and merge targets). The extended mesh is made
// beforehand; the subdivider's construction, its adjacency build included, and refineFaces are timed.
// The plain torus also runs as "No smoothing" refines it, without the alternate positions and the
// coarse link.

#include "mesh/mesh_io.h"
#include "subdivision/edge_subdivider.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/surface_extensions.h"
#include "tests/support/shapes.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

const std::filesystem::path meshDir = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "meshes";

void refineRepeatedly(benchmark::State& state, const ExtendedMesh& extended, std::size_t inputVertices, int n,
                      SmoothingData smoothingData = SmoothingData::Build)
{
    // One thread for the whole run, the adjacency build's parallel search included.
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    std::size_t outputFaces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ExtendedMesh copy = extended;
        std::unordered_set<std::size_t> fixed;
        fixed.reserve(inputVertices);
        for (std::size_t v = 0; v < inputVertices; ++v)
            fixed.insert(v);
        SubdivisionMesh target;
        state.ResumeTiming();
        EdgeSubdivider subdivider(std::move(copy), fixed, smoothingData);
        ExtensionState result = subdivider.refineFaces(target);
        outputFaces = target.faces.size();
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        // Freeing the refined mesh and its link is not part of refinement.
        target = SubdivisionMesh();
        result = ExtensionState();
        state.ResumeTiming();
    }
    state.counters["outFaces"] = double(outputFaces);
    state.counters["faces/s"] = benchmark::Counter(double(outputFaces), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/face"] = benchmark::Counter(double(outputFaces) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A closed torus of 20,000 faces, no features: N^2 refined faces per face.
void BM_RefinePlainTorus(benchmark::State& state)
{
    static const IndexedMesh torus = shapes::torus(100, 100);
    ExtendedMesh extended;
    extended.mesh = torus;
    refineRepeatedly(state, extended, torus.vertices.size(), int(state.range(0)));
}
BENCHMARK(BM_RefinePlainTorus)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_RefinePlainTorusForNoSmoothing(benchmark::State& state)
{
    static const IndexedMesh torus = shapes::torus(100, 100);
    ExtendedMesh extended;
    extended.mesh = torus;
    refineRepeatedly(state, extended, torus.vertices.size(), int(state.range(0)), SmoothingData::Omit);
}
BENCHMARK(BM_RefinePlainTorusForNoSmoothing)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// A shared mesh extended along its sharp edges, as the pipeline does it.
void refineWithSharpEdges(benchmark::State& state, const std::string& file)
{
    const int n = int(state.range(0));
    MeshModel model;
    if (!import_mesh((meshDir / file).string(), model)) {
        state.SkipWithError(("cannot read " + (meshDir / file).string()).c_str());
        return;
    }
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    const std::size_t inputVertices = model.vertices.size();
    SubdivisionMesh input{IndexedMesh(model)};
    std::optional<ExtendedMesh> extended;
    try {
        const std::vector<VertexPair> sharp = detectSharpEdges(input);
        state.counters["sharpEdges"] = double(sharp.size());
        SurfaceExtensionBuilder builder(input, 1.0 / n, sharp, VgsResult{});
        extended = builder.build();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    refineRepeatedly(state, *extended, inputVertices, n);
}

void BM_RefineFeaturetype(benchmark::State& state) { refineWithSharpEdges(state, "featuretype.STL"); }
BENCHMARK(BM_RefineFeaturetype)->Arg(2)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_RefineCylinder(benchmark::State& state) { refineWithSharpEdges(state, "cylinder.stl"); }
BENCHMARK(BM_RefineCylinder)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_RefineCubeGrid(benchmark::State& state)
{
    // 10 x 10 x 10 cubes apart from each other: 1,000 closed meshes of 12 sharp edges each.
    static const IndexedMesh cubes = [] {
        IndexedMesh all;
        for (int i = 0; i < 1000; ++i)
            shapes::append(all, shapes::cube(1.0f), Vec3f(float(i % 10), float((i / 10) % 10), float(i / 100)) * 2.0f);
        return all;
    }();
    const int n = int(state.range(0));
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    SubdivisionMesh input{IndexedMesh(cubes)};
    const std::vector<VertexPair> sharp = detectSharpEdges(input);
    SurfaceExtensionBuilder builder(input, 1.0 / n, sharp, VgsResult{});
    refineRepeatedly(state, builder.build(), cubes.vertices.size(), n);
}
BENCHMARK(BM_RefineCubeGrid)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
