#pragma once

#include "app/menu_bar.h"
#include "app/renderer.h"

#include <memory>

struct GLFWwindow;
class Camera;

// The program's one window and its frame loop. main fills the fields; init opens the window
// and everything that needs the OpenGL context, run loops until the window is asked to close.
struct Application {
    // The window's user pointer is the address of this field; the callbacks find the record here.
    Application* self = nullptr;
    GLFWwindow* window = nullptr;
    std::shared_ptr<Camera> camera;
    Renderer renderer;
    float lastX = 960.0f;
    float lastY = 540.0f;
    bool firstMouse = true;
    float deltaTime = 0.0f;
    float lastFrame = 0.0f;
    MenuBar menuBar;

    void run();
    void init();
    void handleCursorPos(GLFWwindow* window, double x, double y);
};

// Window-system callbacks; each reaches the Application through the window's user pointer.
void framebufferSizeCallback(GLFWwindow* window, int width, int height);
void cursorPosCallback(GLFWwindow* window, double x, double y);
void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void scrollCallback(GLFWwindow* window, double xOffset, double yOffset);
