#pragma once

// A hidden window with an OpenGL 3.3 core context on a private X server, for tests that draw.

#include "support/x_server.h"

#include <glad/gl.h>
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

class HiddenGlWindow {
public:
    HiddenGlWindow(int width, int height, const std::string& screen = "640x480x24") : server_(screen)
    {
        keepDriversLoaded();
        if (glfwInit() != GLFW_TRUE)
            throw std::runtime_error("HiddenGlWindow: glfwInit failed");
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(width, height, "test", nullptr, nullptr);
        if (!window_) {
            glfwTerminate();
            throw std::runtime_error("HiddenGlWindow: no window");
        }
        glfwMakeContextCurrent(window_);
        if (gladLoadGL(glfwGetProcAddress) == 0) {
            glfwTerminate();
            throw std::runtime_error("HiddenGlWindow: no OpenGL 3.3 functions");
        }
    }
    ~HiddenGlWindow() { glfwTerminate(); }

    HiddenGlWindow(const HiddenGlWindow&) = delete;
    HiddenGlWindow& operator=(const HiddenGlWindow&) = delete;

    GLFWwindow* window() const { return window_; }

private:
    // Mesa's drivers are unloaded when the window system ends, and the leak checker could then
    // no longer see that the driver's own allocations are still referenced. Keep them loaded.
    static void keepDriversLoaded()
    {
        for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "swrast_dri.so",
                                    "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }

    XServer server_;
    GLFWwindow* window_ = nullptr;
};
