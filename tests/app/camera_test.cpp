/*
 * Checks the camera's pose, zoom and drag state against values worked out independently of it.
 * Each table row drives a fresh Camera through a lambda and states the yaw, pitch, target, zoom
 * and drag expected afterwards; one shared test body turns the angles into axes and compares
 * rotation, eye, front and view matrix with them. Two separate tests cover what the rows leave
 * open: the exact rounding order of a pan, and the default pose in plain numbers.
 */
#include "app/camera.h"

#include "support/test_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace {

constexpr float sixth = 0.5235988f;    // pi/6, the default yaw and minus the default pitch
constexpr float quarter = 1.5707964f;  // pi/2, the pitch limit

// What a mouse move would do, judged from outside by dragOf and not read from the camera's button
// state.
enum class Drag { None, Orbit, Pan };

struct Axes {
    glm::vec3 forward, up, side;
};

// The camera's axes written out by trigonometry: pitch about Z first, then yaw about Y.
Axes axesOf(float yaw, float pitch)
{
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // With both angles 0 this gives (1,0,0), (0,1,0) and (0,0,1), so forward, up and side are the
    // columns of the rotation matrix. A positive yaw turns forward towards -Z, a positive pitch
    // raises it, and side stays level at every pitch because its y is 0.
    return {{cp * cy, sp, -cp * sy}, {-sp * cy, cp, sp * sy}, {sy, 0.0f, cy}};
}

// Pans run along the camera's own axes and not the world's, so the pan rows need these to state
// their target.
const Axes defaults = axesOf(sixth, -sixth);

// One row of the table: the input to apply to a new camera and the state it must end in. A target
// written as {} is the origin.
struct Case {
    std::string name;
    std::function<void(Camera&)> drive;
    float yaw;
    float pitch;
    glm::vec3 target;
    float zoom;
    Drag drag;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void expectNear(glm::vec3 actual, glm::vec3 expected, const char* what, float tolerance = 1e-4f)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " component " << k;
}

// Which drag a mouse move would make, told from what one move changes.
Drag dragOf(const Camera& camera)
{
    // Probes a copy, so the camera under test keeps its pose. The x offset of 1 still turns the
    // yaw when the pitch rests at its limit and cannot take the y offset.
    Camera probe = camera;
    probe.mouseMove(1.0f, 1.0f);
    // Rotation is compared first because an orbit also moves the eye round the target; testing
    // position first would report an orbit as a pan.
    if (probe.rotation() != camera.rotation())
        return Drag::Orbit;
    if (probe.position() != camera.position())
        return Drag::Pan;
    return Drag::None;
}

// The second argument is GLFW's action code: 1 press, 0 release, and 2 for the repeat that some
// rows send directly. Button 0 is left, 1 right, 2 middle.
void press(Camera& c, int button) { c.mouseButton(button, 1); }
void release(Camera& c, int button) { c.mouseButton(button, 0); }

class CameraTable : public testing::TestWithParam<Case> {};

TEST_P(CameraTable, PoseZoomAndDragFollowTheInput)
{
    const Case& c = GetParam();
    Camera camera;
    c.drive(camera);

    const Axes axes = axesOf(c.yaw, c.pitch);
    const glm::mat3 r = camera.rotation();
    // Multiplying by a unit vector picks out one column of the matrix.
    expectNear(r * glm::vec3(1, 0, 0), axes.forward, "forward");
    expectNear(r * glm::vec3(0, 1, 0), axes.up, "up");
    expectNear(r * glm::vec3(0, 0, 1), axes.side, "side");
    // The eye lies 13 units behind the target. The zoom does not enter, so rows that change it
    // expect the same eye.
    expectNear(camera.position(), c.target - 13.0f * axes.forward, "eye");
    expectNear(camera.front(), axes.forward, "front");
    EXPECT_NEAR(camera.getZoom(), c.zoom, 1e-5f);
    EXPECT_EQ(dragOf(camera), c.drag);

    // The view puts the target 13 units straight ahead, the side axis to the right, up up.
    const glm::mat4 view = camera.viewMatrix();
    // The 1 in w makes the view's translation apply to the point. View space looks along -Z, hence
    // the -13 for the target. In the rows at the pitch limits forward is vertical, where a view
    // built from the world's up direction would have no side axis.
    const auto seen = [&](glm::vec3 p) { return glm::vec3(view * glm::vec4(p, 1.0f)); };
    expectNear(seen(c.target), {0, 0, -13}, "target in view");
    expectNear(seen(c.target + axes.side), {1, 0, -13}, "side in view");
    expectNear(seen(c.target + axes.up), {0, 1, -13}, "up in view");
}

// The expected values follow from fixed rates. An orbit turns 0.01 radians per unit, so the move
// (10, 20) takes 0.1 from the yaw and adds 0.2 to the pitch. A pan shifts 0.03 per unit: 10 gives
// 0.3. A wheel step is worth 0.2: 4 - 2 * 0.2 = 3.6. A key changes the zoom by the time passed: 4
// - 1.5 + 0.25 = 2.75.
INSTANTIATE_TEST_SUITE_P(
    Camera, CameraTable,
    testing::Values(
        Case{"defaults", [](Camera&) {}, sixth, -sixth, {0, 0, 0}, 4, Drag::None},
        Case{"left press orbits", [](Camera& c) { press(c, 0); }, sixth, -sixth, {}, 4,
             Drag::Orbit},
        Case{"right press pans", [](Camera& c) { press(c, 1); }, sixth, -sixth, {}, 4, Drag::Pan},
        Case{"left release ends the orbit", [](Camera& c) { press(c, 0); release(c, 0); },
             sixth, -sixth, {}, 4, Drag::None},
        Case{"right release ends the pan", [](Camera& c) { press(c, 1); release(c, 1); },
             sixth, -sixth, {}, 4, Drag::None},
        Case{"middle button is ignored", [](Camera& c) { press(c, 2); }, sixth, -sixth, {}, 4,
             Drag::None},
        Case{"repeat action is ignored", [](Camera& c) { c.mouseButton(0, 2); }, sixth, -sixth,
             {}, 4, Drag::None},
        Case{"repeat action keeps a drag", [](Camera& c) { press(c, 1); c.mouseButton(1, 2); },
             sixth, -sixth, {}, 4, Drag::Pan},
        Case{"moving without a button does nothing", [](Camera& c) { c.mouseMove(40, -30); },
             sixth, -sixth, {}, 4, Drag::None},
        Case{"orbit turns yaw against dx and pitch with dy",
             [](Camera& c) { press(c, 0); c.mouseMove(10, 20); },
             sixth - 0.1f, -sixth + 0.2f, {}, 4, Drag::Orbit},
        Case{"pitch stops at the upper limit",
             [](Camera& c) { press(c, 0); c.mouseMove(0, 1000); c.mouseMove(0, 50); },
             sixth, quarter, {}, 4, Drag::Orbit},
        Case{"pitch stops at the lower limit",
             [](Camera& c) { press(c, 0); c.mouseMove(0, -1000); },
             sixth, -quarter, {}, 4, Drag::Orbit},
        Case{"pitch leaves the limit at once",
             [](Camera& c) { press(c, 0); c.mouseMove(0, 1000); c.mouseMove(0, -10); },
             sixth, quarter - 0.1f, {}, 4, Drag::Orbit},
        Case{"pan right moves the target along the side axis",
             [](Camera& c) { press(c, 1); c.mouseMove(10, 0); },
             sixth, -sixth, 0.3f * defaults.side, 4, Drag::Pan},
        Case{"pan up moves the target along the up axis",
             [](Camera& c) { press(c, 1); c.mouseMove(0, 10); },
             sixth, -sixth, 0.3f * defaults.up, 4, Drag::Pan},
        Case{"pan follows the orbited axes",
             [](Camera& c) {
                 press(c, 0);
                 c.mouseMove(-50, 0);
                 // Left has to be let go before the pan, since with both buttons held a move
                 // orbits. The yaw is now 0.5 larger, and -20 * 0.03 = -0.6 goes along the turned
                 // side axis.
                 release(c, 0);
                 press(c, 1);
                 c.mouseMove(-20, 0);
             },
             sixth + 0.5f, -sixth, -0.6f * axesOf(sixth + 0.5f, -sixth).side, 4, Drag::Pan},
        Case{"both buttons orbit and do not pan",
             [](Camera& c) { press(c, 1); press(c, 0); c.mouseMove(10, 0); },
             sixth - 0.1f, -sixth, {}, 4, Drag::Orbit},
        Case{"releasing left under right goes back to panning",
             [](Camera& c) { press(c, 0); press(c, 1); release(c, 0); c.mouseMove(0, 10); },
             sixth, -sixth, 0.3f * defaults.up, 4, Drag::Pan},
        Case{"wheel away zooms in", [](Camera& c) { c.scrollZoom(-2); }, sixth, -sixth, {}, 3.6f,
             Drag::None},
        Case{"wheel towards zooms out", [](Camera& c) { c.scrollZoom(5); }, sixth, -sixth, {}, 5,
             Drag::None},
        Case{"wheel zoom stops at zero", [](Camera& c) { c.scrollZoom(-100); }, sixth, -sixth, {},
             0, Drag::None},
        Case{"key zoom in and out by the frame time",
             [](Camera& c) { c.keyboardZoom(false, 1.5f); c.keyboardZoom(true, 0.25f); },
             sixth, -sixth, {}, 2.75f, Drag::None},
        Case{"key zoom stops at zero and grows from there",
             [](Camera& c) { c.keyboardZoom(false, 10); c.keyboardZoom(true, 0.5f); },
             sixth, -sixth, {}, 0.5f, Drag::None},
        Case{"reset restores the pose and keeps the orbit",
             [](Camera& c) {
                 press(c, 0);
                 c.mouseMove(30, 40);
                 c.scrollZoom(3);
                 // Puts yaw, pitch and zoom back but leaves the button state, so a drag held
                 // across the reset goes on.
                 c.reset();
             },
             sixth, -sixth, {}, 4, Drag::Orbit},
        Case{"reset restores the target and keeps the pan",
             [](Camera& c) {
                 press(c, 1);
                 c.mouseMove(30, 40);
                 c.reset();
             },
             sixth, -sixth, {}, 4, Drag::Pan},
        Case{"orbit after reset starts from the reset pose",
             [](Camera& c) {
                 press(c, 0);
                 // Drives the pitch to its upper limit; if the reset left any of that behind, the
                 // last move would not end at the default pitch.
                 c.mouseMove(0, 1000);
                 c.reset();
                 c.mouseMove(10, 0);
             },
             sixth - 0.1f, -sixth, {}, 4, Drag::Orbit}),
    [](const testing::TestParamInfo<Case>& info) { return testNameFrom(info.param.name); });

// The pan adds the side step to the target first and the up step to that sum, in single
// precision; this pose and these moves are ones where the other grouping rounds differently.
TEST(Camera, PanAddsTheSideStepThenTheUpStep)
{
    Camera camera;
    press(camera, 1);
    // Moves the target off the origin first. Starting from zero, both groupings give the same sum
    // and the test could not tell them apart.
    camera.mouseMove(-40, -40);
    // A pan does not turn the camera, so axes read once serve both moves.
    const glm::mat3 r = camera.rotation();
    const glm::vec3 side = r * glm::vec3(0, 0, 1), up = r * glm::vec3(0, 1, 0);
    const glm::vec3 first = 0.03f * -40.0f * side + 0.03f * -40.0f * up;
    camera.mouseMove(2, 2);
    // Evaluated from left to right as (first + side step) + up step; brackets round the two steps
    // would make it the other grouping.
    const glm::vec3 target = first + 0.03f * 2.0f * side + 0.03f * 2.0f * up;
    // Exact equality on purpose: a tolerance would hide the difference in the last bit that this
    // test looks for.
    EXPECT_EQ(camera.position(), target - 13.0f * (r * glm::vec3(1, 0, 0)));
}

TEST(Camera, DefaultPoseLooksDownAtTheOriginFromAboveAndAside)
{
    const Camera camera;
    // With 30 degrees of yaw and -30 of pitch, forward is (0.866 * 0.866, -0.5, -0.866 * 0.5) =
    // (0.75, -0.5, -0.433), and -13 times that is this eye. The literals have three decimals,
    // hence the wider tolerance.
    expectNear(camera.position(), {-9.75f, 6.5f, 5.629f}, "eye", 1e-3f);
    expectNear(camera.front(), {0.75f, -0.5f, -0.433f}, "front", 1e-3f);
    expectNear(camera.rotation() * glm::vec3(0, 1, 0), {0.433f, 0.866f, -0.25f}, "up", 1e-3f);
    expectNear(camera.rotation() * glm::vec3(0, 0, 1), {0.5f, 0.0f, 0.866f}, "side", 1e-3f);
}

}
