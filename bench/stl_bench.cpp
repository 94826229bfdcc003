// STL import on generated files of about 300,000 facets: reading, exact connection and the whole
// import, binary and ASCII, with a copy whose vertices do not all meet exactly.

#include "mesh/stl_file.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times STL loading, exact connection and the whole import, separately and together, on one torus
// written as binary, ASCII and slightly perturbed binary. The three files are generated on the
// first request for a path and shared until the program ends, when their directory is removed.
// Benchmarks receive a function returning the path rather than the path itself, so registering
// them creates no files.
constexpr int kRings = 388;  // 2 x 388 x 388 = 301,088 facets

// The facets of a closed torus, wound counter-clockwise seen from outside.
std::vector<StlFacet> torusFacets()
{
    // Indices wrap before the angle is computed, so i = 388 gives exactly the floats of i = 0.
    // Using the angle 2 pi instead would leave rounding differences, and the seam would not
    // connect exactly.
    auto point = [](int i, int j) {
        const double u = 2 * M_PI * (i % kRings) / kRings, v = 2 * M_PI * (j % kRings) / kRings;
        const double r = 30 + 10 * std::cos(v);
        return Vec3f(float(r * std::cos(u)), float(r * std::sin(u)), float(10 * std::sin(v)));
    };
    std::vector<StlFacet> facets;
    auto add = [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
        StlFacet f;
        f.vertex = {a, b, c};
        f.normal = (b - a).cross(c - a).normalized();
        facets.push_back(f);
    };
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kRings; ++j) {
            // Both facets of a quad share the diagonal from (i, j) to (i + 1, j + 1). Quad (i, j)
            // lands at indices 2 * (i * kRings + j) and the one after, an order that perturbed()
            // relies on.
            add(point(i, j), point(i + 1, j), point(i + 1, j + 1));
            add(point(i, j), point(i + 1, j + 1), point(i, j + 1));
        }
    return facets;
}

void writeBinary(const std::string& path, const std::vector<StlFacet>& facets)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The rest of the array is zero-filled, so all 80 header bytes are defined.
    char header[80] = "generated torus";
    const std::uint32_t count = std::uint32_t(facets.size());
    std::fwrite(header, 1, 80, out);
    std::fwrite(&count, 4, 1, out);
    for (const StlFacet& f : facets) {
        // Twelve floats hold the normal and then the three corners; corner 2 starts at float 3 + 3
        // * 2 = 9. With the two extra bytes a record takes 50 bytes, written in two calls so that
        // no struct padding reaches the file.
        float v[12];
        std::memcpy(v, f.normal.data(), 12);
        for (int c = 0; c < 3; ++c)
            std::memcpy(v + 3 + 3 * c, f.vertex[std::size_t(c)].data(), 12);
        std::fwrite(v, 4, 12, out);
        std::fwrite(f.extra.data(), 1, 2, out);
    }
    std::fclose(out);
}

// Moves the corners of every 50th vertex by 1e-5 of the bounding box in the first facet that
// holds it, so that those facets no longer meet their neighbours exactly.
std::vector<StlFacet> perturbed(std::vector<StlFacet> facets)
{
    // The torus is 2 * (30 + 10) = 80 wide, which makes the shift about 0.0008.
    const float shift = 1e-5f * 80;
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kRings; ++j)
            if ((i * kRings + j) % 50 == 0) {
                // Corner 0 of this facet is point (i, j). For i = 0, j = 50 it is facet 100 that
                // changes, while the other facets around that point keep the old position.
                StlFacet& f = facets[2 * std::size_t(i * kRings + j)];
                f.vertex[0] += Vec3f(shift, -shift, shift);
            }
    return facets;
}

struct Files {
    std::filesystem::path dir;
    std::string binary, ascii, nearby;

    Files()
        : dir(std::filesystem::temp_directory_path() / ("quorvex_stl_bench_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
        binary = (dir / "torus_binary.stl").string();
        ascii = (dir / "torus_ascii.stl").string();
        nearby = (dir / "torus_nearby.stl").string();
        const std::vector<StlFacet> facets = torusFacets();
        writeBinary(binary, facets);
        writeBinary(nearby, perturbed(facets));
        // Every facet gets three vertices of its own, facet k using 3k to 3k + 2, so the ASCII
        // file holds the same unshared corners as the binary one.
        MeshModel soup;
        for (const StlFacet& f : facets) {
            const int first = int(soup.vertices.size());
            soup.vertices.insert(soup.vertices.end(), f.vertex.begin(), f.vertex.end());
            soup.faces.push_back(Vec3i(first, first + 1, first + 2));
        }
        write_mesh_stl_ascii(soup, ascii);
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

// The static is built on the first call and destroyed at exit, so the path references handed out
// below stay valid throughout the benchmarks.
const Files& files()
{
    static const Files f;
    return f;
}

void setBytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
}

void BM_Load(benchmark::State& state, const std::string& (*path)())
{
    path();  // the files are made before the first timing
    for (auto _ : state) {
        StlFile file;
        benchmark::DoNotOptimize(stl_load(file, path()));
    }
    setBytes(state, path());
}

// Connection is timed on top of loading here; BM_ConnectOnly times it alone.
void BM_LoadConnect(benchmark::State& state, const std::string& (*path)())
{
    for (auto _ : state) {
        StlFile file;
        stl_load(file, path());
        stl_connect_exact(file);
        benchmark::DoNotOptimize(file.stats.connectedEdges);
    }
    setBytes(state, path());
}

void BM_ConnectOnly(benchmark::State& state)
{
    StlFile loaded;
    stl_load(loaded, files().binary);
    for (auto _ : state) {
        state.PauseTiming();
        // Connecting changes the file object, so each iteration needs an unconnected copy, made
        // while the clock is stopped.
        StlFile file = loaded;
        state.ResumeTiming();
        stl_connect_exact(file);
        benchmark::DoNotOptimize(file.stats.connectedEdges);
    }
    // No file is read in the loop, so the rate is in facets rather than bytes.
    state.SetItemsProcessed(state.iterations() * std::int64_t(loaded.stats.facetCount));
}

void BM_ReadStlMesh(benchmark::State& state, const std::string& (*path)())
{
    // One untimed import comes first: it makes sure the files exist, supplies the counters, and on
    // failure marks the benchmark as skipped, so the timing loop below runs no iterations.
    MeshModel check;
    if (!read_stl_mesh(check, path(), true))
        state.SkipWithError("the generated file did not import");
    state.counters["open_edges"] = check.stats.openEdges;
    state.counters["edges_fixed"] = check.repairs.edgesFixed;
    for (auto _ : state) {
        MeshModel model;
        benchmark::DoNotOptimize(read_stl_mesh(model, path(), true));
    }
    setBytes(state, path());
}

const std::string& binaryPath() { return files().binary; }
const std::string& asciiPath() { return files().ascii; }
const std::string& nearbyPath() { return files().nearby; }

BENCHMARK_CAPTURE(BM_Load, binary, binaryPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadConnect, binary, binaryPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, ascii, asciiPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadConnect, ascii, asciiPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadStlMesh, binary, binaryPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadStlMesh, nearby, nearbyPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadStlMesh, ascii, asciiPath)->Unit(benchmark::kMillisecond);

}  // namespace
