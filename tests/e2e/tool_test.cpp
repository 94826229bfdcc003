#include "e2e/tool_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Lit faces of the yellow material keep red and green equal and blue far below.
bool meshShade(Rgb c) { return c.r > 30 && std::abs(c.r - c.g) <= 14 && c.b < c.r / 2; }

// The scene part of the screen, below the menu bar.
int meshPixels(const Screenshot& shot) { return shot.count(0, 40, shot.width, shot.height, meshShade); }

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

TEST_F(ToolTest, DraggingOrbitsAndTheWheelZooms)
{
    ToolSession& t = start();
    t.moveTo(1500, 900);
    const Screenshot before = t.screenshot();
    const int start = meshPixels(before);
    // A drag to the right turns the cone about the vertical axis: the lit side changes.
    t.xdotool("mousedown 1");
    t.moveTo(1600, 900);
    t.moveTo(1700, 900);
    t.xdotool("mouseup 1");
    EXPECT_TRUE(t.waitUntil([&] {
        const Screenshot now = t.screenshot();
        return now.count(760, 100, 1160, 700, [](Rgb) { return true; }) > 0 &&
               !near(now.at(900, 500), before.at(900, 500), 2);
    }));
    EXPECT_TRUE(t.hold("b", [&] { return meshPixels(t.screenshot()) == start; }));
    // The wheel away from the user (button 4) zooms in.
    t.click(1500, 900, 4);
    t.click(1500, 900, 4);
    EXPECT_TRUE(t.waitUntil([&] { return meshPixels(t.screenshot()) > start; }));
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
    t.hold("Escape", [&] { return !t.running(); });
    EXPECT_EQ(t.exitStatus(), 0);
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
