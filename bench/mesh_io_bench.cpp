// Import and export through the file-extension dispatch on a generated closed mesh of about
// 300,000 faces, in bytes of the file per second.

#include "mesh/mesh_io.h"
#include "mesh/obj.h"

#include "tests/support/shapes.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Times writing and reading one generated mesh through the export and import calls, with the
// suffix given at registration choosing the format. The mesh is built on first use and then shared
// by the benchmarks. Each benchmark owns one scratch file that is rewritten or reread in its loop
// and measured afterwards, so the file must outlive the call to setBytes.
const MeshModel& bigMesh()
{
    static const MeshModel mesh(shapes::torus(390, 390));  // 304,200 faces
    return mesh;
}

// A file in the temporary directory, removed at the end of the benchmark.
struct ScratchFile {
    // The process id keeps two simultaneous runs apart. The suffix is appended as it stands, so it
    // has to bring its own dot.
    explicit ScratchFile(const std::string& suffix)
        : path((std::filesystem::temp_directory_path() / ("quorvex_bench_" + std::to_string(::getpid()) + suffix))
                   .string())
    {
    }
    ~ScratchFile() { std::filesystem::remove(path); }
    std::string path;
};

// Call this after the loop, when the iteration count is final and the file exists; file_size
// throws if it is missing.
void setBytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
}

void BM_Export(benchmark::State& state, const std::string& suffix)
{
    ScratchFile file(suffix);
    for (auto _ : state)
        benchmark::DoNotOptimize(export_mesh(file.path, bigMesh()));
    setBytes(state, file.path);
}

void BM_Import(benchmark::State& state, const std::string& suffix)
{
    ScratchFile file(suffix);
    export_mesh(file.path, bigMesh());
    for (auto _ : state) {
        // A fresh model for every iteration keeps one import from starting on the previous result.
        MeshModel model;
        benchmark::DoNotOptimize(import_mesh(file.path, model));
    }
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

}  // namespace

BENCHMARK_CAPTURE(BM_Export, obj, ".obj")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Export, stl, ".stl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseObj)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, obj, ".obj")->Unit(benchmark::kMillisecond)->UseRealTime();
