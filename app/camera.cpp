/*
 * Turns mouse and key input into two angles, a target point and a zoom value, from which the
 * rotation, eye position and view matrix are computed afresh on each call. In the unrotated camera
 * x points forward, y up and z to the right; the directions used here are these axes turned by
 * rotation().
 */
#include "app/camera.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>

namespace {
constexpr float eyeDistance = 13.0f;
constexpr float lookDistance = 10000.0f;
constexpr float maxPitch = 1.5707964f;
constexpr float radiansPerPixel = 0.01f;
constexpr float unitsPerPixel = 0.03f;
constexpr float zoomPerWheelStep = 0.2f;

// Equal to GLFW's codes, which the window callback passes on unchanged.
constexpr int leftButton = 0;
constexpr int rightButton = 1;
constexpr int releaseAction = 0;
constexpr int pressAction = 1;
}

glm::mat3 Camera::rotation() const
{
    // Pitch is applied first, about z, then yaw about the vertical, so the horizon never tilts.
    const glm::quat yawTurn(glm::vec3(0.0f, yaw, 0.0f));
    const glm::quat pitchTurn(glm::vec3(0.0f, 0.0f, pitch));
    return glm::mat3_cast(yawTurn * pitchTurn);
}

glm::vec3 Camera::position() const
{
    return target - eyeDistance * (rotation() * glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::vec3 Camera::front() const { return glm::normalize(target - position()); }

glm::mat4 Camera::viewMatrix() const
{
    const glm::vec3 eye = position();
    // Taken from the rotation, up stays perpendicular to the view even when looking straight down.
    const glm::vec3 up = rotation() * glm::vec3(0.0f, 1.0f, 0.0f);
    return glm::lookAtRH(eye, eye + lookDistance * front(), up);
}

void Camera::mouseButton(int button, int action)
{
    if (action != pressAction && action != releaseAction)
        return;
    const bool held = action == pressAction;
    if (button == leftButton)
        rotating = held;
    else if (button == rightButton)
        panning = held;
}

void Camera::mouseMove(float dx, float dy)
{
    if (rotating) {
        yaw -= radiansPerPixel * dx;
        pitch = std::clamp(pitch + radiansPerPixel * dy, -maxPitch, maxPitch);
    } else if (panning) {
        const glm::mat3 turn = rotation();
        const glm::vec3 up = turn * glm::vec3(0.0f, 1.0f, 0.0f);
        const glm::vec3 side = turn * glm::vec3(0.0f, 0.0f, 1.0f);
        target = target + unitsPerPixel * dx * side + unitsPerPixel * dy * up;
    }
}

// One wheel step from the default 4.0 gives 3.8 or 4.2.
void Camera::scrollZoom(float value) { setZoom(zoom + zoomPerWheelStep * value); }

void Camera::keyboardZoom(bool out, float deltaTime)
{
    setZoom(out ? zoom + deltaTime : zoom - deltaTime);
}

void Camera::reset()
{
    yaw = defaultYaw;
    pitch = defaultPitch;
    target = glm::vec3(0.0f);
    zoom = defaultZoom;
}

void Camera::setZoom(float value) { zoom = value < 0.0f ? 0.0f : value; }
