// Frame time of the renderer under Mesa's software renderer: a closed torus of 1,000,000 faces in
// a 1920 x 1080 framebuffer, lit and as a hidden-line wireframe, and the vertex-buffer refresh
// that follows every mesh change.

#include "app/camera.h"
#include "app/renderer.h"
#include "app/stores.h"

#include "../tests/support/shapes.h"
#include "../tests/support/x_server.h"

#include <glad/gl.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

// One window and one renderer for the whole program, drawing the torus scaled to fill the view.
struct Scene {
    Scene()
    {
        std::filesystem::current_path(QUORVEX_SOURCE_DIR);
        glfwInit();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(1920, 1080, "render bench", nullptr, nullptr);
        glfwMakeContextCurrent(window);
        gladLoadGL(glfwGetProcAddress);
        glViewport(0, 0, 1920, 1080);
        IndexedMesh torus = shapes::torus(1000, 500);  // 1,000,000 faces
        for (Vec3f& v : torus.vertices)
            v *= 15.0f;
        registry.meshStore.setMesh(torus);
        renderer.registry = &registry;
        renderer.camera = std::make_shared<Camera>();
        renderer.init();
    }

    XServer server{"1920x1080x24"};
    GLFWwindow* window = nullptr;
    StoreRegistry registry{"./no_such_mesh.stl"};
    Renderer renderer;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void drawFrames(benchmark::State& state, ViewMode mode)
{
    Scene& s = scene();
    s.registry.appearanceStore.setViewMode(static_cast<std::int32_t>(mode));
    for (auto _ : state) {
        s.renderer.draw();
        glFinish();
    }
    state.counters["faces"] = double(s.registry.meshStore.getMesh().faces.size());
}

void BM_FrameDefault(benchmark::State& state) { drawFrames(state, ViewMode::Default); }
void BM_FrameEdges(benchmark::State& state) { drawFrames(state, ViewMode::Edges); }

void BM_RefreshMeshBuffer(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        s.renderer.refreshMeshBuffer();
        glFinish();
    }
}

BENCHMARK(BM_FrameDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameEdges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshMeshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
