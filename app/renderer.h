#pragma once

#include "app/shader.h"
#include "mesh/mesh_model.h"

#include <boost/signals2/connection.hpp>
#include <glm/glm.hpp>

#include <memory>
#include <vector>

class Camera;
class StoreRegistry;

// For every face, for its three corners: the corner's position, then the face's unit normal
// (18 floats a face; faces are shaded flat and share no vertices).
std::vector<float> buildMeshVertexData(const MeshModel& mesh);

// Draws the scene of a frame: the mesh (lit, or as a hidden-line wireframe), the floor grid and
// the two edge overlays. Its buffers follow the MeshStore through its change signals.
class Renderer {
public:
    // Set before any OpenGL context exists.
    StoreRegistry* registry = nullptr;
    float aspect = 16.0f / 9.0f;
    std::shared_ptr<Camera> camera;
    std::vector<float> gridLines;

    // Set by init.
    int meshVertexCount = 0;
    unsigned int meshVAO = 0, meshVBO = 0;
    unsigned int gridVAO = 0, gridVBO = 0;
    unsigned int sharpVAO = 0, sharpVBO = 0;
    unsigned int vgsVAO = 0, vgsVBO = 0;
    Shader lightingShader;
    Shader simpleShader;

    void init();
    void draw();
    void cleanup();
    // Keeps the last usable ratio when a minimised window reports a height of 0.
    void setAspectRatio(float ratio);

    void buildGrid();
    void createLineBuffer(unsigned int& vao, unsigned int& vbo, const std::vector<float>& lines);

    void refreshMeshBuffer();
    void uploadSharpEdgeLines();
    void uploadVgsBoundaryEdgeLines();

    // The orthographic projection of the current zoom and aspect ratio.
    glm::mat4 projection() const;

private:
    // The registry outlives the renderer; these end the subscriptions with it.
    boost::signals2::scoped_connection meshChangedConnection;
    boost::signals2::scoped_connection sharpEdgesConnection;
    boost::signals2::scoped_connection vgsEdgesConnection;
};
