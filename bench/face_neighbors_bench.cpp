// Serial and parallel face-neighbour search on a generated closed mesh of about two million faces.

#include "mesh/face_neighbors.h"
#include "tests/support/shapes.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

namespace {

// Built on the first call and then shared, so both searches run on the same mesh; callers fetch it
// before their timing loop, which keeps construction out of the results.
const IndexedMesh& bigMesh()
{
    static const IndexedMesh mesh = shapes::torus(1000, 1000);  // 2,000,000 faces
    return mesh;
}

void BM_SerialSearch(benchmark::State& state)
{
    const IndexedMesh& mesh = bigMesh();
    for (auto _ : state)
        benchmark::DoNotOptimize(its_find_neighbors(mesh));
    state.SetItemsProcessed(state.iterations() * std::int64_t(mesh.faces.size()));
}

void BM_ParallelSearch(benchmark::State& state)
{
    const IndexedMesh& mesh = bigMesh();
    // Caps TBB's parallelism until the function returns, so one run's limit does not carry over to
    // the next.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(its_find_neighbors_parallel(mesh));
    state.SetItemsProcessed(state.iterations() * std::int64_t(mesh.faces.size()));
}

}  // namespace

BENCHMARK(BM_SerialSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is the measure because the main thread's CPU time would miss work done on TBB's worker
// threads.
BENCHMARK(BM_ParallelSearch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
