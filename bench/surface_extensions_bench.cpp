// Building the surface extensions of the shared real meshes, with their sharp edges and VGSs found
// as a subdivision request finds them. The builder is timed on a fresh working mesh each time, its
// adjacency and the feature paths included, as the pipeline runs it.

#include "mesh/mesh_model.h"
#include "mesh/obj.h"
#include "mesh/stl_file.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_detector.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <string>

namespace {

// The shared meshes sit beside the source tree, as for the tests.
const std::filesystem::path meshDir = std::filesystem::path(__FILE__).parent_path() / "../../shared/meshes";

bool load(const std::string& file, IndexedMesh& mesh)
{
    MeshModel model;
    const std::string path = (meshDir / file).string();
    const bool ok = file.ends_with(".obj") ? load_obj(path, &model) : read_stl_mesh(model, path, true);
    mesh = IndexedMesh(model);
    return ok;
}

void BM_BuildExtensions(benchmark::State& state, const std::string& file)
{
    IndexedMesh input;
    if (!load(file, input)) {
        state.SkipWithError(("cannot read " + file).c_str());
        return;
    }
    std::vector<VertexPair> sharp;
    VgsResult vgs;
    {
        SubdivisionMesh mesh{IndexedMesh(input)};
        sharp = detectSharpEdges(mesh);
        vgs = VgsDetector(&mesh, sharp).detect();
    }
    std::size_t faces = 0;
    try {
        for (auto _ : state) {
            state.PauseTiming();
            SubdivisionMesh mesh{IndexedMesh(input)};
            VgsResult copy = vgs;
            state.ResumeTiming();
            SurfaceExtensionBuilder builder(mesh, 1.0 / 8, sharp, std::move(copy));
            const ExtendedMesh extended = builder.build();
            faces = extended.mesh.faces.size();
            benchmark::DoNotOptimize(faces);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["faces"] = double(input.faces.size());
    state.counters["sharp"] = double(sharp.size());
    state.counters["vgsEdges"] = double(vgs.boundary.size());
    state.counters["stripFaces"] = double(faces - input.faces.size());
}

BENCHMARK_CAPTURE(BM_BuildExtensions, featuretype, std::string("featuretype.STL"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildExtensions, torus, std::string("torus.STL"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildExtensions, spot, std::string("spot.obj"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildExtensions, horse, std::string("horse_quad.obj"))->Unit(benchmark::kMillisecond);

}  // namespace
