// Modified butterfly: three passes on a closed mesh of about 20,000 faces, and one pass at sizes
// from about a thousand to over a million output faces to show that the time per face stays flat.

#include "subdivision/butterfly.h"

#include "../tests/support/shapes.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

// The icosahedron after `passes` butterfly passes: 20 x 4^passes faces, closed, valences 5 and 6.
const IndexedMesh& refinedIcosahedron(int passes)
{
    static std::map<int, IndexedMesh> cache;
    auto it = cache.find(passes);
    if (it == cache.end())
        it = cache.emplace(passes, passes == 0 ? shapes::icosahedron()
                                               : subdivideModifiedButterfly(shapes::icosahedron(), passes))
                 .first;
    return it->second;
}

void BM_ThreePasses(benchmark::State& state)
{
    const IndexedMesh& input = refinedIcosahedron(5);  // 20,480 faces
    std::size_t outputFaces = 0;
    for (auto _ : state) {
        const IndexedMesh out = subdivideModifiedButterfly(input, 3);
        outputFaces = out.faces.size();
        benchmark::DoNotOptimize(out.vertices.data());
    }
    state.counters["input_faces"] = double(input.faces.size());
    state.counters["output_faces"] = double(outputFaces);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(outputFaces));
}
BENCHMARK(BM_ThreePasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnePass(benchmark::State& state)
{
    const IndexedMesh& input = refinedIcosahedron(int(state.range(0)));
    for (auto _ : state) {
        const IndexedMesh out = modifiedButterflyStep(input);
        benchmark::DoNotOptimize(out.vertices.data());
    }
    const double outputFaces = double(4 * input.faces.size());
    state.counters["output_faces"] = outputFaces;
    state.counters["ns_per_output_face"] = benchmark::Counter(
        outputFaces * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(outputFaces));
}
BENCHMARK(BM_OnePass)->DenseRange(2, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
