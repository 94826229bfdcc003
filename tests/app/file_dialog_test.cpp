/*
 * Tests the file dialog in three layers: the helpers that split filters and fix extensions, the
 * browser that walks a folder tree and decides the outcome, and the dialog drawn with ImGui. The
 * first two are called directly. The drawn tests open the dialog, build frames, take widget
 * rectangles from layout() and press the mouse in their middle, so layout() has to be read again
 * whenever the listing or the prompt has changed. The dialog is one shared instance that outlives
 * a test, so the fixture closes it before and after.
 */
#include "app/file_dialog.h"

#include "mesh/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// ---- Names and filters -------------------------------------------------------------------

TEST(FileDialogNames, FilterListSplitsAtCommas)
{
    EXPECT_EQ(fileDialogFilters(".stl,.obj"), (std::vector<std::string>{".stl", ".obj"}));
    // Spaces round an entry are dropped, and so is the empty piece after the last comma: two
    // filters, not three.
    EXPECT_EQ(fileDialogFilters(" .stl , .obj ,"), (std::vector<std::string>{".stl", ".obj"}));
    EXPECT_TRUE(fileDialogFilters("").empty());
}

// A name and a filter with both expected answers: whether the name passes the filter, and what it
// becomes once the extension is forced.
struct NameCase {
    const char* name;
    const char* filter;
    bool matches;
    const char* forced;
};

TEST(FileDialogNames, MatchIgnoresCaseAndTheFilterExtensionIsForced)
{
    // A matching name keeps its spelling, so "PART.STL" is not rewritten. Otherwise the part from
    // the last dot on is replaced, "my.part.txt" giving "my.part.obj", or the extension is
    // appended where there is no dot, as for "stl". The filters ".*" and "" let names through
    // unchanged. An empty name stays empty and does not turn into a bare ".stl".
    const NameCase cases[] = {
        {"part.stl", ".stl", true, "part.stl"},    {"PART.STL", ".stl", true, "PART.STL"},
        {"part.Obj", ".obj", true, "part.Obj"},    {"part.obj", ".stl", false, "part.stl"},
        {"part", ".stl", false, "part.stl"},       {"my.part.txt", ".obj", false, "my.part.obj"},
        {"stl", ".stl", false, "stl.stl"},         {"part.stlx", ".stl", false, "part.stl"},
        {"anything.x", ".*", true, "anything.x"},  {"anything", "", true, "anything"},
        {"", ".stl", false, ""},
    };
    for (const NameCase& c : cases) {
        // The rows share the same two expectations, so the trace is what tells which one failed.
        SCOPED_TRACE(std::string(c.name) + " with " + c.filter);
        EXPECT_EQ(fileDialogMatches(c.name, c.filter), c.matches);
        EXPECT_EQ(fileDialogForceExtension(c.name, c.filter), c.forced);
    }
}

// ---- Browsing a folder tree ----------------------------------------------------------------

// root/ with folders "beta" and "Alpha" (holding "inner.stl") and the files "b.STL", "a.stl",
// "c.obj" and "notes.txt".
class FileDialogTree : public testing::Test {
protected:
    FileDialogTree()
    {
        // Folders come first because std::ofstream does not create the parent of
        // "Alpha/inner.stl".
        fs::create_directories(root() / "Alpha");
        fs::create_directories(root() / "beta");
        for (const char* name : {"b.STL", "a.stl", "c.obj", "notes.txt", "Alpha/inner.stl"})
            std::ofstream(root() / name) << "x";
    }
    fs::path root() const { return fs::path(dir_.path("root")); }

    // Puts a slash before folder names, so that one comparison covers kind, name and order of the
    // entries.
    static std::vector<std::string> names(const FileDialogBrowser& b)
    {
        std::vector<std::string> out;
        for (const FileDialogEntry& e : b.entries())
            out.push_back((e.isFolder ? "/" : "") + e.name);
        return out;
    }

    TempDir dir_;
};

TEST_F(FileDialogTree, FoldersFirstThenFilesOfTheSelectedFilter)
{
    FileDialogBrowser b(".stl,.obj", root().string(), "", FileDialogFlags_Modal);
    EXPECT_EQ(b.folder(), root());
    EXPECT_EQ(b.message(), "");
    // The order ignores case; by character codes "b.STL" would come before "a.stl". The first
    // filter is selected at the start, which leaves out "c.obj", while folders are listed under
    // either filter.
    EXPECT_EQ(names(b), (std::vector<std::string>{"/Alpha", "/beta", "a.stl", "b.STL"}));
    // Takes an index into the filter list and renews the listing at once, without a call to
    // refresh().
    b.selectFilter(1);
    EXPECT_EQ(b.filter(), ".obj");
    EXPECT_EQ(names(b), (std::vector<std::string>{"/Alpha", "/beta", "c.obj"}));
}

TEST_F(FileDialogTree, IntoFoldersAndUp)
{
    // A roundabout spelling of root: "root/./beta/../". Left as it is, going up would merely strip
    // the last piece of the text.
    FileDialogBrowser b(".stl,.obj", (root() / "." / "beta" / "..").string() + "/", "", FileDialogFlags_Modal);
    EXPECT_EQ(b.folder(), root());  // normalised, no trailing separator
    b.choose(0);                    // the folder "Alpha"
    EXPECT_EQ(b.folder(), root() / "Alpha");
    // The listing has no ".." entry; the way back is goUp().
    EXPECT_EQ(names(b), (std::vector<std::string>{"inner.stl"}));
    b.choose(0);  // a file: its name becomes the file name
    EXPECT_EQ(b.typedName(), "inner.stl");
    EXPECT_EQ(b.folder(), root() / "Alpha");
    b.goUp();
    EXPECT_EQ(b.folder(), root());
    // A folder that cannot be entered changes nothing but the message, which has to name it.
    b.enter("missing");
    EXPECT_EQ(b.folder(), root());
    EXPECT_NE(b.message().find("missing"), std::string::npos) << b.message();
    EXPECT_EQ(names(b).size(), 4u);  // still the listing of the folder it stayed in

    // The root directory is its own parent, so going up there must stay put.
    FileDialogBrowser top(".stl", "/", "", 0);
    top.goUp();
    EXPECT_EQ(top.folder(), fs::path("/"));
}

TEST_F(FileDialogTree, TypedNameGetsTheSelectedFilterExtension)
{
    FileDialogBrowser b(".stl,.obj", root().string(), "", FileDialogFlags_Modal | FileDialogFlags_ConfirmOverwrite);
    // The typed text and the resulting name are separate: fileName() follows the filter selected
    // at that moment, giving "new.stl" now and "new.obj" after the switch.
    b.setTypedName("new.obj");
    EXPECT_EQ(b.fileName(), "new.stl");
    b.selectFilter(1);
    EXPECT_EQ(b.fileName(), "new.obj");
    b.setTypedName("new");
    EXPECT_EQ(b.fileName(), "new.obj");
    // There is no "new.obj" in the folder, so the overwrite flag raises no question and the dialog
    // closes at once.
    b.confirm();
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Ok);
}

TEST_F(FileDialogTree, ExistingFileIsOverwrittenOnlyAfterConfirmation)
{
    FileDialogBrowser b(".stl,.obj", root().string(), "a", FileDialogFlags_Modal | FileDialogFlags_ConfirmOverwrite);
    b.confirm();  // "a" becomes "a.stl", which exists
    EXPECT_TRUE(b.overwritePending());
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Open);
    // A no drops the question and leaves the dialog open, so confirm() must be called again before
    // a yes can count.
    b.answerOverwrite(false);
    EXPECT_FALSE(b.overwritePending());
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Open);
    b.confirm();
    b.answerOverwrite(true);
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Ok);

    FileDialogBrowser import(".stl,.obj", root().string(), "a.stl", FileDialogFlags_Modal);
    import.confirm();  // no confirm-overwrite flag: an existing file is what an import wants
    EXPECT_FALSE(import.overwritePending());
    EXPECT_EQ(import.outcome(), FileDialogBrowser::Outcome::Ok);
}

TEST_F(FileDialogTree, ConfirmRefusesAnEmptyNameAndAFolder)
{
    // The filter ".*" leaves typed names alone. Under ".stl" the name "Alpha" would become
    // "Alpha.stl" and never reach the check for a folder.
    FileDialogBrowser b(".*", root().string(), "", FileDialogFlags_Modal);
    b.confirm();
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Open);
    EXPECT_EQ(b.message(), "Type a file name.");
    b.setTypedName("Alpha");
    b.confirm();
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Open);
    EXPECT_EQ(b.message(), "Alpha is a folder.");
    // A name that holds a separator does not close the dialog either.
    b.setTypedName("x/y");
    b.confirm();
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Open);
    b.cancel();
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Cancelled);
    b.confirm();  // closed stays closed
    EXPECT_EQ(b.outcome(), FileDialogBrowser::Outcome::Cancelled);
}

TEST_F(FileDialogTree, FolderRemovedWhileOpenShowsTheErrorAndUpStillWorks)
{
    FileDialogBrowser b(".stl", (root() / "Alpha").string(), "", FileDialogFlags_Modal);
    // Makes sure the listing was filled before, so that the empty one below is due to the removal.
    ASSERT_EQ(names(b).size(), 1u);
    fs::remove_all(root() / "Alpha");
    // The listing is read again here, and the failure must turn into a message and an empty list,
    // not an exception.
    EXPECT_NO_THROW(b.refresh());
    EXPECT_TRUE(b.entries().empty());
    EXPECT_NE(b.message().find("Cannot read the folder"), std::string::npos) << b.message();
    // The parent has to come from the path itself, since the folder no longer exists.
    b.goUp();
    EXPECT_EQ(b.folder(), root());
    // A listing that succeeds clears the earlier error.
    EXPECT_EQ(b.message(), "");
    EXPECT_EQ(names(b), (std::vector<std::string>{"/beta", "a.stl", "b.STL"}));
}

TEST_F(FileDialogTree, MissingStartFolderShowsTheError)
{
    // The browser still opens and keeps the missing path as its folder, which is what lets goUp()
    // reach the parent.
    FileDialogBrowser b(".stl", (root() / "gone").string(), "", FileDialogFlags_Modal);
    EXPECT_TRUE(b.entries().empty());
    EXPECT_NE(b.message().find("Cannot read the folder"), std::string::npos);
    b.goUp();
    EXPECT_EQ(b.folder(), root());
}

// A folder the user may not read. Root reads every folder, so as root the check runs in a child
// that has given up root for the unprivileged "nobody".
TEST_F(FileDialogTree, UnreadableFolderShowsTheErrorAndStays)
{
    fs::permissions(root() / "beta", fs::perms::none);
    // Returns an exit code and uses no EXPECT, because a failure recorded in a child process would
    // not reach the parent's test result.
    const auto check = [&] {
        FileDialogBrowser b(".stl", root().string(), "", FileDialogFlags_Modal);
        b.enter("beta");
        // The four entries are those of root: "Alpha", "beta", "a.stl" and "b.STL".
        const bool stayed = b.folder() == root() && b.entries().size() == 4;
        const bool shown = b.message().find("Cannot read the folder") != std::string::npos &&
                           b.message().find("beta") != std::string::npos;
        return stayed && shown ? 0 : 1;
    };
    int code = 0;
    if (::geteuid() != 0) {
        code = check();
    } else {
        code = runInChild([&] {
            // The order matters: groups and group id can be changed only while the process is
            // still root, so the user id goes last. The first call that fails ends the chain.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return kChildCannotSetUp;
            return check();
        });
    }
    // Restored before the skip below can leave the test, so no unreadable folder stays behind.
    fs::permissions(root() / "beta", fs::perms(0755));
    if (code == kChildCannotSetUp)
        GTEST_SKIP() << "running as root and unable to give up root, so permissions cannot be tested";
    EXPECT_EQ(code, 0);
}

// ---- The drawn dialog ------------------------------------------------------------------------

// An ImGui context without a window: frames are built and rendered into draw lists only.
class FileDialogFrames : public FileDialogTree {
protected:
    FileDialogFrames()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing its settings file, so window positions do not carry
        // over between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Called for its side effect: it builds the font atlas, which a new frame needs and a
        // rendering backend would otherwise provide. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        dialog().close();
    }
    ~FileDialogFrames() override
    {
        // Closed while the ImGui context still exists.
        dialog().close();
        ImGui::DestroyContext();
    }

    static FileDialog& dialog() { return FileDialog::instance(); }

    // One frame with the dialog drawn inside the main menu bar, as the File panel does.
    bool frame(const std::string& key)
    {
        ImGui::NewFrame();
        bool closed = false;
        if (ImGui::BeginMainMenuBar()) {
            // True once the dialog under this key has been answered; a different key draws nothing
            // and gives false.
            closed = dialog().display(key);
            ImGui::EndMainMenuBar();
        }
        ImGui::Render();
        return closed;
    }

    // Moves the mouse onto the rectangle, presses and releases; true when the dialog closed.
    bool click(const std::string& key, ImVec2 min, ImVec2 max)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
        io.DeltaTime = 1.0f;  // long after any earlier click: never a double click
        // A frame with the mouse in place and the button up comes first, so the widget is hovered
        // before the press. Press and release then get a frame each, because an ImGui button
        // reacts to the release by default.
        bool closed = frame(key);
        io.DeltaTime = 1.0f / 60.0f;
        io.MouseDown[0] = true;
        // frame() stands on the left of || so that it runs even when the dialog has already
        // closed; the other way round the frame would be skipped.
        closed = frame(key) || closed;
        io.MouseDown[0] = false;
        closed = frame(key) || closed;
        // Outside the display, so nothing is hovered in the last frame. That frame also draws the
        // result of the click, which makes the next layout() current.
        io.MousePos = ImVec2(-1, -1);
        return frame(key) || closed;
    }

    void openExport()
    {
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(dialog().open("ExportKey", " Choose Saved File Location", ".stl,.obj", root().string(), "", 1,
                                  FileDialogFlags_Modal | FileDialogFlags_ConfirmOverwrite));
        // Two frames, since a new ImGui window may still be finding its size and place in the
        // first; click positions are read after the second.
        EXPECT_FALSE(frame("ExportKey"));
        EXPECT_FALSE(frame("ExportKey"));
    }
};

TEST_F(FileDialogFrames, OpensAsAModalWindowWithItsTitle)
{
    openExport();
    const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    ASSERT_NE(modal, nullptr);
    // ImGui takes the window's identity from the part after "###", so the title can change without
    // making it another window.
    EXPECT_EQ(std::string(modal->Name), " Choose Saved File Location###ExportKey");
    EXPECT_TRUE(modal->Active || modal->WasActive);
    EXPECT_EQ(dialog().layout().entryMin.size(), 4u);  // two folders, two STL files
}

TEST_F(FileDialogFrames, OnlyOneDialogAtATime)
{
    openExport();
    // Refused, not queued: the dialog already open keeps its key and stays as it was.
    EXPECT_FALSE(dialog().open("ImportKey", "Choose File", ".stl,.obj", root().string(), "", 1, FileDialogFlags_Modal));
    EXPECT_EQ(dialog().key(), "ExportKey");
    EXPECT_FALSE(frame("ImportKey"));  // another key draws nothing and never closes
    EXPECT_TRUE(dialog().isOpen());
}

TEST_F(FileDialogFrames, CancelClosesWithoutOk)
{
    openExport();
    const FileDialogLayout layout = dialog().layout();
    EXPECT_TRUE(click("ExportKey", layout.cancelMin, layout.cancelMax));
    // display() reports that the dialog is finished, not how; isOk() tells a choice from a cancel.
    EXPECT_FALSE(dialog().isOk());
    EXPECT_TRUE(frame("ExportKey"));  // closed until the caller closes it
    dialog().close();
    EXPECT_FALSE(frame("ExportKey"));
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
    EXPECT_FALSE(dialog().isOpen());
}

TEST_F(FileDialogFrames, ClickedFolderAndFileThenOk)
{
    ASSERT_TRUE(dialog().open("ImportKey", "Choose File", ".stl,.obj", root().string(), "", 1, FileDialogFlags_Modal));
    frame("ImportKey");
    frame("ImportKey");
    FileDialogLayout layout = dialog().layout();
    ASSERT_EQ(layout.entryMin.size(), 4u);
    // The rectangles follow the order of the listing: 0 is "Alpha", 3 is "b.STL".
    EXPECT_FALSE(click("ImportKey", layout.entryMin[0], layout.entryMax[0]));  // into "Alpha"
    EXPECT_EQ(dialog().currentPath(), (root() / "Alpha").string());
    // Inside "Alpha" there is one entry, so the rectangles of the four old ones no longer hold.
    layout = dialog().layout();
    ASSERT_EQ(layout.entryMin.size(), 1u);
    EXPECT_FALSE(click("ImportKey", layout.entryMin[0], layout.entryMax[0]));  // "inner.stl"
    EXPECT_EQ(dialog().currentFileName(), "inner.stl");
    layout = dialog().layout();
    EXPECT_TRUE(click("ImportKey", layout.okMin, layout.okMax));
    EXPECT_TRUE(dialog().isOk());
    // currentPath() is the folder alone; the caller joins the file name to it.
    EXPECT_EQ((fs::path(dialog().currentPath()) / dialog().currentFileName()), root() / "Alpha" / "inner.stl");
}

TEST_F(FileDialogFrames, DoubleClickOnAFileIsOk)
{
    ASSERT_TRUE(dialog().open("ImportKey", "Choose File", ".stl,.obj", root().string(), "", 1, FileDialogFlags_Modal));
    frame("ImportKey");
    frame("ImportKey");
    const FileDialogLayout layout = dialog().layout();
    ASSERT_EQ(layout.entryMin.size(), 4u);
    ImGuiIO& io = ImGui::GetIO();
    // The mouse is worked by hand because click() lets a second pass each time, which would make
    // two single clicks. Here the presses are two frames apart, 2/60 of a second, well within
    // ImGui's default double-click time.
    io.MousePos = ImVec2((layout.entryMin[3].x + layout.entryMax[3].x) / 2, (layout.entryMin[3].y + layout.entryMax[3].y) / 2);
    bool closed = frame("ImportKey");
    // The dialog may close during either press or release, so the result is gathered over all four
    // frames.
    for (int press = 0; press < 2; ++press) {
        io.MouseDown[0] = true;
        closed = frame("ImportKey") || closed;
        io.MouseDown[0] = false;
        closed = frame("ImportKey") || closed;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dialog().isOk());
    EXPECT_EQ(dialog().currentFileName(), "b.STL");  // kept as it is named on disk
}

TEST_F(FileDialogFrames, OverwritePromptBeforeOk)
{
    openExport();
    // The name is set through the browser, with no keyboard input.
    dialog().browser().setTypedName("a.obj");  // the ".stl" filter is selected: a.stl, which exists
    frame("ExportKey");
    FileDialogLayout layout = dialog().layout();
    EXPECT_FALSE(click("ExportKey", layout.okMin, layout.okMax));
    ASSERT_TRUE(dialog().browser().overwritePending());
    // The yes and no buttons exist only while the question is shown. The last frame of click() has
    // drawn them, so their rectangles can be read now.
    layout = dialog().layout();
    EXPECT_FALSE(click("ExportKey", layout.noMin, layout.noMax));
    EXPECT_FALSE(dialog().browser().overwritePending());
    // The no left the dialog open, and a second OK brings the question back.
    EXPECT_FALSE(click("ExportKey", layout.okMin, layout.okMax));
    layout = dialog().layout();
    EXPECT_TRUE(click("ExportKey", layout.yesMin, layout.yesMax));
    EXPECT_TRUE(dialog().isOk());
    EXPECT_EQ(dialog().currentPath(), root().string());
    // The caller gets the name with the forced extension, "a.stl", and not the typed "a.obj".
    EXPECT_EQ(dialog().currentFileName(), "a.stl");
}

TEST_F(FileDialogFrames, UpButtonAndRemovedFolderNeverThrow)
{
    ASSERT_TRUE(dialog().open("ImportKey", "Choose File", ".stl", (root() / "Alpha").string(), "", 1,
                              FileDialogFlags_Modal));
    frame("ImportKey");
    fs::remove_all(root() / "Alpha");
    // Swaps the listing for the error between two frames, so the next one has to draw an empty
    // list with a message.
    dialog().browser().refresh();
    EXPECT_NO_THROW(frame("ImportKey"));
    EXPECT_FALSE(dialog().browser().message().empty());
    const FileDialogLayout layout = dialog().layout();
    // The Up button must keep working beside the error, or the user could not get out of the
    // removed folder.
    EXPECT_FALSE(click("ImportKey", layout.upMin, layout.upMax));
    EXPECT_EQ(dialog().currentPath(), root().string());
}

}  // namespace
