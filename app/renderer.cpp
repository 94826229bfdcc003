/*
 * Copies the mesh and line lists of the stores into OpenGL buffers and draws them. init needs a
 * current context, and registry and camera already set; it creates buffers and shaders first and
 * then subscribes to the mesh store, whose signals each re-upload the one buffer they concern.
 * draw reads the view mode, the camera and the line lists afresh, painting the mesh, then the
 * grid, then the overlays. An upload replaces a buffer's content but not its name, so the vertex
 * layouts recorded by init stay valid.
 */
#include "app/renderer.h"

#include "app/camera.h"
#include "app/stores.h"

#include <glad/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

namespace {
constexpr glm::vec3 clearColor{0.392f, 0.714f, 0.675f};
constexpr glm::vec3 meshColor{1.0f, 1.0f, 0.2f};
constexpr glm::vec3 gridColor{0.161f, 0.29f, 0.478f};
constexpr glm::vec3 sharpEdgeColor{0.1f, 0.1f, 0.1f};
constexpr glm::vec3 vgsEdgeColor{0.9f, 0.1f, 0.1f};
// A mesh 100 units long spans 3 world units, beside a grid of 4 * 1.2 = 4.8.
constexpr float meshScale = 0.03f;
constexpr float gridScale = 1.2f;
constexpr float meshLineWidth = 1.5f;
constexpr float overlayLineWidth = 3.5f;
// The hidden-line fill sits a little behind the wireframe; the overlays a little in front.
constexpr float fillDepthScale = 1.0001f;
constexpr float overlayDepthScale = 0.9999f;
constexpr auto edgesMode = static_cast<std::int32_t>(ViewMode::Edges);

constexpr GLsizei positionStride = 3 * sizeof(float);
// Must match the vertex that buildMeshVertexData writes: three position floats, then three normal
// floats.
constexpr GLsizei meshStride = 6 * sizeof(float);

void setVec3(const Shader& shader, const char* name, const glm::vec3& value)
{
    // A uniform the program lacks has location -1, which OpenGL ignores, so a misspelt name fails
    // silently. The program must be in use.
    glUniform3fv(glGetUniformLocation(shader.id(), name), 1, glm::value_ptr(value));
}

void setFloat(const Shader& shader, const char* name, float value)
{
    glUniform1f(glGetUniformLocation(shader.id(), name), value);
}

void setMat4(const Shader& shader, const char* name, const glm::mat4& value)
{
    glUniformMatrix4fv(glGetUniformLocation(shader.id(), name), 1, GL_FALSE, glm::value_ptr(value));
}

void setMat3(const Shader& shader, const char* name, const glm::mat3& value)
{
    glUniformMatrix3fv(glGetUniformLocation(shader.id(), name), 1, GL_FALSE, glm::value_ptr(value));
}

// Replaces the whole content of the bound array buffer; an empty list leaves an empty store.
void uploadArray(const std::vector<float>& data)
{
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)),
                 data.empty() ? nullptr : data.data(), GL_STATIC_DRAW);
}

void positionAttribute()
{
    // The attribute remembers the buffer bound to GL_ARRAY_BUFFER at this call, in the bound
    // vertex array, so the caller binds both first.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, positionStride, nullptr);
    glEnableVertexAttribArray(0);
}

// Scales the first three columns, which moves every point along the view axis by that factor.
glm::mat4 scaledDepth(glm::mat4 projection, float factor)
{
    // The scale applies in view space, before projecting: a point at z = -10 moves to -10.001 with
    // 1.0001 and to -9.999 with 0.9999. x and y change by the same 0.01 percent, too little to
    // see.
    return projection * glm::scale(glm::mat4(1.0f), glm::vec3(factor));
}

void drawLines(unsigned int vao, const std::vector<float>& lines)
{
    // Three floats a vertex: 5 edges are 30 floats and 10 vertices. The count comes from the list
    // in memory, so that list must match what was last uploaded to the buffer.
    const auto count = static_cast<GLsizei>(lines.size() / 3);
    if (count == 0)
        return;
    glBindVertexArray(vao);
    glDrawArrays(GL_LINES, 0, count);
}
}

std::vector<float> buildMeshVertexData(const MeshModel& mesh)
{
    const std::vector<Vec3f> normals = its_face_unit_normals(mesh);
    std::vector<float> data;
    data.reserve(mesh.faces.size() * 18);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const Vec3f& p = mesh.vertices[static_cast<std::size_t>(mesh.faces[i][k])];
            data.insert(data.end(), {p.x(), p.y(), p.z(), normals[i].x(), normals[i].y(), normals[i].z()});
        }
    }
    return data;
}

void Renderer::init()
{
    glEnable(GL_DEPTH_TEST);
    // Has to come before createLineBuffer uploads gridLines below.
    buildGrid();

    glGenVertexArrays(1, &meshVAO);
    glGenBuffers(1, &meshVBO);
    glBindBuffer(GL_ARRAY_BUFFER, meshVBO);
    glBindVertexArray(meshVAO);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, meshStride, nullptr);
    glEnableVertexAttribArray(0);
    // The normal starts after the three position floats, 12 bytes into the vertex.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, meshStride, reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);

    createLineBuffer(gridVAO, gridVBO, gridLines);
    // The overlay buffers start empty and are filled by the signals connected below.
    createLineBuffer(sharpVAO, sharpVBO, {});
    createLineBuffer(vgsVAO, vgsVBO, {});

    lightingShader = Shader("multiple_lights.vs", "multiple_lights.fs");
    simpleShader = Shader("simple.vs", "simple.fs");

    refreshMeshBuffer();

    MeshStore& store = registry->meshStore;
    // Connected once the buffers exist, since the slots write into them. They capture this, so the
    // renderer must not be moved after init.
    meshChangedConnection = store.meshChanged.connect([this] { refreshMeshBuffer(); });
    sharpEdgesConnection = store.sharpEdgesChanged.connect([this] { uploadSharpEdgeLines(); });
    vgsEdgesConnection = store.vgsBoundaryEdgesChanged.connect([this] { uploadVgsBoundaryEdgeLines(); });

    // Drops triangles facing away from the camera, in GL_LINE polygon mode too. The grid and
    // overlays are GL_LINES and are not culled.
    glEnable(GL_CULL_FACE);
}

void Renderer::buildGrid()
{
    gridLines.clear();
    // Five lines in each direction on the plane y = 0: 10 segments, 60 floats.
    for (int x = -2; x <= 2; ++x)
        gridLines.insert(gridLines.end(), {float(x), 0.0f, -2.0f, float(x), 0.0f, 2.0f});
    for (int z = -2; z <= 2; ++z)
        gridLines.insert(gridLines.end(), {-2.0f, 0.0f, float(z), 2.0f, 0.0f, float(z)});
}

void Renderer::createLineBuffer(unsigned int& vao, unsigned int& vbo, const std::vector<float>& lines)
{
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    uploadArray(lines);
    glBindVertexArray(vao);
    positionAttribute();
}

void Renderer::refreshMeshBuffer()
{
    const std::vector<float> data = buildMeshVertexData(registry->meshStore.getMesh());
    // Six floats a vertex: a cube of 12 triangles gives 216 floats and 36 vertices.
    meshVertexCount = static_cast<int>(data.size() / 6);
    glBindBuffer(GL_ARRAY_BUFFER, meshVBO);
    uploadArray(data);
}

void Renderer::uploadSharpEdgeLines()
{
    glBindBuffer(GL_ARRAY_BUFFER, sharpVBO);
    uploadArray(registry->meshStore.getSharpEdgeLines());
}

void Renderer::uploadVgsBoundaryEdgeLines()
{
    glBindBuffer(GL_ARRAY_BUFFER, vgsVBO);
    uploadArray(registry->meshStore.getVgsBoundaryEdgeLines());
}

void Renderer::setAspectRatio(float ratio)
{
    // A window of 1920 by 0 gives infinity and 0 by 0 gives NaN; isfinite rejects both.
    if (std::isfinite(ratio) && ratio > 0.0f)
        aspect = ratio;
}

glm::mat4 Renderer::projection() const
{
    const float zoom = camera->getZoom();
    // The zoom is the visible height in world units: zoom 10 at 16:9 shows y from -5 to 5 and x
    // from about -8.89 to 8.89.
    return glm::ortho(-aspect * zoom / 2.0f, aspect * zoom / 2.0f, -zoom / 2.0f, zoom / 2.0f, 0.1f, 100.0f);
}

void Renderer::draw()
{
    glClearColor(clearColor.r, clearColor.g, clearColor.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // A stored mode other than Edges is drawn lit.
    const bool edges = registry->appearanceStore.getViewMode() == edgesMode;
    const Shader& program = edges ? simpleShader : lightingShader;
    program.use();
    if (!edges) {
        setVec3(program, "viewPos", camera->position());
        setFloat(program, "material.shininess", 8.0f);
        setVec3(program, "material.color", meshColor);
        setVec3(program, "dirLights[0].direction", {0.0f, -1.0f, 0.0f});
        setVec3(program, "dirLights[0].ambient", glm::vec3(0.05f));
        setVec3(program, "dirLights[0].diffuse", glm::vec3(0.4f));
        setVec3(program, "dirLights[0].specular", glm::vec3(0.0f));
        // Takes the camera's front vector anew in each lit frame, so this light turns with the
        // view.
        setVec3(program, "dirLights[1].direction", camera->front());
        setVec3(program, "dirLights[1].ambient", glm::vec3(0.05f));
        setVec3(program, "dirLights[1].diffuse", glm::vec3(0.5f));
        setVec3(program, "dirLights[1].specular", glm::vec3(0.15f));
    } else {
        setVec3(program, "color", meshColor);
    }

    const glm::mat4 proj = projection();
    const glm::mat4 view = camera->viewMatrix();
    const glm::mat4 model = glm::scale(glm::mat4(1.0f), glm::vec3(meshScale));
    setMat4(program, "projection", proj);
    setMat4(program, "view", view);
    setMat4(program, "model", model);
    // The inverse transpose keeps normals perpendicular under scaling. For the uniform 0.03 it is
    // about 33.3 times the identity, which changes their length but not their direction.
    setMat3(program, "normalsModel", glm::mat3(glm::transpose(glm::inverse(model))));

    glLineWidth(meshLineWidth);
    glPolygonMode(GL_FRONT_AND_BACK, edges ? GL_LINE : GL_FILL);
    if (meshVertexCount > 0) {
        glBindVertexArray(meshVAO);
        glDrawArrays(GL_TRIANGLES, 0, meshVertexCount);
    }
    if (edges) {
        // Second wireframe pass: the same triangles filled in the background colour, slightly
        // deeper. They cover lines of surfaces further back but lose the depth test to the lines
        // on their own surface. Fill mode also has to be back for later drawing.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        setVec3(program, "color", clearColor);
        setMat4(program, "projection", scaledDepth(proj, fillDepthScale));
        // meshVAO is still bound from the line pass, which ran under the same condition.
        if (meshVertexCount > 0)
            glDrawArrays(GL_TRIANGLES, 0, meshVertexCount);
    }

    glLineWidth(meshLineWidth);
    simpleShader.use();
    setVec3(simpleShader, "color", gridColor);
    // In wireframe mode this program still holds the pushed-back projection, and in lit mode its
    // matrices were not set this frame, so all three are set here.
    setMat4(simpleShader, "projection", proj);
    setMat4(simpleShader, "view", view);
    setMat4(simpleShader, "model", glm::scale(glm::mat4(1.0f), glm::vec3(gridScale)));
    drawLines(gridVAO, gridLines);

    const MeshStore& store = registry->meshStore;
    glLineWidth(overlayLineWidth);
    setVec3(simpleShader, "color", sharpEdgeColor);
    setMat4(simpleShader, "model", model);
    // Pulled towards the eye so that the overlay lines win the depth test against the mesh edges
    // they lie on. The view matrix set for the grid still applies.
    setMat4(simpleShader, "projection", scaledDepth(proj, overlayDepthScale));
    drawLines(sharpVAO, store.getSharpEdgeLines());
    setVec3(simpleShader, "color", vgsEdgeColor);
    drawLines(vgsVAO, store.getVgsBoundaryEdgeLines());
}

void Renderer::cleanup()
{
    // Needs the context still current. Names are zeroed and OpenGL ignores name 0, so a second
    // call deletes nothing.
    for (unsigned int* vao : {&meshVAO, &gridVAO, &sharpVAO, &vgsVAO}) {
        glDeleteVertexArrays(1, vao);
        *vao = 0;
    }
    for (unsigned int* vbo : {&meshVBO, &gridVBO, &sharpVBO, &vgsVBO}) {
        glDeleteBuffers(1, vbo);
        *vbo = 0;
    }
}
