#pragma once

// The modal file dialog of the File panel: one process-wide dialog, opened under a key, that lets
// the user walk the folders, pick or type a file name and confirm. The browsing logic
// (`FileDialogBrowser` and the free functions) works without any window; `FileDialog` only draws
// it with Dear ImGui. Nothing here throws: folder errors are shown inside the dialog.

#include <imgui.h>

#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

enum FileDialogFlags : int {
    FileDialogFlags_None = 0,
    FileDialogFlags_ConfirmOverwrite = 1,  // ask before OK picks a file that exists
    FileDialogFlags_Modal = 512,           // block the rest of the user interface while open
};

// ".stl,.obj" -> {".stl", ".obj"}: comma-separated, blanks around each filter dropped.
std::vector<std::string> fileDialogFilters(const std::string& filterList);

// Whether the file name ends with the filter's extension, ignoring case; ".*" and an empty
// filter match every name.
bool fileDialogMatches(const std::string& fileName, const std::string& filter);

// The name with the filter's extension forced onto it: a different extension is replaced, a
// missing one added; one equal to the filter but for case is kept as typed.
std::string fileDialogForceExtension(const std::string& fileName, const std::string& filter);

struct FileDialogEntry {
    std::string name;
    bool isFolder = false;
};

// One folder's entries: the folders (sorted by name), then the files that match the filter.
// `error` is empty when the folder could be read.
struct FileDialogListing {
    std::vector<FileDialogEntry> entries;
    std::string error;
};

FileDialogListing listFileDialogFolder(const std::filesystem::path& folder, const std::string& filter);

// The navigation state of an open dialog.
class FileDialogBrowser {
public:
    enum class Outcome { Open, Ok, Cancelled };

    FileDialogBrowser() = default;
    FileDialogBrowser(const std::string& filterList, const std::string& startDirectory,
                      const std::string& defaultFileName, int flags);

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<FileDialogEntry>& entries() const { return listing_.entries; }
    // The last folder error or refused confirmation, for the dialog to show; empty when none.
    const std::string& message() const { return message_; }

    const std::vector<std::string>& filters() const { return filters_; }
    int filterIndex() const { return filterIndex_; }
    const std::string& filter() const;
    void selectFilter(int index);

    // Lists the current folder again (it may have changed or gone).
    void refresh();
    void goUp();
    // Into a sub-folder; stays where it is, with the error shown, when that folder cannot be read.
    void enter(const std::string& folderName);
    // A click on entry i: a folder is entered, a file's name becomes the file name.
    void choose(std::size_t index);

    const std::string& typedName() const { return typedName_; }
    void setTypedName(const std::string& name) { typedName_ = name; }
    // The typed name with the selected filter's extension.
    std::string fileName() const;

    // OK: closes with Outcome::Ok unless the name is empty or names a folder, or, with the
    // confirm-overwrite flag, the file exists; then the dialog first asks (overwritePending).
    void confirm();
    bool overwritePending() const { return overwritePending_; }
    void answerOverwrite(bool overwrite);
    void cancel();
    Outcome outcome() const { return outcome_; }

private:
    bool list(const std::filesystem::path& folder);

    std::vector<std::string> filters_;
    int filterIndex_ = 0;
    int flags_ = FileDialogFlags_None;
    std::filesystem::path folder_;
    FileDialogListing listing_;
    std::string message_;
    std::string typedName_;
    bool overwritePending_ = false;
    Outcome outcome_ = Outcome::Open;
};

// Screen rectangles of the dialog's controls as last drawn; tests click them.
struct FileDialogLayout {
    ImVec2 okMin, okMax, cancelMin, cancelMax, upMin, upMax, yesMin, yesMax, noMin, noMax;
    std::vector<ImVec2> entryMin, entryMax;
};

class FileDialog {
public:
    static FileDialog& instance();

    // Opens the dialog under the key; does nothing (false) while a dialog is already open.
    // Only a single selection is offered, whatever `maxSelection` says.
    bool open(const std::string& key, const std::string& title, const std::string& filterList,
              const std::string& startDirectory, const std::string& defaultFileName, int maxSelection, int flags);

    // Draws the dialog when it is open under this key; true in the frame in which the user closed
    // it by OK or by cancel (and in every later call until close()).
    bool display(const std::string& key, ImGuiWindowFlags windowFlags = ImGuiWindowFlags_NoCollapse,
                 ImVec2 minSize = ImVec2(0, 0), ImVec2 maxSize = ImVec2(FLT_MAX, FLT_MAX));

    bool isOk() const;
    // The chosen folder, without a trailing separator.
    std::string currentPath() const;
    // The chosen or typed file name, with the selected filter's extension.
    std::string currentFileName() const;
    void close();

    bool isOpen() const { return open_; }
    const std::string& key() const { return key_; }
    FileDialogBrowser& browser() { return browser_; }
    const FileDialogLayout& layout() const { return layout_; }

private:
    void drawContents();

    bool open_ = false;
    std::string key_;
    std::string title_;
    int flags_ = FileDialogFlags_None;
    FileDialogBrowser browser_;
    FileDialogLayout layout_;
};
