/*
 * Opens an OpenGL 3.3 window, then repeats one frame: read the keys, draw the scene, draw the
 * ImGui layer over it, swap buffers and poll events. During polling GLFW calls the callbacks,
 * which find the Application through the window's user pointer and pass mouse input to the camera
 * and size changes to the renderer.
 */
#include "app/application.h"

#include "app/camera.h"
#include "app/fonts.h"
#include "app/toasts.h"

#include <glad/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <iostream>
#include <stdexcept>

namespace {
constexpr int windowWidth = 1920;
constexpr int windowHeight = 1080;
constexpr const char* windowTitle = "Quorvex";
const ImVec4 toastBackground{0.094f, 0.098f, 0.102f, 1.0f};

// The user pointer holds the address of the self field, so it takes two dereferences: one to read
// self, one to reach the object.
Application& applicationOf(GLFWwindow* window)
{
    return **static_cast<Application**>(glfwGetWindowUserPointer(window));
}

bool pressed(GLFWwindow* window, int key) { return glfwGetKey(window, key) == GLFW_PRESS; }

[[noreturn]] void startUpFailure(const char* message)
{
    std::cout << message << std::endl;
    throw std::runtime_error(message);
}
}

void Application::init()
{
    // A failed initialisation shows up as the window-creation failure below.
    glfwInit();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    window = glfwCreateWindow(windowWidth, windowHeight, windowTitle, nullptr, nullptr);
    if (!window) {
        std::cout << "Failed to create GLFW window" << std::endl;
        glfwTerminate();
        throw std::runtime_error("Failed to create GLFW window");
    }
    glfwMakeContextCurrent(window);
    // GLFW keeps the address of this field, so it must be set before a callback can fire, and the
    // Application must not move while the window lives.
    self = this;
    glfwSetWindowUserPointer(window, &self);

    glfwSetFramebufferSizeCallback(window, framebufferSizeCallback);
    glfwSetCursorPosCallback(window, cursorPosCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    glfwSetScrollCallback(window, scrollCallback);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);

    // Loading needs the context made current above; OpenGL calls work only after it.
    if (!gladLoadGL(glfwGetProcAddress))
        startUpFailure("Failed to initialize GLAD");

    renderer.init();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    // The back end installs its own callbacks after ours and passes every event on to them.
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    addEmbeddedFonts(*ImGui::GetIO().Fonts);
}

void Application::run()
{
    init();
    while (!glfwWindowShouldClose(window)) {
        const float now = static_cast<float>(glfwGetTime());
        deltaTime = now - lastFrame;
        lastFrame = now;

        if (pressed(window, GLFW_KEY_ESCAPE))
            glfwSetWindowShouldClose(window, true);
        if (!ImGui::GetIO().WantCaptureKeyboard) {
            // Keys are polled, so a held key acts in every frame; scaling by deltaTime makes the
            // zoom change by 1.0 per second at any frame rate.
            if (pressed(window, GLFW_KEY_I))
                camera->keyboardZoom(false, deltaTime);
            if (pressed(window, GLFW_KEY_O))
                camera->keyboardZoom(true, deltaTime);
            if (pressed(window, GLFW_KEY_B))
                camera->reset();
        }

        renderer.draw();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        menuBar.render();
        ImGui::PushStyleColor(ImGuiCol_WindowBg, toastBackground);
        renderToasts();
        ImGui::PopStyleColor();
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    // The back ends go before the ImGui context they use, and the renderer is cleaned up before
    // glfwTerminate destroys the window and its context.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    renderer.cleanup();
    glfwTerminate();
}

void Application::handleCursorPos(GLFWwindow*, double x, double y)
{
    const float xf = static_cast<float>(x);
    const float yf = static_cast<float>(y);
    // The first event only records the position, so dx and dy are 0 instead of a jump from the
    // initial 960, 540.
    if (firstMouse) {
        lastX = xf;
        lastY = yf;
        firstMouse = false;
    }
    const float dx = xf - lastX;
    // Window y grows downwards, so the difference is flipped: moving up from 540 to 530 gives +10.
    const float dy = lastY - yf;
    // The last position follows the cursor over the menus too, so leaving one causes no jump.
    lastX = xf;
    lastY = yf;
    if (!ImGui::GetIO().WantCaptureMouse)
        camera->mouseMove(dx, dy);
}

void framebufferSizeCallback(GLFWwindow* window, int width, int height)
{
    Application& app = applicationOf(window);
    glViewport(0, 0, width, height);
    app.renderer.setAspectRatio(static_cast<float>(width) / static_cast<float>(height));
}

void cursorPosCallback(GLFWwindow* window, double x, double y)
{
    applicationOf(window).handleCursorPos(window, x, y);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int)
{
    // Not filtered by WantCaptureMouse, so a button released over a menu still ends the drag.
    applicationOf(window).camera->mouseButton(button, action);
}

void scrollCallback(GLFWwindow* window, double, double yOffset)
{
    Application& app = applicationOf(window);
    // Scrolling up gives a positive offset; negated, it lowers the zoom value and so magnifies.
    if (!ImGui::GetIO().WantCaptureMouse)
        app.camera->scrollZoom(static_cast<float>(-yOffset));
}
