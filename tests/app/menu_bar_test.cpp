/*
 * Drives the menu bar with simulated clicks and checks what reaches the stores, the file dialog,
 * the toast list and the disk. Each test gets its own registry, menu bar and UI driver; the
 * driver's frame callback renders the bar, and helpers find items by window name and label before
 * clicking them. The file dialog and the toast list are shared by the whole process, so the
 * fixture clears them before or after each test. File names resolve against a temporary working
 * directory.
 */
#include "app/file_dialog.h"
#include "app/menu_bar.h"
#include "app/stores.h"
#include "app/toasts.h"
#include "mesh/mesh_io.h"
#include "subdivision/options.h"
#include "support/capture.h"
#include "support/shapes.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"
#include "ui_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Dear ImGui names menu windows by nesting depth, not by title. Each top-level menu therefore
// opens as ##Menu_00, and a test must open the right menu before it searches this window.
constexpr const char* menuBarWindow = "##MainMenuBar";
constexpr const char* menuWindow = "##Menu_00";

ImVec2 centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

// The whole menu bar on a registry of its own, in a working directory with Resources/box.stl.
class MenuBarTest : public testing::Test {
protected:
    // No absent.stl is ever written, so the registry starts with an empty mesh and a later import
    // is visible as a change.
    MenuBarTest()
        : cwd(dir.path("")),
          registry(dir.path("absent.stl")),
          menuBar(&registry, &SubdivisionOptions::instance()),
          ui([this] { menuBar.render(); })
    {
        fs::create_directories(dir.path("Resources"));
        EXPECT_TRUE(export_mesh(dir.path("Resources/box.stl"), MeshModel(shapes::cube())));
        // Toasts left by an earlier test would upset the counts. The frame that follows renders
        // the bar once, since openMenu() searches for a title without calling frame() itself.
        pendingToasts.clear();
        ui.frame();
    }
    // A failed assertion can leave the dialog open, and as a singleton it would carry that state
    // into the next test.
    ~MenuBarTest() override
    {
        FileDialog::instance().close();
        pendingToasts.clear();
    }

    // Clicks the title, then asks ImGui whether the menu window is up. The Active check is needed
    // because ImGui keeps a window it has once created, so finding it by name does not prove that
    // it is showing.
    bool openMenu(const char* title)
    {
        const auto at = ui.locateInRow(menuBarWindow, title);
        if (!at)
            return false;
        ui.click(*at);
        return ImGui::FindWindowByName(menuWindow) && ImGui::FindWindowByName(menuWindow)->Active;
    }

    // Chooses a File menu item and, with the dialog open, names the file and presses a button.
    void useDialog(const char* item, const std::string& fileName, bool ok)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(openMenu("File"));
        ASSERT_TRUE(ui.clickItem(menuWindow, item));
        FileDialog& dialog = FileDialog::instance();
        ASSERT_TRUE(dialog.isOpen());
        dialog.browser().setTypedName(fileName);
        // Draws the dialog with the new name, so the button rectangles read next belong to a
        // rendered dialog.
        ui.frame();
        const FileDialogLayout& layout = dialog.layout();
        ui.click(ok ? centre(layout.okMin, layout.okMax) : centre(layout.cancelMin, layout.cancelMax));
    }

    // Declaration order is construction order: the directory must exist before cwd enters it, and
    // the registry before the menu bar takes its address. Destruction runs in reverse.
    TempDir dir;
    WorkingDirectory cwd;
    LogCapture log;
    StoreRegistry registry;
    MenuBar menuBar;
    UiDriver ui;
};

TEST_F(MenuBarTest, HoldsFileAppearanceAndSubdivisionInThatOrder)
{
    std::vector<std::string> titles;
    for (const auto& [title, panel] : menuBar.getEntries())
        titles.push_back(title);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Appearance", "Subdivision"}));

    // Starting at -1 lets the first title pass at x = 0; after that each title must lie strictly
    // to the right of the one before.
    float previous = -1;
    for (const char* title : {"File", "Appearance", "Subdivision"}) {
        const auto at = ui.locateInRow(menuBarWindow, title);
        ASSERT_TRUE(at) << title;
        EXPECT_GT(at->x, previous) << title;
        previous = at->x;
    }
}

TEST_F(MenuBarTest, FileMenuOpensTheImportAndExportDialogs)
{
    ASSERT_TRUE(openMenu("File"));
    ASSERT_TRUE(ui.locate(menuWindow, "Import"));
    ASSERT_TRUE(ui.clickItem(menuWindow, "Import"));
    FileDialog& dialog = FileDialog::instance();
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_EQ(dialog.key(), "ImportKey");
    EXPECT_EQ(dialog.browser().filters(), (std::vector<std::string>{".stl", ".obj"}));
    // Canonical forms are compared because the same folder may be spelt relative, absolute or
    // through a symbolic link.
    EXPECT_EQ(fs::weakly_canonical(dialog.currentPath()), fs::weakly_canonical("Resources"));
    dialog.close();

    ui.frame();
    ASSERT_TRUE(openMenu("File"));
    ASSERT_TRUE(ui.clickItem(menuWindow, "Export"));
    EXPECT_EQ(dialog.key(), "ExportKey");
    EXPECT_EQ(fs::weakly_canonical(dialog.currentPath()), fs::weakly_canonical(fs::current_path()));
}

TEST_F(MenuBarTest, ConfirmedImportReplacesTheMesh)
{
    int changes = 0;
    const boost::signals2::scoped_connection c = registry.meshStore.meshChanged.connect([&] { ++changes; });
    // Cleared first, so that finding it true afterwards shows the import set it. The cube file
    // holds 6 sides of 2 triangles, hence 12 faces.
    registry.meshStore.canSubdivide = false;
    useDialog("Import", "box.stl", /*ok=*/true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 12u);
    EXPECT_TRUE(registry.meshStore.canSubdivide);
    EXPECT_FALSE(FileDialog::instance().isOpen());
    EXPECT_TRUE(pendingToasts.empty());
}

TEST_F(MenuBarTest, CancelledDialogCallsNoStoreOperation)
{
    int changes = 0;
    const boost::signals2::scoped_connection c = registry.meshStore.meshChanged.connect([&] { ++changes; });
    useDialog("Import", "box.stl", /*ok=*/false);
    useDialog("Export", "out.stl", /*ok=*/false);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(registry.meshStore.getMesh().faces.empty());
    EXPECT_TRUE(pendingToasts.empty());
    EXPECT_FALSE(fs::exists(dir.path("out.stl")));
    EXPECT_FALSE(FileDialog::instance().isOpen());
}

TEST_F(MenuBarTest, ExportTakesTheSelectedFilterExtensionAndJoinsThePathProperly)
{
    registry.meshStore.setMesh(shapes::cube());
    useDialog("Export", "saved.obj", /*ok=*/true);  // the ".stl" filter is selected
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_STREQ(pendingToasts[0].content, "Exported file was saved.");
    ASSERT_TRUE(fs::exists(dir.path("saved.stl")));
    EXPECT_FALSE(fs::exists(dir.path("saved.obj")));
    // rfind with position 0 tests for a prefix: it yields 0 only if the text starts with "solid".
    EXPECT_EQ(TempDir::read(dir.path("saved.stl")).rfind("solid", 0), 0u);  // ASCII STL
}

TEST_F(MenuBarTest, ExportOverAnExistingFileWaitsForTheOverwriteAnswer)
{
    registry.meshStore.setMesh(shapes::cube());
    dir.write("saved.stl", "old");
    useDialog("Export", "saved.stl", /*ok=*/true);
    FileDialog& dialog = FileDialog::instance();
    ASSERT_TRUE(dialog.isOpen());
    EXPECT_TRUE(dialog.browser().overwritePending());
    EXPECT_EQ(TempDir::read(dir.path("saved.stl")), "old");
    EXPECT_TRUE(pendingToasts.empty());

    // The question came up during the last click, so another frame is rendered before the position
    // of its Yes button is read.
    ui.frame();
    ui.click(centre(dialog.layout().yesMin, dialog.layout().yesMax));
    EXPECT_FALSE(dialog.isOpen());
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_STREQ(pendingToasts[0].content, "Exported file was saved.");
    EXPECT_NE(TempDir::read(dir.path("saved.stl")), "old");
}

TEST_F(MenuBarTest, AppearanceComboListsDefaultThenEdges)
{
    int changes = 0;
    const boost::signals2::scoped_connection c = registry.appearanceStore.appearanceChanged.connect([&] { ++changes; });
    ASSERT_TRUE(openMenu("Appearance"));
    ASSERT_TRUE(ui.clickItem(menuWindow, "View mode"));
    const auto defaultItem = ui.locate("##Combo_01", "Default");
    const auto edgesItem = ui.locate("##Combo_01", "Edges");
    ASSERT_TRUE(defaultItem && edgesItem);
    EXPECT_LT(defaultItem->at.y, edgesItem->at.y);

    ui.click(defaultItem->at);  // the mode already shown: nothing changes
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(ui.clickItem(menuWindow, "View mode"));
    ASSERT_TRUE(ui.clickItem("##Combo_01", "Edges"));
    EXPECT_EQ(registry.appearanceStore.getViewMode(), static_cast<std::int32_t>(ViewMode::Edges));
    EXPECT_EQ(changes, 1);
}

TEST_F(MenuBarTest, TogglingAnOverlayComputesItInTheSameFrame)
{
    registry.meshStore.setMesh(shapes::cube());
    std::vector<bool> inReleaseFrame;  // whether each emission came in the frame of the click
    // MouseReleased is true just in the frame where the button goes up, so a recorded true means
    // the signal fired while that click was being handled, not a frame later.
    const boost::signals2::scoped_connection c = registry.meshStore.sharpEdgesChanged.connect(
        [&] { inReleaseFrame.push_back(ImGui::GetIO().MouseReleased[0]); });
    ASSERT_TRUE(openMenu("Appearance"));
    ASSERT_TRUE(ui.clickItem(menuWindow, "Sharp edges"));
    EXPECT_EQ(inReleaseFrame, std::vector<bool>{true});
    EXPECT_TRUE(registry.appearanceStore.getShowSharpEdges());
    // 12 cube edges, 2 end points each, 3 coordinates per point: 72 floats.
    EXPECT_EQ(registry.meshStore.getSharpEdgeLines().size(), 72u);

    ASSERT_TRUE(ui.clickItem(menuWindow, "Sharp edges"));
    EXPECT_EQ(inReleaseFrame, (std::vector<bool>{true, true}));
    EXPECT_TRUE(registry.meshStore.getSharpEdgeLines().empty());

    ASSERT_TRUE(ui.clickItem(menuWindow, "VGS boundary edges"));
    EXPECT_TRUE(registry.appearanceStore.getShowVgsBoundaryEdges());
    EXPECT_EQ(inReleaseFrame.size(), 2u);  // the other overlay's signal
}

}  // namespace
