// Sharp-edge detection as the overlay runs it on a fresh working mesh, and the path builder on many
// short paths and on long closed ones.

#include "subdivision/sharp_edges.h"
#include "tests/support/shapes.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A closed torus of n x m quads, each split in two, with a crease: every fourth ring of quads is
// lifted, so the dihedral angles along those rings reach the thresholds.
IndexedMesh creasedTorus(int n, int m)
{
    IndexedMesh mesh;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const float u = 6.2831853f * float(i) / float(n);
            const float v = 6.2831853f * float(j) / float(m);
            const float r = 3.0f + std::cos(v) + (i % 4 == 0 ? 0.5f : 0.0f);
            mesh.vertices.push_back(Vec3f(r * std::cos(u), r * std::sin(u), std::sin(v)));
        }
    auto id = [&](int i, int j) { return ((i % n) * m) + (j % m); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
    return mesh;
}

// A working mesh is made per iteration, as the overlay does, so its caches are part of the time.
void BM_DetectSharpEdges(benchmark::State& state)
{
    static const IndexedMesh source = creasedTorus(1000, 1000);  // 2,000,000 faces
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SubdivisionMesh mesh{IndexedMesh(source)};
        state.ResumeTiming();
        found = detectSharpEdges(mesh).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["sharp"] = double(found);
    state.counters["faces/s"] = benchmark::Counter(double(source.faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetectSharpEdges)->Unit(benchmark::kMillisecond);

void buildFeaturesOf(benchmark::State& state, const IndexedMesh& source)
{
    SubdivisionMesh mesh{IndexedMesh(source)};
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    for (auto _ : state) {
        SharpEdgePathBuilder builder(&mesh);
        benchmark::DoNotOptimize(builder.buildFeatures(sharp, {}));
        state.counters["paths"] = double(builder.paths().size());
    }
    state.counters["edges/s"] = benchmark::Counter(double(sharp.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildFeaturesShortPaths(benchmark::State& state)
{
    // 20,000 cubes side by side: 240,000 two-vertex paths.
    static const IndexedMesh source = [] {
        IndexedMesh mesh;
        for (int i = 0; i < 20000; ++i)
            shapes::append(mesh, shapes::cube(1.0f), Vec3f(2.0f * float(i), 0, 0));
        return mesh;
    }();
    buildFeaturesOf(state, source);
}
BENCHMARK(BM_BuildFeaturesShortPaths)->Unit(benchmark::kMillisecond);

void BM_BuildFeaturesLongPaths(benchmark::State& state)
{
    // 50 closed paths of 4,000 edges. Much finer rings break up: where a path turns by less than
    // about 0.02 degrees the cosine of its continuation angle rounds past -1 and gives no angle.
    static const IndexedMesh source = [] {
        IndexedMesh mesh;
        for (int i = 0; i < 25; ++i)
            shapes::append(mesh, shapes::prism(4000, 1.0f), Vec3f(3.0f * float(i), 0, 0));
        return mesh;
    }();
    buildFeaturesOf(state, source);
}
BENCHMARK(BM_BuildFeaturesLongPaths)->Unit(benchmark::kMillisecond);

}  // namespace
