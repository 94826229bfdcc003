#include "app/application.h"
#include "app/camera.h"
#include "app/stores.h"

#include <memory>
#include <utility>

int main()
{
    auto camera = std::make_shared<Camera>();
    StoreRegistry* registry = StoreRegistry::instance();

    Renderer renderer;
    renderer.registry = registry;
    renderer.aspect = 16.0f / 9.0f;
    renderer.camera = camera;

    // Members are built in declaration order: the renderer moves in first, the menu bar (and
    // with it the subdivision options) comes last.
    Application app{
        .self = nullptr,
        .window = nullptr,
        .camera = camera,
        .renderer = std::move(renderer),
        .lastX = 960.0f,
        .lastY = 540.0f,
        .firstMouse = true,
        .deltaTime = 0.0f,
        .lastFrame = 0.0f,
        .menuBar = MenuBar(),
    };
    app.run();
    return 0;
}
