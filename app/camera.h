#pragma once

#include <glm/glm.hpp>

// The orbit camera: two angles turn it about a target point it looks at from a fixed
// distance. The zoom is the height of the orthographic view box, not a distance.
class Camera {
public:
    Camera() = default;

    glm::mat3 rotation() const;
    glm::vec3 position() const;
    glm::vec3 front() const;
    float getZoom() const { return zoom; }
    glm::mat4 viewMatrix() const;

    void mouseButton(int button, int action);
    void mouseMove(float dx, float dy);
    void scrollZoom(float value);
    void keyboardZoom(bool out, float deltaTime);
    void reset();

private:
    static constexpr float defaultYaw = 0.5235988f;
    static constexpr float defaultPitch = -0.5235988f;
    static constexpr float defaultZoom = 4.0f;

    void setZoom(float value);

    bool rotating = false;
    bool panning = false;
    float yaw = defaultYaw;
    float pitch = defaultPitch;
    glm::vec3 target{0.0f};
    float zoom = defaultZoom;
};
