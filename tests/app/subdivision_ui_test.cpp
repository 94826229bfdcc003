#include "app/stores.h"
#include "app/subdivision_ui.h"
#include "app/toasts.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"
#include "support/capture.h"
#include "support/fake_system_root.h"
#include "support/same_model.h"
#include "support/shapes.h"
#include "ui_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace {

const std::string conePath = std::string(QUORVEX_SOURCE_DIR) + "/Resources/cone.stl";
// ImGui names menu windows by nesting depth: 00 is the menu opened from the bar, 01 a submenu
// inside it.
constexpr const char* menuWindow = "##Menu_00";
constexpr const char* optionsWindow = "##Menu_01";
constexpr const char* typeComboWindow = "##Combo_02";  // numbered by the popups open beneath it

// The tree node an option control is drawn in (its ID is made under the node's); null for none.
const char* sectionOf(const std::string& label)
{
    // The label arrives as a std::string, so == compares the text, not addresses. The spelling has
    // to match the drawn label letter for letter, since the same string is used to find the
    // control.
    for (const char* l : {"Keep sharp edges", "Edge dihedral angle lower", "Edge dihedral angle upper",
                          "Sharp edge path connection angle", "Keep sharp fans", "Sharp fan average total angle"})
        if (label == l)
            return "Feature retention";
    for (const char* l : {"Prevent shrinking", "Max VGS triangle interior angle", "Min VGS total dihedral angles",
                          "Max VGS base vector deviation", "Desired radius to height ratio"})
        if (label == l)
            return "Shrink prevention";
    for (const char* l : {"Keep surface extensions (mesh will not be manifold)", "Keep VGSs scaled dow"})
        if (label == l)
            return "Miscellaneous";
    // Reached for controls drawn directly in the submenu, such as "Subdivision type", and for the
    // section headers themselves.
    return nullptr;
}

// The "Subdivision" menu of the main menu bar, on a registry of its own holding the default cone.
class SubdivisionPanel : public testing::Test {
protected:
    // The members are built in the order of their declaration, so the registry exists before the
    // panel stores its address, and the panel before the driver receives a callback that draws it.
    SubdivisionPanel() : registry(conePath), panel(&registry, &SubdivisionOptions::instance()), ui([this] { draw(); })
    {
        // The options object is shared by the whole process, so values left by an earlier test
        // would otherwise show up in the menu.
        options() = SubdivisionOptions{};
        pendingToasts.clear();
    }
    ~SubdivisionPanel() override
    {
        // Reset again for tests that do not use this fixture.
        options() = SubdivisionOptions{};
        pendingToasts.clear();
    }

    void draw()
    {
        // ImGui wants the matching End call just when Begin returned true, which is why both End
        // calls sit inside their conditions.
        if (ImGui::BeginMainMenuBar()) {
            if (ImGui::BeginMenu("Subdivision")) {
                // Starts the text log within the open menu, so the title in the bar is not part of
                // frameText(). While the menu is closed this line is not reached.
                ui.logHere();
                panel.renderMenu();
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }
    }

    bool openMenu()
    {
        // One frame has to be drawn first, because the title has no position to find until the bar
        // has been laid out.
        ui.frame();
        const auto title = ui.locateInRow("##MainMenuBar", "Subdivision");
        if (!title)
            return false;
        ui.click(*title);
        // ImGui keeps a window's record after it closes, so finding it by name is not enough;
        // Active tells whether it is being drawn now.
        return ImGui::FindWindowByName(menuWindow) && ImGui::FindWindowByName(menuWindow)->Active;
    }

    // Opens "Subdivision" and its "Options" submenu (hovering opens a submenu).
    bool openOptions()
    {
        if (!openMenu() || !ui.locate(menuWindow, "Options"))
            return false;
        // No click is sent: the frame drawn after locating "Options" gives the hover time to open
        // the submenu.
        ui.frame();
        return ImGui::FindWindowByName(optionsWindow) && ImGui::FindWindowByName(optionsWindow)->Active;
    }

    // Looks below the section's tree node when the control has one, as ImGui derives an item's ID
    // from its parents and the bare label would not match.
    std::optional<UiDriver::Item> locateOption(const char* label)
    {
        return ui.locate(optionsWindow, label, sectionOf(label));
    }
    // With ctrl held, a click on an ImGui slider opens it for typing instead of dragging it.
    bool clickOption(const char* label, bool ctrl = false)
    {
        return ui.clickItem(optionsWindow, label, ctrl, sectionOf(label));
    }

    // A click toggles a tree node, so call this once, on closed sections; a second call would
    // close them again. The chain stops at the first header that cannot be found.
    bool openSections()
    {
        return ui.clickItem(optionsWindow, "Feature retention") && ui.clickItem(optionsWindow, "Shrink prevention") &&
               ui.clickItem(optionsWindow, "Miscellaneous");
    }

    // "Subdivide" in a freshly opened menu.
    std::optional<UiDriver::Item> subdivideItem()
    {
        if (!openMenu())
            return std::nullopt;
        return ui.locate(menuWindow, "Subdivide");
    }

    // Chooses "Subdivide"; false when it is not there or greyed out.
    bool chooseSubdivide()
    {
        const auto item = subdivideItem();
        // Checked before clicking, because a click on a greyed item would do nothing and the
        // caller would take it for a run.
        if (!item || item->disabled)
            return false;
        ui.click(item->at);
        return true;
    }

    static SubdivisionOptions& options() { return SubdivisionOptions::instance(); }

    LogCapture log;
    StoreRegistry registry;
    QuorvexUI panel;
    // Declared last, so it is destroyed before the panel and the registry that its callback uses.
    UiDriver ui;
};

// ---- What the options submenu shows ------------------------------------------------------

// The log starts inside the "Subdivision" menu and ends with it. Its "Subdivide" row lies higher on
// screen than the submenu's last row, so the log appends it to that row.
const char* const closedSections =
    "Options { Laplacian 2 } Subdivision type\n"
    "{ 8 } Edge subdivision count\n"
    "> Feature retention\n"
    "> Shrink prevention\n"
    "> Miscellaneous Subdivide\n";

TEST_F(SubdivisionPanel, StartsWithLaplacian2AndEdgeCount8)
{
    // Ends the test here if the submenu is missing; a text comparison would then say little about
    // the cause.
    ASSERT_TRUE(openOptions());
    EXPECT_EQ(ui.frameText(), closedSections);
}

TEST_F(SubdivisionPanel, OpenSectionsShowEveryControlOfLaplacian2WithItsDefault)
{
    ASSERT_TRUE(openOptions());
    // Opened through clicks, so the lines expected below also show that the headers respond.
    ASSERT_TRUE(openSections());
    EXPECT_EQ(ui.frameText(),
              "Options { Laplacian 2 } Subdivision type\n"
              "{ 8 } Edge subdivision count\n"
              "> Feature retention\n"
              "    [x] Keep sharp edges\n"
              "    { 40 deg } Edge dihedral angle lower\n"
              "    { 60 deg } Edge dihedral angle upper\n"
              "    { 35 deg } Sharp edge path connection angle\n"
              "    [ ] Keep sharp fans\n"
              "> Shrink prevention\n"
              "    [x] Prevent shrinking\n"
              "    { 20 deg } Max VGS triangle interior angle\n"
              "    { 50 deg } Min VGS total dihedral angles\n"
              "    { 20 deg } Max VGS base vector deviation\n"
              "    { 2.000 } Desired radius to height ratio\n"
              "> Miscellaneous\n"
              "    [ ] Keep surface extensions (mesh will not be manifold) Subdivide\n");

    // The switches show what they govern, in the same frame as the click.
    ASSERT_TRUE(clickOption("Keep sharp fans"));
    ASSERT_TRUE(clickOption("Keep surface extensions (mesh will not be manifold)"));
    ASSERT_TRUE(clickOption("Keep sharp edges"));
    ASSERT_TRUE(clickOption("Prevent shrinking"));
    EXPECT_TRUE(options().keepSharpFans);
    EXPECT_TRUE(options().keepSurfaceExtensions);
    EXPECT_FALSE(options().keepSharpEdges);
    EXPECT_FALSE(options().preventShrinking);
    // Clearing "Keep sharp edges" hides its three angles, and clearing "Prevent shrinking" hides
    // four sliders. The two boxes that were set each reveal one more control.
    EXPECT_EQ(ui.frameText(),
              "Options { Laplacian 2 } Subdivision type\n"
              "{ 8 } Edge subdivision count\n"
              "> Feature retention\n"
              "    [ ] Keep sharp edges\n"
              "    [x] Keep sharp fans\n"
              "    { 0.500 } Sharp fan average total angle\n"
              "> Shrink prevention\n"
              "    [ ] Prevent shrinking\n"
              "> Miscellaneous\n"
              "    [x] Keep surface extensions (mesh will not be manifold)\n"
              "    [ ] Keep VGSs scaled dow Subdivide\n");

    // A hidden switch keeps its value.
    ASSERT_TRUE(clickOption("Keep VGSs scaled dow"));
    EXPECT_TRUE(options().keepVgsScaledDown);
    ASSERT_TRUE(clickOption("Keep surface extensions (mesh will not be manifold)"));
    // Draws the menu once more with the switch off, so the search below does not work on rows from
    // before the click.
    ui.frame();
    EXPECT_FALSE(locateOption("Keep VGSs scaled dow"));
    // Hiding the control leaves its option at true, so code that reads the options has to test the
    // governing switch as well.
    EXPECT_TRUE(options().keepVgsScaledDown);
}

struct TypeView {
    const char* name;
    SubdivisionType type;
    const char* text;  // with every section opened when there are any
};

// Lets GoogleTest print the case by name instead of by its bytes.
void PrintTo(const TypeView& c, std::ostream* os) { *os << c.name; }

class SubdivisionPanelTypes : public SubdivisionPanel, public testing::WithParamInterface<TypeView> {};

TEST_P(SubdivisionPanelTypes, ShowOnlyTheControlsOfTheType)
{
    const TypeView& c = GetParam();
    // Set before the menu opens, so the first frame is already laid out for this type. The option
    // is stored as an integer, hence the cast.
    options().subdivisionType = static_cast<std::int32_t>(c.type);
    ASSERT_TRUE(openOptions());
    // Of the types listed below, Laplacian 1 is the one with sections; on the others the headers
    // would not be found and the test would fail.
    if (c.type == SubdivisionType::Laplacian1) {
        ASSERT_TRUE(openSections());
    }
    EXPECT_EQ(ui.frameText(), c.text);
}

// Laplacian 2 is left to the tests above. Modified butterfly swaps the edge count for a number of
// subdivisions, with a default of 3 instead of 8, since its count means rounds rather than parts
// per edge.
INSTANTIATE_TEST_SUITE_P(
    Types, SubdivisionPanelTypes,
    testing::Values(
        TypeView{"NoSmoothing", SubdivisionType::NoSmoothing,
                 "Options { No smoothing } Subdivision type\n{ 8 } Edge subdivision count Subdivide\n"},
        TypeView{"ModifiedButterfly", SubdivisionType::ModifiedButterfly,
                 "Options { Modified butterfly } Subdivision type\n{ 3 } Number of subdivisions Subdivide\n"},
        TypeView{"Laplacian3", SubdivisionType::Laplacian3,
                 "Options { Laplacian 3 } Subdivision type\n{ 8 } Edge subdivision count Subdivide\n"},
        // Laplacian 1: an unchecked, disabled "Prevent shrinking" and no VGS controls, although
        // preventShrinking is set.
        TypeView{"Laplacian1", SubdivisionType::Laplacian1,
                 "Options { Laplacian 1 } Subdivision type\n"
                 "{ 8 } Edge subdivision count\n"
                 "> Feature retention\n"
                 "    [x] Keep sharp edges\n"
                 "    { 40 deg } Edge dihedral angle lower\n"
                 "    { 60 deg } Edge dihedral angle upper\n"
                 "    { 35 deg } Sharp edge path connection angle\n"
                 "    [ ] Keep sharp fans\n"
                 "> Shrink prevention\n"
                 "    [ ] Prevent shrinking\n"
                 "> Miscellaneous\n"
                 "    [ ] Keep surface extensions (mesh will not be manifold) Subdivide\n"}),
    [](const testing::TestParamInfo<TypeView>& info) { return std::string(info.param.name); });

TEST_F(SubdivisionPanel, Laplacian1ShrinkPreventionBoxCannotBeChanged)
{
    options().subdivisionType = static_cast<std::int32_t>(SubdivisionType::Laplacian1);
    ASSERT_TRUE(openOptions());
    ASSERT_TRUE(openSections());
    // The item is kept, not just tested for presence, because both its disabled state and its
    // position are needed.
    const auto box = locateOption("Prevent shrinking");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->disabled);
    ui.click(box->at);
    // The option stays true although the box is drawn without a tick. What the menu shows and what
    // is stored differ for this type, and the click must change neither.
    EXPECT_TRUE(options().preventShrinking);
    EXPECT_EQ(ui.frameText().find("[x] Prevent shrinking"), std::string::npos);
}

TEST_F(SubdivisionPanel, TypeComboListsTheTypesInOrderAndSetsTheChosenOne)
{
    ASSERT_TRUE(openOptions());
    // Opens the list, which is a popup window of its own; the entries are therefore looked up in
    // that window and not in the submenu.
    ASSERT_TRUE(ui.clickItem(optionsWindow, "Subdivision type"));
    const char* const labels[] = {"Laplacian 3", "Laplacian 2", "Laplacian 1", "Modified butterfly", "No smoothing"};
    // Below zero, so the first entry passes the comparison whatever its position. Screen y grows
    // downwards, so rising values mean the listed order.
    float previous = -1;
    for (const char* label : labels) {
        const auto at = ui.locate(typeComboWindow, label);
        ASSERT_TRUE(at) << label;
        EXPECT_GT(at->at.y, previous) << label;
        previous = at->at.y;
    }
    ASSERT_TRUE(ui.clickItem(typeComboWindow, "Modified butterfly"));
    EXPECT_EQ(options().subdivisionType, static_cast<std::int32_t>(SubdivisionType::ModifiedButterfly));
}

// ---- Typed values are clamped to the slider ranges -----------------------------------------

struct TypedValue {
    const char* label;
    // The type under which the slider is drawn; with another one selected the label might not be
    // found.
    SubdivisionType type;
    // Reads the option as a double, so integer counts and floating-point angles share one check.
    std::function<double()> field;
    // Kept as text because it is typed into the slider, in the unit the slider displays.
    const char* tooHigh;
    double highest;
    const char* tooLow;
    double lowest;
};

void PrintTo(const TypedValue& c, std::ostream* os) { *os << c.label; }

class SubdivisionPanelTyping : public SubdivisionPanel, public testing::WithParamInterface<TypedValue> {};

TEST_P(SubdivisionPanelTyping, ClampsAValueTypedOutsideTheRange)
{
    const TypedValue& c = GetParam();
    options().subdivisionType = static_cast<std::int32_t>(c.type);
    // The fan angle is hidden while this switch is off, so its case could not reach the slider.
    options().keepSharpFans = true;
    ASSERT_TRUE(openOptions());
    // The other two types used here have no sections to open.
    if (c.type == SubdivisionType::Laplacian2) {
        ASSERT_TRUE(openSections());
    }
    ASSERT_TRUE(clickOption(c.label, /*ctrl=*/true));
    ui.type(c.tooHigh);
    // The field is read after typing: it has to hold the end of the range, not the typed number
    // and not the previous value.
    EXPECT_NEAR(c.field(), c.highest, 1e-6);
    // The entry box is gone once the value has been typed, so the slider has to be opened for
    // typing again.
    ASSERT_TRUE(clickOption(c.label, /*ctrl=*/true));
    ui.type(c.tooLow);
    EXPECT_NEAR(c.field(), c.lowest, 1e-6);
}

// The parameter lists below stand outside the fixture, so their lambdas cannot use its options().
SubdivisionOptions& opts() { return SubdivisionOptions::instance(); }
constexpr double fullTurn = 6.2831854820251465;  // 360 degrees, as the angle slider rounds it
// Pi rounded to single precision, about 9e-8 above the double value and well within the 1e-6 the
// comparison allows.
constexpr double halfTurn = 3.1415927410125732;

// Most angles are typed in degrees but stored in radians: "500" exceeds 360 degrees and ends as
// 6.2831855. The fan angle is shown without a degree sign, so its "9" counts as radians and is cut
// to half a turn. Some inputs, such as "361", lie just past the limit, others far beyond it. The
// lower end is not zero for the counts: "-5" edge parts become 2.
INSTANTIATE_TEST_SUITE_P(
    Sliders, SubdivisionPanelTyping,
    testing::Values(
        TypedValue{"Edge subdivision count", SubdivisionType::Laplacian3, [] { return opts().edgeSubdivisionCount; },
                   "99", 16, "-5", 2},
        TypedValue{"Number of subdivisions", SubdivisionType::ModifiedButterfly,
                   [] { return opts().subdivisionCount; }, "9", 4, "0", 1},
        TypedValue{"Edge dihedral angle lower", SubdivisionType::Laplacian2,
                   [] { return opts().edgeDihedralAngleLower; }, "500", fullTurn, "-20", 0},
        TypedValue{"Edge dihedral angle upper", SubdivisionType::Laplacian2,
                   [] { return opts().edgeDihedralAngleUpper; }, "361", fullTurn, "-1", 0},
        TypedValue{"Sharp edge path connection angle", SubdivisionType::Laplacian2,
                   [] { return opts().sharpEdgePathConnectionAngle; }, "720", fullTurn, "-90", 0},
        TypedValue{"Sharp fan average total angle", SubdivisionType::Laplacian2,
                   [] { return opts().sharpFanAverageTotalAngle; }, "9", halfTurn, "-1", 0},
        TypedValue{"Max VGS triangle interior angle", SubdivisionType::Laplacian2,
                   [] { return opts().maxVgsTriangleInteriorAngle; }, "400", fullTurn, "-5", 0},
        TypedValue{"Min VGS total dihedral angles", SubdivisionType::Laplacian2,
                   [] { return opts().minVgsTotalDihedralAngles; }, "400", fullTurn, "-5", 0},
        TypedValue{"Max VGS base vector deviation", SubdivisionType::Laplacian2,
                   [] { return opts().maxVgsBaseVectorDeviation; }, "200", halfTurn, "-5", 0},
        TypedValue{"Desired radius to height ratio", SubdivisionType::Laplacian2,
                   [] { return opts().desiredRadiusToHeightRatio; }, "99", 15, "-1", 0}),
    [](const testing::TestParamInfo<TypedValue>& info) {
        // Test names may not contain spaces, so the label is rewritten with underscores.
        std::string name = info.param.label;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// ---- Subdivide -----------------------------------------------------------------------------

TEST_F(SubdivisionPanel, NoSmoothingRefinesTheConeAndKeepsSubdividing)
{
    options().subdivisionType = static_cast<std::int32_t>(SubdivisionType::NoSmoothing);
    options().edgeSubdivisionCount = 2;
    ASSERT_TRUE(chooseSubdivide());
    EXPECT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
    // With two parts per edge a triangle splits into 2 * 2 = 4, so 384 faces become 1536.
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 384u * 4);
    EXPECT_TRUE(registry.meshStore.canSubdivide);
}

TEST_F(SubdivisionPanel, ModifiedButterflyRefinesTheCone)
{
    options().subdivisionType = static_cast<std::int32_t>(SubdivisionType::ModifiedButterfly);
    // Here the number is one of rounds, each turning a triangle into four: 4 * 4 = 16, and 384
    // faces become 6144.
    options().subdivisionCount = 2;
    options().keepSurfaceExtensions = true;  // no part in a butterfly run
    ASSERT_TRUE(chooseSubdivide());
    EXPECT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 384u * 16);
    EXPECT_TRUE(registry.meshStore.canSubdivide);
}

TEST_F(SubdivisionPanel, Laplacian2RefinesTheConeAndRefreshesTheOverlays)
{
    // No type is set, because the fixture's reset leaves the default, Laplacian 2.
    options().edgeSubdivisionCount = 2;
    registry.appearanceStore.setShowSharpEdges(true);
    // The size is copied out now, since the store's list is replaced during the run.
    const std::size_t coarseLines = registry.meshStore.getSharpEdgeLines().size();
    ASSERT_EQ(coarseLines, 48u * 6);  // the rim
    ASSERT_TRUE(chooseSubdivide());
    EXPECT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 384u * 4);
    // The overlay now describes the refined mesh: the rim alone has twice as many edges.
    const EdgeLineList& lines = registry.meshStore.getSharpEdgeLines();
    // A lower bound, because smoothing may turn further edges sharp. The 48 rim edges become 96,
    // so at least 576 floats are expected instead of 288.
    EXPECT_GE(lines.size(), 2 * coarseLines);
    const std::vector<Vec3f>& vertices = registry.meshStore.getMesh().vertices;
    // Samples one point in 97 to keep the linear searches few. The step is a multiple of 3, so i
    // stays on the start of a point; with 576 floats it visits points 0 and 97.
    for (std::size_t i = 0; i < lines.size(); i += 3 * 97) {
        const Vec3f p(lines[i], lines[i + 1], lines[i + 2]);
        // Exact equality is right here, as the overlay holds copies of vertex coordinates. A list
        // left over from the coarse mesh could miss.
        EXPECT_NE(std::find(vertices.begin(), vertices.end(), p), vertices.end()) << "point " << i / 3;
    }
    EXPECT_TRUE(registry.meshStore.canSubdivide);
}

TEST_F(SubdivisionPanel, KeepingSurfaceExtensionsSwitchesSubdividingOffUntilAnImport)
{
    options().subdivisionType = static_cast<std::int32_t>(SubdivisionType::NoSmoothing);
    options().edgeSubdivisionCount = 2;
    options().keepSurfaceExtensions = true;
    ASSERT_TRUE(chooseSubdivide());
    EXPECT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
    EXPECT_FALSE(registry.meshStore.canSubdivide);
    const std::size_t faces = registry.meshStore.getMesh().faces.size();
    // The surface extensions add to the 1536 faces of a plain run, so the exact number is left
    // open.
    EXPECT_GE(faces, 384u * 4);

    const auto greyed = subdivideItem();
    ASSERT_TRUE(greyed);
    EXPECT_TRUE(greyed->disabled);
    // Clicked although it is greyed, to show that the item itself blocks the run; the face count
    // has to stay the same.
    ui.click(greyed->at);
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), faces);
    // Closes the menu, so that the next subdivideItem() opens it with its click on the title
    // instead of closing it.
    ui.clickAway();

    {
        StdoutCapture out;
        // Loading a file lifts the block, whereas putting a new mesh into the store through
        // setMesh would leave the flag alone.
        registry.meshStore.importMesh(conePath);
    }
    EXPECT_TRUE(registry.meshStore.canSubdivide);
    const auto enabled = subdivideItem();
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(enabled->disabled);
}

TEST_F(SubdivisionPanel, AnOpenMeshIsRefusedWithAnErrorToastAndKept)
{
    // A cube that lacks one triangle has three open edges, so it is no longer closed.
    registry.meshStore.setMesh(shapes::withoutFace(shapes::cube(), 0));
    const MeshModel before = registry.meshStore.getMesh();
    for (const SubdivisionType type : {SubdivisionType::NoSmoothing, SubdivisionType::ModifiedButterfly}) {
        pendingToasts.clear();
        options().subdivisionType = static_cast<std::int32_t>(type);
        // The menu item is enabled, since canSubdivide says nothing about the mesh itself; the
        // refusal comes from the run.
        ASSERT_TRUE(chooseSubdivide());
        ASSERT_EQ(pendingToasts.size(), 1u);
        EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
        EXPECT_EQ(pendingToasts[0].dismissTime, 3000);
        // Any message will do here; just the empty one is ruled out.
        EXPECT_STRNE(pendingToasts[0].content, "");
        EXPECT_TRUE(sameModel(registry.meshStore.getMesh(), before));
        EXPECT_TRUE(registry.meshStore.canSubdivide);
    }
}

TEST_F(SubdivisionPanel, AMeshPinchedAtAVertexIsRefusedWithAToastNamingTheVertex)
{
    // The two cones meet in a single point. Their edges can be in order while the faces around
    // that vertex form two separate fans.
    registry.meshStore.setMesh(shapes::touchingCones());
    const MeshModel before = registry.meshStore.getMesh();
    // The integers 0 to 4 stand for the five types the combo box offers, so the refusal has to
    // hold for all of them.
    for (std::int32_t type = 0; type < 5; ++type) {
        pendingToasts.clear();
        options().subdivisionType = type;
        // Called directly, without opening the menu, so the check inside the run is what gets
        // tested.
        panel.subdivide();
        ASSERT_EQ(pendingToasts.size(), 1u) << type;
        EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
        const std::string text = pendingToasts[0].content;
        EXPECT_NE(text.find("not manifold at a vertex"), std::string::npos) << text;
        // The full stop belongs to the search text: without it "vertex 90" would match too.
        EXPECT_NE(text.find("vertex 9."), std::string::npos) << text;
        EXPECT_TRUE(sameModel(registry.meshStore.getMesh(), before));
    }
}

TEST_F(SubdivisionPanel, AnEmptyMeshIsRefusedWithAnErrorToast)
{
    // Replaces the cone with a mesh that has neither vertices nor faces; the run has to report
    // this instead of returning without a word.
    registry.meshStore.setMesh(IndexedMesh{});
    options().subdivisionType = static_cast<std::int32_t>(SubdivisionType::NoSmoothing);
    panel.subdivide();
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
    EXPECT_TRUE(registry.meshStore.getMesh().faces.empty());
}

// ---- Memory ------------------------------------------------------------------------------

// What a request on the current mesh with the options as they stand is estimated to need.
std::size_t estimateOf(const IndexedMesh& mesh)
{
    return subdivide(mesh, [] { return std::size_t(0); }).estimatedBytes;
}

TEST_F(SubdivisionPanel, ARequestThatDoesNotFitIsRefusedNamingBothFiguresAndACountThatFits)
{
    const IndexedMesh& cone = registry.meshStore.getMesh();
    options().edgeSubdivisionCount = 8;
    const std::size_t at8 = estimateOf(cone);
    options().edgeSubdivisionCount = 16;
    const std::size_t at16 = estimateOf(cone);
    ASSERT_LT(at8, at16);
    // A control group that leaves room for N = 8 but not for 16; the machine itself has plenty.
    const std::size_t used = std::size_t(1) << 30;
    const std::size_t left = (at8 + at16) / 2;
    FakeSystemRoot system;
    system.withMemAvailable(std::size_t(64) << 30)
        .inCgroup("0::/user.slice/quorvex.scope\n")
        .cgroupFile("user.slice/quorvex.scope/memory.max", std::to_string(used + left))
        .cgroupFile("user.slice/quorvex.scope/memory.current", std::to_string(used));
    panel.systemRoot = system.root();
    const MeshModel before = registry.meshStore.getMesh();

    ASSERT_TRUE(chooseSubdivide());
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
    const std::string text = pendingToasts[0].content;
    EXPECT_NE(text.find("This request needs about " + describeBytes(at16) + " of memory and " + describeBytes(left) +
                        " are available."),
              std::string::npos)
        << text;
    std::smatch fits;
    ASSERT_TRUE(std::regex_search(text, fits, std::regex("An edge subdivision count of ([0-9]+) or less fits\\.")))
        << text;
    const int count = std::stoi(fits[1]);
    EXPECT_GE(count, 8);
    EXPECT_LT(count, 16);
    EXPECT_TRUE(sameModel(registry.meshStore.getMesh(), before));
    EXPECT_TRUE(registry.meshStore.canSubdivide);

    // The count the notice names does fit.
    pendingToasts.clear();
    options().edgeSubdivisionCount = count;
    ASSERT_TRUE(chooseSubdivide());
    EXPECT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 384u * std::size_t(count * count));
}

TEST_F(SubdivisionPanel, WithAlmostNoMemoryLeftEveryTypeIsRefusedAndTheMeshKept)
{
    FakeSystemRoot system;
    system.withMemAvailable(std::size_t(1) << 20);
    panel.systemRoot = system.root();
    const MeshModel before = registry.meshStore.getMesh();
    for (std::int32_t type = 0; type < 5; ++type) {
        pendingToasts.clear();
        options().subdivisionType = type;
        ASSERT_TRUE(chooseSubdivide());
        ASSERT_EQ(pendingToasts.size(), 1u) << type;
        EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
        const std::string text = pendingToasts[0].content;
        EXPECT_NE(text.find("1 MB are available. Not even the smallest"), std::string::npos) << text;
        EXPECT_TRUE(sameModel(registry.meshStore.getMesh(), before));
    }
}

}  // namespace
