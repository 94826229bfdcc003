// Import and export through the file-extension dispatch on a generated closed mesh of about
// 300,000 faces, in bytes of the file per second.

#include "mesh/mesh_io.h"
#include "mesh/obj.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

// A closed torus of n x m quads, each split in two.
MeshModel torus(int n, int m)
{
    IndexedMesh mesh;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const float u = 6.2831853f * float(i) / float(n);
            const float v = 6.2831853f * float(j) / float(m);
            const float r = 3.0f + std::cos(v);
            mesh.vertices.push_back(Vec3f(r * std::cos(u), r * std::sin(u), std::sin(v)));
        }
    auto id = [&](int i, int j) { return ((i % n) * m) + (j % m); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
    return MeshModel(std::move(mesh), RepairCounts{});
}

const MeshModel& bigMesh()
{
    static const MeshModel mesh = torus(390, 390);  // 304,200 faces
    return mesh;
}

std::string scratchPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / ("quorvex_bench_" + std::to_string(::getpid()) + name))
        .string();
}

struct ScratchFile {
    explicit ScratchFile(const char* name) : path(scratchPath(name)) {}
    ~ScratchFile() { std::filesystem::remove(path); }
    std::string path;
};

void setBytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
}

void BM_ExportObj(benchmark::State& state)
{
    ScratchFile file(".obj");
    for (auto _ : state)
        benchmark::DoNotOptimize(export_mesh(file.path, bigMesh()));
    setBytes(state, file.path);
}

void BM_ExportStl(benchmark::State& state)
{
    ScratchFile file(".stl");
    for (auto _ : state)
        benchmark::DoNotOptimize(export_mesh(file.path, bigMesh()));
    setBytes(state, file.path);
}

void BM_ParseObj(benchmark::State& state)
{
    ScratchFile file(".obj");
    export_mesh(file.path, bigMesh());
    for (auto _ : state) {
        ObjFileData data;
        benchmark::DoNotOptimize(obj_parse_file(file.path, data));
    }
    setBytes(state, file.path);
}

void BM_ImportObj(benchmark::State& state)
{
    ScratchFile file(".obj");
    export_mesh(file.path, bigMesh());
    for (auto _ : state) {
        MeshModel model;
        benchmark::DoNotOptimize(import_mesh(file.path, model));
    }
    setBytes(state, file.path);
}

}  // namespace

BENCHMARK(BM_ExportObj)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportStl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseObj)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportObj)->Unit(benchmark::kMillisecond)->UseRealTime();
