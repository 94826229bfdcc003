/*
 * Feeds cursor, wheel, button and resize events to an Application record and checks what becomes
 * of its fields, its camera and the viewport. Where the camera matters, a second Camera is given
 * by hand the moves that the handler should have made, and the two views are compared. The first
 * fixture calls the cursor handler directly; the second goes through the GLFW callbacks, which
 * find the record by a real window's user pointer. A new ImGui context for each test keeps a
 * WantCaptureMouse set in one test from reaching the next.
 */
#include "app/application.h"
#include "app/camera.h"

#include "support/gl_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>

namespace {

// Exact, with no tolerance, so the reference must get the same offsets in the same steps; merging
// two moves into one could round differently.
bool sameView(const Camera& a, const Camera& b) { return a.viewMatrix() == b.viewMatrix() && a.getZoom() == b.getZoom(); }

// The application record as main fills it, without a window; the user interface exists so that
// its wish for the mouse can be set by hand.
class ApplicationInput : public testing::Test {
protected:
    ApplicationInput()
    {
        // Comes before any use of ImGui::GetIO(), which needs a current context.
        ImGui::CreateContext();
        app.camera = std::make_shared<Camera>();
    }
    ~ApplicationInput() override { ImGui::DestroyContext(); }

    Application app;
    Camera reference;
};

TEST_F(ApplicationInput, StartsWithTheCentreOfTheWindowAndTheFirstMouseFlag)
{
    EXPECT_EQ(app.self, nullptr);
    EXPECT_EQ(app.window, nullptr);
    // Half of 1920 by 1080, whose ratio is the 1.7777778 expected below.
    EXPECT_EQ(app.lastX, 960.0f);
    EXPECT_EQ(app.lastY, 540.0f);
    EXPECT_TRUE(app.firstMouse);
    EXPECT_EQ(app.deltaTime, 0.0f);
    EXPECT_EQ(app.lastFrame, 0.0f);
    EXPECT_FLOAT_EQ(app.renderer.aspect, 1.7777778f);
}

TEST_F(ApplicationInput, TheFirstCursorEventMovesNothingEvenDuringADrag)
{
    // A drag must be active here, or a wrong jump would stay hidden: without a button the camera
    // ignores moves.
    app.camera->mouseButton(0, 1);
    reference.mouseButton(0, 1);
    app.handleCursorPos(nullptr, 100.0, 700.0);
    EXPECT_TRUE(sameView(*app.camera, reference)) << "offsets 0, 0, not the distance from the centre";
    EXPECT_FALSE(app.firstMouse);
    EXPECT_EQ(app.lastX, 100.0f);
    EXPECT_EQ(app.lastY, 700.0f);
    // Later events move by the cursor's offset, with y growing downwards on the screen.
    app.handleCursorPos(nullptr, 110.0, 690.0);
    // x gives 110 - 100 = 10; y is subtracted the other way round, 700 - 690 = 10, so that upwards
    // counts as positive.
    reference.mouseMove(10.0f, 10.0f);
    EXPECT_TRUE(sameView(*app.camera, reference));
}

TEST_F(ApplicationInput, OverTheUserInterfaceTheCursorIsFollowedButTheCameraStays)
{
    app.camera->mouseButton(1, 1);
    reference.mouseButton(1, 1);
    app.handleCursorPos(nullptr, 500.0, 500.0);
    ImGui::GetIO().WantCaptureMouse = true;
    // Not passed to the camera but still stored as the last position, which makes the next step
    // 605 - 600 = 5 and not 105.
    app.handleCursorPos(nullptr, 600.0, 450.0);
    EXPECT_TRUE(sameView(*app.camera, reference));
    EXPECT_EQ(app.lastX, 600.0f);
    EXPECT_EQ(app.lastY, 450.0f);
    // Back over the scene: no jump, only the step since the last event.
    ImGui::GetIO().WantCaptureMouse = false;
    app.handleCursorPos(nullptr, 605.0, 450.0);
    reference.mouseMove(5.0f, 0.0f);
    EXPECT_TRUE(sameView(*app.camera, reference));
}

// The callbacks reach the record through a real window's user pointer.
class ApplicationCallbacks : public ApplicationInput {
protected:
    static void SetUpTestSuite() { context = std::make_unique<HiddenGlWindow>(64, 36); }
    static void TearDownTestSuite() { context.reset(); }
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no callback runs without a window.
        ASSERT_NE(context, nullptr);
        window = context->window();
        app.self = &app;
        app.window = window;
        // The pointer handed over is the address of app.self, not of app, so the record is reached
        // through one more step and app.self has to be set.
        glfwSetWindowUserPointer(window, &app.self);
    }

    static inline std::unique_ptr<HiddenGlWindow> context;
    GLFWwindow* window = nullptr;
};

TEST_F(ApplicationCallbacks, TheWheelZoomsOnlyOutsideTheUserInterface)
{
    scrollCallback(window, 3.0, 1.0);
    // The sign of the vertical offset is turned: 1 becomes -1, which lowers the zoom from 4 to
    // 3.8.
    reference.scrollZoom(-1.0f);
    EXPECT_TRUE(sameView(*app.camera, reference)) << "away from the user: zoom in; the horizontal offset is ignored";
    ImGui::GetIO().WantCaptureMouse = true;
    scrollCallback(window, 0.0, -2.0);
    EXPECT_TRUE(sameView(*app.camera, reference));
}

TEST_F(ApplicationCallbacks, ButtonsReachTheCameraEvenOverTheUserInterface)
{
    ImGui::GetIO().WantCaptureMouse = true;
    mouseButtonCallback(window, 0, 1, 0);
    ImGui::GetIO().WantCaptureMouse = false;
    // This first event just sets the starting point; the orbit comes from the second, 30 - 10 =
    // 20.
    cursorPosCallback(window, 10.0, 10.0);
    cursorPosCallback(window, 30.0, 10.0);
    reference.mouseButton(0, 1);
    reference.mouseMove(20.0f, 0.0f);
    EXPECT_TRUE(sameView(*app.camera, reference)) << "the press over a menu started the orbit";
    mouseButtonCallback(window, 0, 0, 0);
    cursorPosCallback(window, 60.0, 10.0);
    EXPECT_TRUE(sameView(*app.camera, reference)) << "released: no orbit";
}

TEST_F(ApplicationCallbacks, TheFramebufferSizeSetsTheViewportAndTheAspectRatio)
{
    framebufferSizeCallback(window, 1000, 500);
    EXPECT_FLOAT_EQ(app.renderer.aspect, 2.0f);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1000);
    EXPECT_EQ(viewport[3], 500);
    // A minimised window reports a height of 0; the last finite ratio stays.
    framebufferSizeCallback(window, 1000, 0);
    EXPECT_FLOAT_EQ(app.renderer.aspect, 2.0f);
    framebufferSizeCallback(window, 1600, 900);
    EXPECT_FLOAT_EQ(app.renderer.aspect, 16.0f / 9.0f);
}

}  // namespace
