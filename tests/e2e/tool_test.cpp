#include "e2e/tool_session.h"
#include "mesh/stl_file.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Where the controls are with the embedded 17 px font in a 1920 x 1080 window.
namespace screen {
constexpr int menuY = 12;
constexpr int fileX = 22, subdivisionX = 175;
constexpr int importY = 40, exportY = 62;       // items of the File menu at x = 32
constexpr int optionsY = 40, subdivideY = 62;   // items of the Subdivision menu at x = 165
constexpr int typeComboX = 370, typeComboY = 43, noSmoothingY = 156;
constexpr int countSliderX = 370, countSliderY = 70;
constexpr int dialogTitleX = 700, dialogTitleY = 322;  // the file dialog is centred, 720 x 460
constexpr int fileNameX = 880, fileNameY = 696;
}  // namespace screen

bool dark(Rgb c) { return c.r < 50 && c.g < 50 && c.b < 50; }
bool dialogTitle(Rgb c) { return near(c, Rgb{41, 74, 122}, 12); }
bool sliderGrab(Rgb c) { return near(c, Rgb{61, 133, 224}, 16); }
bool toastBackground(Rgb c) { return near(c, Rgb{24, 25, 26}, 3); }

// Lit faces of the yellow material keep red and green equal and blue far below.
bool meshShade(Rgb c) { return c.r > 30 && std::abs(c.r - c.g) <= 14 && c.b < c.r / 2; }

// The scene part of the screen, below the menu bar.
int meshPixels(const Screenshot& shot) { return shot.count(0, 40, shot.width, shot.height, meshShade); }

int differingPixels(const Screenshot& a, const Screenshot& b)
{
    if (a.width != b.width || a.height != b.height)
        return a.width * a.height;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            n += near(a.at(x, y), b.at(x, y), 2) ? 0 : 1;
    return n;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ToolTest : public testing::Test {
protected:
    void SetUp() override { server = std::make_unique<XServer>("1920x1080x24"); }
    void TearDown() override
    {
        // For a look at what the user would have seen when a test failed.
        const char* keep = std::getenv("QUORVEX_E2E_SHOTS");
        if (HasFailure() && keep && tool)
            shell("import -window root '" + std::string(keep) + "/" +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".png'");
        tool.reset();
        server.reset();
    }

    ToolSession& start(bool withShaders = true)
    {
        tool = std::make_unique<ToolSession>(withShaders);
        tool->start();
        return *tool;
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<ToolSession> tool;
};

TEST_F(ToolTest, OpensItsWindowWithTheLitConeAndEndsOnEscape)
{
    ToolSession& t = start();
    EXPECT_EQ(t.xdotool("getwindowname " + t.window()), "Quorvex\n");
    EXPECT_NE(t.xdotool("getwindowgeometry " + t.window()).find("Geometry: 1920x1080"), std::string::npos);

    const Screenshot shot = t.screenshot();
    ASSERT_EQ(shot.width, 1920);
    EXPECT_TRUE(near(shot.at(10, 1070), clearColor));
    EXPECT_TRUE(near(shot.at(1900, 1000), clearColor));
    // The cone stands in the middle of the view.
    EXPECT_GT(shot.count(760, 100, 1160, 700, meshShade), 40000);
    EXPECT_TRUE(meshShade(shot.at(960, 400)));

    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0) << t.output();
    EXPECT_EQ(t.output().find("ERROR"), std::string::npos) << t.output();
}

TEST_F(ToolTest, KeysZoomInAndOutAndBResetsTheView)
{
    ToolSession& t = start();
    t.moveTo(1500, 900);
    const int start = meshPixels(t.screenshot());
    EXPECT_TRUE(t.hold("i", [&] { return meshPixels(t.screenshot()) > start * 11 / 10; })) << "I zooms in";
    EXPECT_TRUE(t.hold("b", [&] { return meshPixels(t.screenshot()) == start; })) << "B resets";
    EXPECT_TRUE(t.hold("o", [&] { return meshPixels(t.screenshot()) < start * 9 / 10; })) << "O zooms out";
    EXPECT_TRUE(t.hold("b", [&] { return meshPixels(t.screenshot()) == start; }));
}

TEST_F(ToolTest, TheWheelZoomsOverTheSceneOnlyAndDraggingOrbits)
{
    ToolSession& t = start();
    t.moveTo(1500, 900);
    const int start = meshPixels(t.screenshot());
    // Over the menu bar the wheel belongs to the user interface. Once "File" shows the hover,
    // two turns there and one over the scene zoom by one step: the view height goes from 4 to
    // 3.8, so the cone covers (4 / 3.8)^2 = 1.11 times its area (three steps would give 1.38).
    t.moveTo(screen::fileX, screen::menuY);
    ASSERT_TRUE(t.waitUntil([&] { return !dark(t.screenshot().at(screen::fileX - 12, screen::menuY + 6)); }));
    t.click(screen::fileX, screen::menuY, 4);
    t.click(screen::fileX, screen::menuY, 4);
    // The tool asks whether the interface wants the mouse as the last frame left it: let a frame
    // pass with the pointer over the scene (the hover is gone) before turning the wheel there.
    t.moveTo(1500, 900);
    ASSERT_TRUE(t.waitUntil([&] { return dark(t.screenshot().at(screen::fileX - 12, screen::menuY + 6)); }));
    t.click(1500, 900, 4);
    ASSERT_TRUE(t.waitUntil([&] { return meshPixels(t.screenshot()) > start; }));
    const double grown = double(meshPixels(t.screenshot())) / start;
    EXPECT_GT(grown, 1.05);
    EXPECT_LT(grown, 1.2);

    // A drag to the right turns the view about the vertical axis: the floor grid turns with it.
    const Screenshot before = t.screenshot();
    t.xdotool("mousedown 1");
    t.moveTo(1600, 900);
    t.moveTo(1700, 900);
    t.xdotool("mouseup 1");
    EXPECT_TRUE(t.waitUntil([&] { return differingPixels(before, t.screenshot()) > 2000; }));
    EXPECT_TRUE(t.hold("b", [&] { return meshPixels(t.screenshot()) == start; })) << "B resets";
}

// A cube of edge 60 centred on the origin as ASCII STL, 12 facets wound outwards.
std::string cubeStl()
{
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const auto corner = [](int i) {
        return std::to_string((i & 1) * 60 - 30) + " " + std::to_string(((i >> 1) & 1) * 60 - 30) + " " +
               std::to_string(((i >> 2) & 1) * 60 - 30);
    };
    std::string out = "solid cube\n";
    for (const auto& q : quads)
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
            out += "facet normal 0 0 0\nouter loop\n";
            for (int i : t)
                out += "vertex " + corner(i) + "\n";
            out += "endloop\nendfacet\n";
        }
    return out + "endsolid cube\n";
}

struct StlText {
    bool ascii = false;
    std::vector<std::array<std::string, 3>> facets;  // the three vertex lines of each facet
};

StlText readAsciiStl(const std::string& text)
{
    StlText stl;
    stl.ascii = text.rfind("solid", 0) == 0;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> corners;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("vertex ");
        if (at == std::string::npos)
            continue;
        std::istringstream numbers(line.substr(at + 7));
        float x, y, z;
        numbers >> x >> y >> z;
        std::ostringstream key;
        key << x << " " << y << " " << z;
        corners.push_back(key.str());
        if (corners.size() == 3) {
            stl.facets.push_back({corners[0], corners[1], corners[2]});
            corners.clear();
        }
    }
    return stl;
}

// Closed and consistently wound: every directed edge is met once, and its reverse once.
bool closedAndOriented(const StlText& stl)
{
    std::map<std::pair<std::string, std::string>, int> directed;
    for (const auto& f : stl.facets)
        for (int k = 0; k < 3; ++k)
            ++directed[{f[std::size_t(k)], f[std::size_t((k + 1) % 3)]}];
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1)
            return false;
    }
    return !directed.empty();
}

// The user's steps through the menus and the file dialog.
class MenuDriver {
public:
    explicit MenuDriver(ToolSession& tool) : t(tool) {}

    // The step that did not show what it waited for, and the screen at that moment.
    std::string failed;
    bool step(const char* name, bool ok)
    {
        if (!ok && failed.empty()) {
            failed = name;
            shell("import -window root '" + t.folder.path("failed.png") + "'");
            if (const char* keep = std::getenv("QUORVEX_E2E_SHOTS"))
                std::filesystem::copy_file(t.folder.path("failed.png"), std::string(keep) + "/failed.png",
                                           std::filesystem::copy_options::overwrite_existing);
        }
        return ok;
    }

    bool pixelBecomes(int x, int y, const std::function<bool(Rgb)>& test)
    {
        return t.waitUntil([&] {
            const Screenshot shot = t.screenshot();
            return shot.width > 0 && test(shot.at(x, y));
        });
    }

    bool openFileMenu()
    {
        t.click(screen::fileX, screen::menuY);
        return step("File menu", pixelBecomes(60, 50, dark));
    }

    // Chooses Import or Export, types the file name into the dialog and confirms it.
    bool fileDialog(int itemY, const std::string& fileName)
    {
        if (!openFileMenu())
            return false;
        t.click(32, itemY);
        if (!step("file dialog", pixelBecomes(screen::dialogTitleX, screen::dialogTitleY, dialogTitle)))
            return false;
        t.click(screen::fileNameX, screen::fileNameY);
        t.type(fileName);
        return step("file name confirmed", t.hold("Return", [&] {
            const Screenshot shot = t.screenshot();
            return shot.width > 0 && !dialogTitle(shot.at(screen::dialogTitleX, screen::dialogTitleY));
        }));
    }

    // Opens "Subdivision" > "Options".
    bool openOptions()
    {
        t.click(screen::subdivisionX, screen::menuY);
        if (!step("Subdivision menu", pixelBecomes(180, 50, dark)))
            return false;
        t.moveTo(165, screen::optionsY);
        if (!step("Options submenu", pixelBecomes(600, 55, dark)))
            return false;
        t.moveTo(300, screen::optionsY);
        return true;
    }

    bool chooseNoSmoothingWithCount(const std::string& count)
    {
        if (!openOptions())
            return false;
        t.click(screen::typeComboX, screen::typeComboY);
        // The list reaches below the Options window, which ends at y = 162.
        if (!step("type list", pixelBecomes(480, 166, dark)))
            return false;
        t.click(300, screen::noSmoothingY);
        // With "No smoothing" the Options window holds only the combo and the slider.
        if (!step("type list closed", pixelBecomes(480, 125, [](Rgb c) { return !dark(c); })))
            return false;
        return typeCount(count);
    }

    // In the open Options submenu: types the edge subdivision count into its slider.
    bool typeCount(const std::string& count)
    {
        // Ctrl+click turns the slider into a text field: its grab disappears.
        const auto grabShown = [&] {
            const Screenshot shot = t.screenshot();
            return shot.count(240, screen::countSliderY - 6, 510, screen::countSliderY + 6, sliderGrab) > 20;
        };
        t.moveTo(screen::countSliderX, screen::countSliderY);
        t.xdotool("keydown ctrl click 1 keyup ctrl");
        if (!step("count as text", t.waitUntil([&] { return !grabShown(); })))
            return false;
        t.xdotool("keydown ctrl key a keyup ctrl");
        t.type(count);
        return step("count typed", t.hold("Return", grabShown));
    }

    bool openSubdivisionMenu()
    {
        t.click(screen::subdivisionX, screen::menuY);
        return step("Subdivision menu", pixelBecomes(180, 50, dark));
    }

    void subdivide()
    {
        t.moveTo(165, screen::subdivideY);
        t.click(165, screen::subdivideY);
    }

private:
    ToolSession& t;
};

TEST_F(ToolTest, ImportsSubdividesAndExportsAMesh)
{
    ToolSession& t = start();
    t.folder.write("Resources/cube.stl", cubeStl());
    const int cone = meshPixels(t.screenshot());
    MenuDriver menus(t);

    ASSERT_TRUE(menus.fileDialog(screen::importY, "cube.stl")) << menus.failed;
    ASSERT_TRUE(t.waitUntil([&] { return std::abs(meshPixels(t.screenshot()) - cone) > cone / 10; }))
        << "the cube replaces the cone";
    const int cube = meshPixels(t.screenshot());

    ASSERT_TRUE(menus.chooseNoSmoothingWithCount("4")) << menus.failed;
    menus.subdivide();
    // Without smoothing the refined cube looks like the cube; the menus close.
    ASSERT_TRUE(menus.pixelBecomes(180, 50, [](Rgb c) { return !dark(c); }));
    EXPECT_NEAR(meshPixels(t.screenshot()), cube, cube / 50);

    ASSERT_TRUE(menus.fileDialog(screen::exportY, "refined.stl")) << menus.failed;
    const std::string exported = t.folder.path("refined.stl");
    ASSERT_TRUE(t.waitUntil([&] { return std::filesystem::exists(exported); }));
    const StlText stl = readAsciiStl(TempDir::read(exported));
    EXPECT_TRUE(stl.ascii);
    EXPECT_EQ(stl.facets.size(), 16u * 12u) << "N = 4 splits every face into 16";
    EXPECT_TRUE(closedAndOriented(stl));

    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0) << t.output();
}

TEST_F(ToolTest, TheDefaultLaplacian2FairsAnImportedMeshIntoAClosedOne)
{
    ToolSession& t = start();
    t.folder.write("Resources/cube.stl", cubeStl());
    MenuDriver menus(t);
    ASSERT_TRUE(menus.fileDialog(screen::importY, "cube.stl")) << menus.failed;
    ASSERT_TRUE(menus.openSubdivisionMenu()) << menus.failed;
    menus.subdivide();
    ASSERT_TRUE(menus.pixelBecomes(180, 50, [](Rgb c) { return !dark(c); }));
    ASSERT_TRUE(menus.fileDialog(screen::exportY, "faired.stl")) << menus.failed;
    const std::string exported = t.folder.path("faired.stl");
    ASSERT_TRUE(t.waitUntil([&] { return std::filesystem::exists(exported); }));
    const std::string text = TempDir::read(exported);
    const StlText stl = readAsciiStl(text);
    EXPECT_EQ(stl.facets.size(), 64u * 12u) << "the default edge subdivision count is 8";
    EXPECT_TRUE(closedAndOriented(stl));
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0) << t.output();
}

TEST_F(ToolTest, ARequestTooBigForTheMemoryLeftIsRefusedWithAToastAndTheWindowLives)
{
    ToolSession& t = start();
    IndexedMesh torus = shapes::torus(100, 50);  // 10,000 faces
    for (Vec3f& v : torus.vertices)
        v *= 10.0f;
    ASSERT_TRUE(its_write_stl_ascii(t.folder.path("Resources/torus.stl"), "torus", torus.faces, torus.vertices));
    t.moveTo(1500, 600);
    const auto meshOutsideTheToast = [&] { return t.screenshot().count(0, 40, 1400, 1080, meshShade); };
    const int cone = meshOutsideTheToast();
    MenuDriver menus(t);
    ASSERT_TRUE(menus.fileDialog(screen::importY, "torus.stl")) << menus.failed;
    ASSERT_TRUE(t.waitUntil([&] { return std::abs(meshOutsideTheToast() - cone) > cone / 10; })) << "the torus shows";
    t.moveTo(1500, 600);
    const int imported = meshOutsideTheToast();

    // Room for the window to go on, not for "Laplacian 2" at 16 on 10,000 faces (gigabytes).
    const std::size_t data = t.dataSegment();
    ASSERT_GT(data, 0u);
    ASSERT_TRUE(t.limitDataSegment(data + (std::size_t(512) << 20)));
    ASSERT_TRUE(menus.openOptions()) << menus.failed;
    ASSERT_TRUE(menus.typeCount("16")) << menus.failed;
    menus.subdivide();
    t.moveTo(1500, 600);
    EXPECT_TRUE(t.waitUntil([&] { return t.screenshot().count(1400, 880, 1920, 1080, toastBackground) > 1000; }))
        << t.output();
    EXPECT_TRUE(t.running());
    EXPECT_NEAR(meshOutsideTheToast(), imported, imported / 50) << "the torus stays";
    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0) << t.output();
}

TEST_F(ToolTest, AFailedImportShowsAToastAndKeepsTheMesh)
{
    ToolSession& t = start();
    t.folder.write("Resources/shape.ply", "ply\nformat ascii 1.0\nend_header\n");
    t.moveTo(1500, 600);
    const auto coneOutsideTheToast = [&] { return t.screenshot().count(0, 40, 1400, 1080, meshShade); };
    const int cone = coneOutsideTheToast();
    MenuDriver menus(t);
    ASSERT_TRUE(menus.fileDialog(screen::importY, "shape.ply")) << menus.failed;
    // The toast stands in the bottom-right corner on the dark window colour.
    EXPECT_TRUE(t.waitUntil([&] { return t.screenshot().count(1400, 880, 1920, 1080, toastBackground) > 1000; }))
        << t.output();
    EXPECT_EQ(coneOutsideTheToast(), cone) << "the cone stays";
    EXPECT_NE(t.output().find("Failed"), std::string::npos) << t.output();
}

TEST_F(ToolTest, MissingShadersAreReportedAndTheToolStillRuns)
{
    ToolSession& t = start(false);
    const std::string out = t.output();
    EXPECT_EQ(occurrences(out, "ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ: "), 2u) << out;
    EXPECT_EQ(occurrences(out, "ERROR::SHADER_COMPILATION_ERROR of type: VERTEX"), 2u) << out;
    EXPECT_EQ(occurrences(out, "ERROR::PROGRAM_LINKING_ERROR of type: PROGRAM"), 2u) << out;
    const Screenshot shot = t.screenshot();
    EXPECT_TRUE(near(shot.at(960, 400), clearColor)) << "no program, no cone";
    EXPECT_EQ(meshPixels(shot), 0);
    EXPECT_TRUE(MenuDriver(t).openFileMenu()) << "the menus still work";
    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0);
}

// The part of the screen from (x0, y0) to (x1, y1).
Screenshot region(const Screenshot& shot, int x0, int y0, int x1, int y1)
{
    Screenshot part;
    part.width = x1 - x0;
    part.height = y1 - y0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb c = shot.at(x, y);
            part.pixels.insert(part.pixels.end(),
                               {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b)});
        }
    return part;
}

TEST_F(ToolTest, WhileATextFieldHasTheKeyboardIOAndBWaitButEscapeStillEnds)
{
    ToolSession& t = start();
    MenuDriver menus(t);
    ASSERT_TRUE(menus.openFileMenu()) << menus.failed;
    t.click(32, screen::importY);
    ASSERT_TRUE(menus.pixelBecomes(screen::dialogTitleX, screen::dialogTitleY, dialogTitle));
    t.click(screen::fileNameX, screen::fileNameY);
    t.moveTo(1500, 900);
    // Left of the dialog the floor grid would move with any zoom. The name field shows each key
    // typed into it, which proves that frames were drawn while the key was held: a letter changes
    // far more pixels than the blinking cursor (about 17).
    const auto leftOfDialog = [&] { return region(t.screenshot(), 0, 40, 560, 1080); };
    const auto nameField = [&] {
        return region(t.screenshot(), screen::fileNameX - 300, screen::fileNameY - 10, screen::fileNameX + 300,
                      screen::fileNameY + 10);
    };
    const Screenshot before = leftOfDialog();
    const Screenshot emptyField = nameField();
    for (const char* key : {"i", "o", "b"}) {
        const Screenshot fieldBefore = nameField();
        const auto pressed = std::chrono::steady_clock::now();
        t.xdotool(std::string("keydown ") + key);
        const bool drawn = t.waitUntil([&] { return differingPixels(fieldBefore, nameField()) > 30; });
        std::this_thread::sleep_until(pressed + std::chrono::milliseconds(700));
        t.xdotool(std::string("keyup ") + key);
        EXPECT_TRUE(drawn) << "no frame showed " << key << " in the name field while it was held";
    }
    EXPECT_GT(differingPixels(emptyField, nameField()), 100) << "the three letters stand in the name field";
    EXPECT_EQ(differingPixels(before, leftOfDialog()), 0) << "the keys went to the text field";
    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0) << t.output();
}

TEST(ToolWithoutDisplay, SaysItCannotCreateTheWindow)
{
    const char* old = std::getenv("DISPLAY");
    const std::string previous = old ? old : "";
    unsetenv("DISPLAY");
    {
        ToolSession t;
        t.launch();
        EXPECT_FALSE(t.exitStatus().has_value()) << "ends abnormally";
        EXPECT_TRUE(t.killedBySignal());
        EXPECT_EQ(t.output().rfind("Failed to create GLFW window\n", 0), 0u) << t.output();
    }
    if (old)
        setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
