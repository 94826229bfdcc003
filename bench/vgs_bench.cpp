// VGS detection, region assignment and scaling on a cylinder of stacked rings of thin triangles;
// patch fits and evaluation on a sphere.

#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_detector.h"
#include "subdivision/vgs_patch.h"
#include "subdivision/vgs_scaler.h"
#include "tests/subdivision/vgs_shapes.h"
#include "tests/support/shapes.h"

#include <benchmark/benchmark.h>

namespace {

// Radius 1, 512 sides and `bands` bands of height 1: every band is one ring of 1024 faces with
// corners of under a degree, as tall as its radius, so every band is a VGS.
IndexedMesh bandedCylinder(int bands) { return vgs_shapes::cylinder(512, 1.0f, float(bands), bands); }

void setFaces(benchmark::State& state, const IndexedMesh& mesh)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t(mesh.faces.size()));
    state.counters["faces"] = double(mesh.faces.size());
}

// What the VGS overlay does on a freshly loaded mesh: adjacency and normals included.
void BM_DetectFresh(benchmark::State& state)
{
    const IndexedMesh input = bandedCylinder(int(state.range(0)));
    std::size_t transforms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SubdivisionMesh mesh{IndexedMesh(input)};
        state.ResumeTiming();
        transforms = VgsDetector(&mesh, {}).detect().transforms.size();
    }
    state.counters["vgs"] = double(transforms);
    setFaces(state, input);
}
BENCHMARK(BM_DetectFresh)->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond);

// The scan alone, on a mesh whose adjacency and normals exist.
void BM_DetectScan(benchmark::State& state)
{
    const IndexedMesh input = bandedCylinder(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        SubdivisionMesh mesh{IndexedMesh(input)};
        mesh.adjacency();
        mesh.faceNormals();
        state.ResumeTiming();
        benchmark::DoNotOptimize(VgsDetector(&mesh, {}).detect());
    }
    setFaces(state, input);
}
BENCHMARK(BM_DetectScan)->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond);

// One transform per band; every region is the whole (uncut) mesh, so the first fill assigns every
// vertex and each later one walks the whole mesh again without changing anything.
void BM_AssignAndScale(benchmark::State& state)
{
    const IndexedMesh input = bandedCylinder(int(state.range(0)));
    std::vector<VgsTransform> transforms;
    {
        SubdivisionMesh mesh{IndexedMesh(input)};
        transforms = VgsDetector(&mesh, {}).detect().transforms;
    }
    for (auto _ : state) {
        state.PauseTiming();
        SubdivisionMesh mesh{IndexedMesh(input)};
        mesh.adjacency();
        state.ResumeTiming();
        VgsScaler scaler(&mesh, transforms);
        scaler.assignTransforms();
        mesh.applyVgsTransforms(false);
        mesh.applyVgsTransforms(true);
    }
    state.counters["fills"] = double(transforms.size());
    setFaces(state, input);
}
BENCHMARK(BM_AssignAndScale)->Arg(25)->Unit(benchmark::kMillisecond);

// Edge fits (up to four least-squares solves each) and triangle fits over the faces of a sphere.
void BM_PatchFit(benchmark::State& state)
{
    const bool edgeFit = state.range(0) != 0;
    SubdivisionMesh mesh(vgs_shapes::uvSphere(48, 24));
    mesh.adjacency();
    mesh.faceNormals();
    const std::size_t faces = mesh.faces.size();
    std::size_t f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VgsPatch(HalfEdge(int(f), 0), edgeFit, &mesh, false));
        f = (f + 7) % faces;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatchFit)->ArgName("edge")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One point at a distance across a cubic edge patch, under a VGS matrix.
void BM_PointAtDistance(benchmark::State& state)
{
    SubdivisionMesh mesh(vgs_shapes::uvSphere(48, 24));
    const VgsPatch patch(HalfEdge(500, 0), true, &mesh, false);
    const Matrix3f m = Matrix3f::Identity() - 0.5f * Vec3f(0, 0, 1) * Vec3f(0, 0, 1).transpose();
    float v = 0.1f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(patch.pointAtDistance(Vec2f(0.4f, v), m));
        v = v > 0.9f ? 0.1f : v + 0.05f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointAtDistance);

// What refinement does for one side of an extension strip at N = 8: a fit over the face beside the
// strip and a planar one, and N points at a distance on each, under a VGS matrix. The sides are
// those of the strip faces of a cube extended along its twelve sharp edges.
void BM_StripSide(benchmark::State& state)
{
    constexpr int n = 8;
    SubdivisionMesh cube(shapes::cube(1.0f));
    ExtendedMesh extended = SurfaceExtensionBuilder(cube, 1.0 / n, detectSharpEdges(cube), VgsResult{}).build();
    SubdivisionMesh mesh(std::move(extended.mesh));
    mesh.features = std::move(extended.features);
    mesh.setGluedHalfEdges(std::move(extended.gluedHalfEdges));
    const FaceAdjacency& adjacency = mesh.adjacency();
    std::vector<HalfEdge> sides;
    for (std::size_t f = cube.faces.size(); f < mesh.faces.size(); ++f)
        for (int corner = 0; corner < 3; ++corner) {
            const HalfEdge across = adjacency.opposite(HalfEdge(int(f), corner));
            if (!across.isNone())
                sides.push_back(across);
        }
    const Matrix3f m = Matrix3f::Identity() - 0.5f * Vec3f(0, 0, 1) * Vec3f(0, 0, 1).transpose();
    std::size_t next = 0;
    for (auto _ : state) {
        const HalfEdge& he = sides[next];
        next = (next + 1) % sides.size();
        const VgsPatch surface(he, false, &mesh, false);
        const VgsPatch planar(he, false, &mesh, true);
        for (int i = 1; i <= n; ++i) {
            const Vec2f uv(float((i - 0.5) / n), -0.1f);
            benchmark::DoNotOptimize(surface.pointAtDistance(uv, m));
            benchmark::DoNotOptimize(planar.pointAtDistance(uv, m));
        }
    }
    state.counters["sides"] = double(sides.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StripSide)->Unit(benchmark::kMicrosecond);

}  // namespace
