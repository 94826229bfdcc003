// Serial and parallel face-neighbour search on a generated closed mesh of about two million faces.

#include "mesh/face_neighbors.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

namespace {

// A closed torus of n x m quads, each split in two: 2 n m faces, every edge shared by two faces.
IndexedMesh torus(int n, int m)
{
    IndexedMesh mesh;
    mesh.vertices.reserve(std::size_t(n) * std::size_t(m));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const float u = 6.2831853f * float(i) / float(n);
            const float v = 6.2831853f * float(j) / float(m);
            const float r = 3.0f + std::cos(v);
            mesh.vertices.push_back(Vec3f(r * std::cos(u), r * std::sin(u), std::sin(v)));
        }
    auto id = [&](int i, int j) { return ((i % n) * m) + (j % m); };
    mesh.faces.reserve(2 * std::size_t(n) * std::size_t(m));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
    return mesh;
}

const IndexedMesh& bigMesh()
{
    static const IndexedMesh mesh = torus(1000, 1000);  // 2,000,000 faces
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
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(its_find_neighbors_parallel(mesh));
    state.SetItemsProcessed(state.iterations() * std::int64_t(mesh.faces.size()));
}

}  // namespace

BENCHMARK(BM_SerialSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelSearch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
