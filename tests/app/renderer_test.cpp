/*
 * Renders frames in a hidden OpenGL window and judges them by the colour of their pixels, next to
 * plain tests of the vertex data, the grid and the aspect ratio. The fixture keeps one GL context
 * for the suite, while each test has its own registry and camera. start() connects and initialises
 * a renderer, store changes then reach it through signals, and draw() renders a frame and copies
 * it into a Picture. onScreen() repeats the renderer's transform to find where a mesh point lands
 * in that copy. GL objects must be released by cleanup() before the context goes.
 */
#include "app/camera.h"
#include "app/renderer.h"
#include "app/stores.h"

#include "support/capture.h"
#include "support/gl_window.h"
#include "support/shapes.h"
#include "support/temp_dir.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// 320 / 180 is 16:9, the ratio a new Renderer starts with, so pictures are undistorted until a
// test sets another ratio.
constexpr int width = 320;
constexpr int height = 180;

struct Rgb {
    int r, g, b;
};

// Each channel is compared on its own, which absorbs rounding in the framebuffer. With the default
// tolerance a red of 100 matches 106 but not 107.
bool near(Rgb a, Rgb b, int tolerance = 6)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Rounds to the nearest 8-bit level: 0.392 * 255 = 99.96 becomes 100. Channels are expected in 0
// to 1, as nothing is clamped.
Rgb toRgb(const glm::vec3& c)
{
    return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
}

// These must equal the colours the renderer draws with. In 8 bits the clear colour is (100, 182,
// 172) and the grid (41, 74, 122), so they differ by at least 50 in every channel, well beyond the
// tolerances used below.
const Rgb clearColor = toRgb({0.392f, 0.714f, 0.675f});
const Rgb gridColor = toRgb({0.161f, 0.29f, 0.478f});
const Rgb sharpColor = toRgb({0.1f, 0.1f, 0.1f});
const Rgb vgsColor = toRgb({0.9f, 0.1f, 0.1f});

// The material is yellow (1, 1, 0.2); lit, it keeps red equal to green and blue far below them.
bool meshShade(Rgb c) { return c.r > 30 && std::abs(c.r - c.g) <= 12 && c.b < c.r / 2; }

// A copy of the framebuffer taken at construction, so a later draw does not alter it. The GL
// context must be current at that moment.
class Picture {
public:
    Picture() : pixels_(std::size_t(width) * height * 3)
    {
        glFinish();
        // With the default alignment of 4, rows whose byte length is not a multiple of 4 would be
        // padded. At 320 * 3 = 960 bytes there is no padding, but an alignment of 1 keeps the
        // index arithmetic in at() right for other widths too.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
    }

    // x to the right, y upwards from the bottom row, as OpenGL counts.
    Rgb at(int x, int y) const
    {
        // A point outside the picture reads the nearest border pixel instead of running past the
        // buffer. Pixel (2, 1) starts at byte (1 * 320 + 2) * 3 = 966.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const std::size_t i = (std::size_t(y) * width + std::size_t(x)) * 3;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }

    // Whether a pixel within `radius` of (x, y) passes the test.
    bool around(glm::vec2 p, const std::function<bool(Rgb)>& test, int radius = 2) const
    {
        // Searches a square, 5 by 5 pixels for radius 2, because a thin line may be rasterised a
        // pixel beside its computed position.
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (test(at(int(p.x) + dx, int(p.y) + dy)))
                    return true;
        return false;
    }

    int count(const std::function<bool(Rgb)>& test) const
    {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                n += test(at(x, y)) ? 1 : 0;
        return n;
    }

private:
    std::vector<unsigned char> pixels_;
};

// A cube of edge `edge` centred on `centre` (both in the mesh's own units).
IndexedMesh centredCube(float edge, Vec3f centre = Vec3f::Zero())
{
    // Shifting by half the edge centres a cube that has one corner at the origin: for edge 60 the
    // corners move from 0 and 60 to -30 and 30.
    IndexedMesh m = shapes::cube(edge);
    for (Vec3f& v : m.vertices)
        v += centre - Vec3f::Constant(edge / 2);
    return m;
}

class RendererTest : public testing::Test {
protected:
    // The context is created before the first test and dropped after the last, so each TearDown()
    // can still delete GL objects.
    static void SetUpTestSuite() { context = std::make_unique<HiddenGlWindow>(width, height); }
    static void TearDownTestSuite() { context.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no GL call in it runs
        // without a context.
        ASSERT_NE(context, nullptr);
        previousDirectory = std::filesystem::current_path();
        // Shader files are looked up relative to the working directory, so start() depends on this
        // line.
        std::filesystem::current_path(QUORVEX_SOURCE_DIR);
        glViewport(0, 0, width, height);
        // glGetError hands out one recorded error per call. Draining them all keeps an earlier
        // test's error out of this test's checks.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void TearDown() override
    {
        // The pointer is null if start() was not called or if the test has already cleaned up and
        // reset it, which avoids a second cleanup.
        if (renderer) {
            renderer->cleanup();
            renderer.reset();
        }
        std::filesystem::current_path(previousDirectory);
    }

    // The renderer on a registry of its own whose default mesh does not exist (an empty mesh).
    Renderer& start()
    {
        // The registry and the camera are assigned before init(), which subscribes to the
        // registry's stores. The returned reference is valid until the renderer is reset.
        renderer = std::make_unique<Renderer>();
        renderer->registry = &registry;
        renderer->camera = camera;
        renderer->init();
        return *renderer;
    }

    Picture draw()
    {
        renderer->draw();
        return Picture();
    }

    // Where a point of the mesh (its own units) lands in the picture.
    glm::vec2 onScreen(const Vec3f& p) const
    {
        // Must match the scale the renderer gives the mesh, or the pixel lookups miss. A cube
        // corner at 30 lands at 0.9 in the scene.
        const glm::mat4 model = glm::scale(glm::mat4(1.0f), glm::vec3(0.03f));
        return onScreen(model, glm::vec3(p.x(), p.y(), p.z()));
    }

    glm::vec2 onScreen(const glm::mat4& model, const glm::vec3& p) const
    {
        // The matrices apply from right to left, and dividing by w gives coordinates from -1 to 1
        // for visible points. An x of 0 maps to pixel 160 and 0.5 to pixel 240; y grows upwards,
        // as in Picture. Asking the renderer for its projection keeps this right after an aspect
        // change.
        const glm::vec4 clip = renderer->projection() * camera->viewMatrix() * model * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {(ndc.x + 1.0f) / 2.0f * width, (ndc.y + 1.0f) / 2.0f * height};
    }

    static inline std::unique_ptr<HiddenGlWindow> context;

    std::filesystem::path previousDirectory;
    std::shared_ptr<Camera> camera = std::make_shared<Camera>();
    // Declared before the renderer, which keeps a pointer to it, so the renderer is destroyed
    // first.
    StoreRegistry registry{"./no_such_mesh.stl"};
    std::unique_ptr<Renderer> renderer;
};

// The visible faces of a centred cube seen from the default camera (the eye is at -x, +y, +z),
// as a point inside each face away from the two diagonals that split it.
struct FacePoint {
    const char* face;
    Vec3f point;
};

// Unequal factors keep the points off the diagonals: for half = 30 the top point is (12, 30, -21),
// while a diagonal needs |x| = |z|. The order matters, since the shading test takes index 1 to be
// the top face.
std::vector<FacePoint> visibleFacePoints(float half)
{
    return {{"-x", Vec3f(-half, 0.4f * half, -0.7f * half)},
            {"+y", Vec3f(0.4f * half, half, -0.7f * half)},
            {"+z", Vec3f(0.4f * half, -0.7f * half, half)}};
}

TEST(BuildMeshVertexData, EveryCornerCarriesItsPositionAndTheFaceNormal)
{
    MeshModel mesh;
    mesh.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 2)};
    mesh.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 1)};
    // Six floats per corner, position then normal. The second face runs 0, 3, 1, so its normal is
    // (0, 0, 2) x (1, 0, 0) = (0, 2, 0), scaled to (0, 1, 0); the edge of length 2 shows that the
    // normal is normalised.
    const std::vector<float> expected = {
        0, 0, 0, 0, 0, 1,   1, 0, 0, 0, 0, 1,  0, 1, 0, 0, 0, 1,
        0, 0, 0, 0, 1, 0,   0, 0, 2, 0, 1, 0,  1, 0, 0, 0, 1, 0,
    };
    const std::vector<float> data = buildMeshVertexData(mesh);
    ASSERT_EQ(data.size(), expected.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_NEAR(data[i], expected[i], 1e-6f) << "float " << i;
}

TEST(BuildMeshVertexData, SizesFollowTheFaceCount)
{
    struct Case {
        IndexedMesh mesh;
        std::size_t floats;
    };
    // A face takes 3 corners * 6 floats = 18, so the cube needs 216. The empty mesh must give an
    // empty vector, and the loop over faces then does nothing.
    const std::vector<Case> cases = {
        {IndexedMesh{}, 0}, {shapes::tetrahedron(), 4 * 18}, {shapes::cube(), 12 * 18}, {shapes::icosahedron(), 20 * 18}};
    for (const Case& c : cases) {
        const std::vector<float> data = buildMeshVertexData(MeshModel(c.mesh));
        ASSERT_EQ(data.size(), c.floats);
        // Every normal is of unit length and the same at the three corners of its face.
        for (std::size_t f = 0; f < data.size() / 18; ++f) {
            // The normal follows the 3 position floats of the first corner. The other corners
            // repeat it 6 and 12 floats further on, and must match exactly, not just nearly.
            const float* n = &data[f * 18 + 3];
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
            for (int k = 1; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    EXPECT_EQ(data[f * 18 + std::size_t(k) * 6 + 3 + std::size_t(j)], n[j]);
        }
    }
}

TEST(BuildGrid, TenLinesOnTheFloorFromMinusTwoToTwo)
{
    Renderer renderer;
    renderer.buildGrid();
    // x = -2 .. 2 running along z, then z = -2 .. 2 running along x.
    std::vector<float> expected;
    // Five lines each way, 2 end points of 3 floats per line: 10 * 6 = 60 floats. The order of
    // lines and end points is part of the check.
    for (int x = -2; x <= 2; ++x)
        expected.insert(expected.end(), {float(x), 0, -2, float(x), 0, 2});
    for (int z = -2; z <= 2; ++z)
        expected.insert(expected.end(), {-2, 0, float(z), 2, 0, float(z)});
    EXPECT_EQ(renderer.gridLines, expected);
    ASSERT_EQ(renderer.gridLines.size(), 60u);
    // The first and last lines are also written out as literals, so an error in the loops above
    // cannot hide one in the grid.
    EXPECT_EQ(std::vector<float>(renderer.gridLines.begin(), renderer.gridLines.begin() + 6),
              (std::vector<float>{-2, 0, -2, -2, 0, 2}));
    EXPECT_EQ(std::vector<float>(renderer.gridLines.end() - 6, renderer.gridLines.end()),
              (std::vector<float>{-2, 0, 2, 2, 0, 2}));
    // If the second call appended, the size would be 120.
    renderer.buildGrid();
    EXPECT_EQ(renderer.gridLines.size(), 60u) << "building again replaces the grid";
}

TEST(RendererAspect, AMinimisedWindowKeepsTheLastUsableRatio)
{
    struct Case {
        float given;
        float kept;
    };
    const float start = 16.0f / 9.0f;
    // 1920 / 0 is infinity in floating point, the ratio a window of zero height yields. NaN, zero
    // and negative ratios are likewise to be ignored, leaving the previous value.
    const std::vector<Case> cases = {{2.0f, 2.0f},
                                     {0.5f, 0.5f},
                                     {1920.0f / 0.0f, start},
                                     {std::nanf(""), start},
                                     {0.0f, start},
                                     {-1.0f, start}};
    for (const Case& c : cases) {
        // A new renderer for each case, so the value kept is the starting ratio and not one
        // accepted from an earlier case.
        Renderer renderer;
        EXPECT_FLOAT_EQ(renderer.aspect, 1.7777778f);
        renderer.setAspectRatio(c.given);
        EXPECT_FLOAT_EQ(renderer.aspect, c.kept) << "given " << c.given;
    }
}

TEST_F(RendererTest, TheFourShadersBuildWithoutAMessageAndDeclareEveryUniformSet)
{
    // Capturing has to begin before start(), because the shaders are compiled there and would
    // print their errors then.
    StdoutCapture out;
    Renderer& r = start();
    EXPECT_EQ(out.text(), "");
    for (const Shader* shader : {&r.lightingShader, &r.simpleShader}) {
        GLint linked = 0;
        glGetProgramiv(shader->id(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
    // glGetUniformLocation gives -1 for a name that is not an active uniform. That includes one
    // declared but unused, which the GLSL compiler may drop, so this check asks for more than a
    // declaration.
    for (const char* name : {"projection", "view", "model", "normalsModel", "viewPos", "material.shininess",
                             "material.color", "dirLights[0].direction", "dirLights[0].ambient",
                             "dirLights[0].diffuse", "dirLights[0].specular", "dirLights[1].direction",
                             "dirLights[1].ambient", "dirLights[1].diffuse", "dirLights[1].specular"})
        EXPECT_NE(glGetUniformLocation(r.lightingShader.id(), name), -1) << name;
    for (const char* name : {"projection", "view", "model", "color"})
        EXPECT_NE(glGetUniformLocation(r.simpleShader.id(), name), -1) << name;
}

TEST_F(RendererTest, AMissingShaderFileIsReportedAndStartUpGoesOn)
{
    TempDir empty;
    // Replaces the source directory set in SetUp(), so start() finds no shader files at all.
    // TearDown() goes back to the original directory.
    std::filesystem::current_path(empty.path(""));
    StdoutCapture out;
    Renderer& r = start();
    const std::string text = out.text();
    // The messages are searched for one by one because the compiler's log between them differs
    // from driver to driver.
    EXPECT_NE(text.find("ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ: "), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR::SHADER_COMPILATION_ERROR of type: VERTEX\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR::SHADER_COMPILATION_ERROR of type: FRAGMENT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR::PROGRAM_LINKING_ERROR of type: PROGRAM\n"), std::string::npos) << text;
    EXPECT_NE(r.lightingShader.id(), 0u) << "the program name is kept all the same";

    registry.meshStore.setMesh(centredCube(60));
    const Picture picture = draw();
    EXPECT_TRUE(near(picture.at(5, 5), clearColor)) << "the frame is still cleared";
    EXPECT_EQ(picture.count(meshShade), 0) << "the passes without a program draw nothing";
}

TEST_F(RendererTest, ACompileErrorPrintsTheLogBetweenTheHeaderAndTheSeparator)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path("Resources/Shaders"));
    dir.write("Resources/Shaders/good.vs", "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n");
    dir.write("Resources/Shaders/broken.fs", "#version 330 core\nvoid main() { this is not glsl }\n");
    std::filesystem::current_path(dir.path(""));
    StdoutCapture out;
    // The constructor reads, compiles and links at once, taking bare file names that it finds in
    // Resources/Shaders under the working directory.
    const Shader shader("good.vs", "broken.fs");
    const std::string text = out.text();
    const std::string header = "ERROR::SHADER_COMPILATION_ERROR of type: FRAGMENT\n";
    const std::string separator = "\n -- --------------------------------------------------- -- \n";
    // A match at position 0 means that nothing was printed before the header.
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    const std::size_t end = text.find(separator);
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_GT(end, header.size()) << "the compiler's log stands between them";
    EXPECT_EQ(text.find("VERTEX"), std::string::npos) << "the good shader prints nothing";
    // Searching from the separator onwards proves the order: the link error follows the compile
    // log, since a program with a broken stage cannot link.
    EXPECT_NE(text.find("ERROR::PROGRAM_LINKING_ERROR of type: PROGRAM\n", end), std::string::npos) << text;
}

TEST_F(RendererTest, MeshChangesRefillTheVertexBuffer)
{
    Renderer& r = start();
    EXPECT_EQ(r.meshVertexCount, 0);
    struct Case {
        IndexedMesh mesh;
        int vertices;
    };
    IndexedMesh twoFaces;
    twoFaces.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)};
    twoFaces.faces = {Vec3i(0, 1, 2), Vec3i(1, 3, 2)};
    // The sequence grows the buffer, empties it and fills it again, so data left from a larger
    // mesh would show up in the size.
    for (const Case& c : std::vector<Case>{{twoFaces, 6}, {shapes::cube(), 36}, {IndexedMesh{}, 0}, {twoFaces, 6}}) {
        registry.meshStore.setMesh(c.mesh);
        EXPECT_EQ(r.meshVertexCount, c.vertices);
        // Starting at -1 keeps a failed query from passing for an empty buffer. For the cube the
        // expected size is 36 vertices * 6 floats * 4 bytes = 864.
        GLint bytes = -1;
        glBindBuffer(GL_ARRAY_BUFFER, r.meshVBO);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        EXPECT_EQ(bytes, c.vertices * 6 * int(sizeof(float)));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererTest, AnEmptySceneShowsOnlyTheGridAndRaisesNoError)
{
    start();
    const Picture picture = draw();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The grid lies on the floor, scaled by 1.2: its lines at x = 1.2 and z = -1.2 are visible,
    // the middle of a grid cell is not.
    const glm::mat4 gridModel = glm::scale(glm::mat4(1.0f), glm::vec3(1.2f));
    const auto isGrid = [](Rgb c) { return near(c, gridColor); };
    // The points are in grid units before scaling, each on a line but away from the crossings: (1,
    // 0, 0.5) lies on x = 1, halfway between z = 0 and z = 1.
    for (const glm::vec3& onLine : {glm::vec3(1, 0, 0.5f), glm::vec3(-0.5f, 0, -1), glm::vec3(0, 0, 1.5f)})
        EXPECT_TRUE(picture.around(onScreen(gridModel, onLine), isGrid)) << onLine.x << " " << onLine.z;
    EXPECT_TRUE(near(picture.at(int(onScreen(gridModel, {0.5f, 0, 0.5f}).x), int(onScreen(gridModel, {0.5f, 0, 0.5f}).y)),
                     clearColor));
    EXPECT_TRUE(near(picture.at(2, height - 3), clearColor)) << "outside the grid: the clear colour";
    EXPECT_GT(picture.count(isGrid), 200);
    // The tighter tolerance of 2 also rules out blended pixels along the lines, so each pixel must
    // have one of the two colours.
    EXPECT_EQ(picture.count([&](Rgb c) { return !near(c, gridColor, 2) && !near(c, clearColor, 2); }), 0)
        << "nothing but the grid and the clear colour";
}

TEST_F(RendererTest, TheLitCubeShowsItsThreeVisibleFacesInDifferentShades)
{
    start();
    registry.meshStore.setMesh(centredCube(60));
    const Picture picture = draw();
    std::vector<Rgb> shades;
    for (const FacePoint& f : visibleFacePoints(30)) {
        const glm::vec2 p = onScreen(f.point);
        const Rgb c = picture.at(int(p.x), int(p.y));
        EXPECT_TRUE(meshShade(c)) << f.face << ": " << c.r << " " << c.g << " " << c.b;
        shades.push_back(c);
    }
    // Flat shading: each face has one brightness, and the two lights give every face its own.
    for (std::size_t i = 0; i < shades.size(); ++i)
        for (std::size_t j = i + 1; j < shades.size(); ++j)
            EXPECT_GT(std::abs(shades[i].r - shades[j].r), 10) << i << " and " << j;
    // The top face catches both lights and is the brightest.
    EXPECT_GT(shades[1].r, shades[0].r);
    EXPECT_GT(shades[1].r, shades[2].r);
    EXPECT_TRUE(near(picture.at(2, 2), clearColor));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererTest, EdgesModeDrawsTheWireframeOverTheBackgroundFill)
{
    start();
    registry.meshStore.setMesh(centredCube(60));
    // The filled cube's pixel count is the yardstick for the wireframe below, which must cover
    // less than a third of it.
    const int litPixels = draw().count(meshShade);
    registry.appearanceStore.setViewMode(static_cast<std::int32_t>(ViewMode::Edges));
    const Picture picture = draw();
    for (const FacePoint& f : visibleFacePoints(30)) {
        const glm::vec2 p = onScreen(f.point);
        EXPECT_TRUE(near(picture.at(int(p.x), int(p.y)), clearColor)) << f.face << " is filled with the background";
    }
    // Lines carry the plain material colour, (255, 255, 51) in 8 bits, without lighting. Among the
    // points tested next, (0, 30, 0) is the centre of the top face and so lies on its diagonal
    // whichever way the face is split.
    const auto isLine = [](Rgb c) { return near(c, toRgb({1.0f, 1.0f, 0.2f}), 8); };
    // The middle of the edge between the top and the front-left face, and the diagonal of the top.
    for (const Vec3f& onEdge : {Vec3f(-30, 30, 0), Vec3f(0, 30, 0), Vec3f(30, 0, 30)})
        EXPECT_TRUE(picture.around(onScreen(onEdge), isLine)) << onEdge.transpose();
    const int linePixels = picture.count(isLine);
    EXPECT_GT(linePixels, 100);
    EXPECT_LT(linePixels, litPixels / 3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererTest, EdgesModeHidesTheLinesOfAMeshBehindAnother)
{
    start();
    registry.appearanceStore.setViewMode(static_cast<std::int32_t>(ViewMode::Edges));
    const auto isLine = [](Rgb c) { return meshShade(c); };
    // A small cube straight behind the big one, seen alone, shows its lines; behind the big
    // one it adds none.
    const glm::vec3 front = camera->front();
    // The model scale is the same on every axis, so the camera's viewing direction also holds in
    // mesh units. 100 units along it, 3 in the scene, puts the small cube beyond the big one
    // centred at the origin.
    const Vec3f behind = Vec3f(front.x, front.y, front.z) * 100.0f;
    const IndexedMesh small = centredCube(20, behind);
    const IndexedMesh big = centredCube(60);
    registry.meshStore.setMesh(small);
    // Counted alone first: without proof that the small cube is in view, finding no extra lines
    // later would mean nothing.
    const int smallAlone = draw().count(isLine);
    registry.meshStore.setMesh(big);
    const int bigAlone = draw().count(isLine);
    IndexedMesh both = big;
    shapes::append(both, small);
    registry.meshStore.setMesh(both);
    const int together = draw().count(isLine);
    EXPECT_GT(smallAlone, 50);
    // Hidden lines depend on the background fill also writing depth for the big cube. A few pixels
    // of difference are allowed.
    EXPECT_NEAR(together, bigAlone, 3);
}

TEST_F(RendererTest, TheSharpEdgeOverlayDrawsTheTwelveCubeEdges)
{
    start();
    registry.meshStore.setMesh(centredCube(60));
    const auto isSharp = [](Rgb c) { return near(c, sharpColor, 8); };
    EXPECT_EQ(draw().count(isSharp), 0) << "switched off: no overlay";
    registry.appearanceStore.setShowSharpEdges(true);
    // 12 edges of 6 floats each. The diagonals are left out because the two triangles of a side
    // are coplanar.
    EXPECT_EQ(registry.meshStore.getSharpEdgeLines().size(), 12u * 6);
    for (const auto mode : {ViewMode::Default, ViewMode::Edges}) {
        registry.appearanceStore.setViewMode(static_cast<std::int32_t>(mode));
        const Picture picture = draw();
        // The nine edges that bound the visible faces: their middles are in the overlay colour.
        const float h = 30;
        // The three visible faces have 9 distinct edges between them; the other 3 of the cube's 12
        // meet at the far corner and are hidden.
        for (const Vec3f& middle : {Vec3f(-h, h, 0), Vec3f(0, h, h), Vec3f(-h, 0, h), Vec3f(h, h, 0),
                                    Vec3f(0, h, -h), Vec3f(-h, -h, 0), Vec3f(0, -h, h), Vec3f(-h, 0, -h),
                                    Vec3f(h, 0, h)})
            EXPECT_TRUE(picture.around(onScreen(middle), isSharp)) << middle.transpose();
        // The top's centre lies on its diagonal, where the sharp colour must be absent in both
        // modes. The smaller radius keeps the search close to that line.
        EXPECT_FALSE(picture.around(onScreen(Vec3f(0, h, 0)), isSharp, 1)) << "the top's diagonal is not sharp";
    }
    registry.appearanceStore.setShowSharpEdges(false);
    EXPECT_EQ(draw().count(isSharp), 0) << "switched off again";
}

TEST_F(RendererTest, TheVgsOverlayIsDrawnInRed)
{
    start();
    registry.meshStore.setMesh(centredCube(60));
    const auto isVgs = [](Rgb c) { return near(c, vgsColor, 8); };
    EXPECT_EQ(draw().count(isVgs), 0);
    // The edge between the top and the front-left face, and the one between top and front.
    registry.meshStore.setEdgeLines({{2, 6}, {6, 7}}, VgsBoundaryOverlay);
    // The edge list was handed straight to the store as vertex pairs, so this tests the drawing
    // and not the choice of edges. Both pairs share vertex 6, the corner (-30, 30, 30).
    const Picture picture = draw();
    EXPECT_TRUE(picture.around(onScreen(Vec3f(-30, 30, 0)), isVgs));
    EXPECT_TRUE(picture.around(onScreen(Vec3f(0, 30, 30)), isVgs));
    EXPECT_FALSE(picture.around(onScreen(Vec3f(-30, 0, 30)), isVgs)) << "an edge not in the list";
    registry.meshStore.setEdgeLines({}, VgsBoundaryOverlay);
    EXPECT_EQ(draw().count(isVgs), 0) << "an empty list draws nothing";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererTest, TheViewFollowsTheAspectRatioAndComesBackAfterAMinimisedWindow)
{
    Renderer& r = start();
    registry.meshStore.setMesh(centredCube(60));
    const int wide = draw().count(meshShade);
    r.setAspectRatio(float(width) / 0.0f);
    EXPECT_TRUE(std::isfinite(r.aspect));
    // The count must be identical, not just close, because the ratio and therefore the projection
    // are unchanged.
    EXPECT_EQ(draw().count(meshShade), wide) << "a zero height changes nothing";
    // A ratio twice as wide squeezes the cube to half its width on the same picture.
    r.setAspectRatio(2.0f * 16.0f / 9.0f);
    const int squeezed = draw().count(meshShade);
    // Doubling the ratio halves the horizontal scale and leaves the height alone, so the area
    // halves too. The margin of 0.1 covers pixels gained or lost at the outline.
    EXPECT_NEAR(double(squeezed) / wide, 0.5, 0.1);
}

TEST_F(RendererTest, SubscriptionsEndWithTheRenderer)
{
    {
        Renderer& r = start();
        // One of the two slots belongs to the appearance store, which is why one remains after the
        // renderer has gone.
        EXPECT_EQ(registry.meshStore.meshChanged.num_slots(), 2u) << "after the appearance store";
        EXPECT_EQ(registry.meshStore.sharpEdgesChanged.num_slots(), 1u);
        EXPECT_EQ(registry.meshStore.vgsBoundaryEdgesChanged.num_slots(), 1u);
        r.cleanup();
        renderer.reset();
    }
    EXPECT_EQ(registry.meshStore.meshChanged.num_slots(), 1u);
    EXPECT_EQ(registry.meshStore.sharpEdgesChanged.num_slots(), 0u);
    EXPECT_EQ(registry.meshStore.vgsBoundaryEdgesChanged.num_slots(), 0u);
    // Later changes reach no destroyed renderer.
    registry.appearanceStore.setShowSharpEdges(true);
    // With the overlay switched on, a new mesh still yields 12 * 6 = 72 floats of edge lines, so
    // the stores keep working together without a renderer.
    registry.meshStore.setMesh(centredCube(60));
    EXPECT_EQ(registry.meshStore.getSharpEdgeLines().size(), 72u);
}

TEST_F(RendererTest, CleanupDeletesEveryObject)
{
    Renderer& r = start();
    // The names are copied first, so the checks after cleanup() do not depend on what it leaves in
    // the members.
    const std::vector<unsigned int> arrays = {r.meshVAO, r.gridVAO, r.sharpVAO, r.vgsVAO};
    const std::vector<unsigned int> buffers = {r.meshVBO, r.gridVBO, r.sharpVBO, r.vgsVBO};
    // glIsVertexArray is true only for a name that has been bound at least once, so this shows the
    // arrays were really set up. After deletion the same query gives false.
    for (unsigned int name : arrays)
        EXPECT_EQ(glIsVertexArray(name), GL_TRUE);
    r.cleanup();
    for (unsigned int name : arrays)
        EXPECT_EQ(glIsVertexArray(name), GL_FALSE);
    for (unsigned int name : buffers)
        EXPECT_EQ(glIsBuffer(name), GL_FALSE);
    // Leaves the pointer null, so TearDown() does not call cleanup() a second time.
    renderer.reset();
}

}  // namespace
