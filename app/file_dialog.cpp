/*
 * Lets the user walk folders and settle on a file name. The free functions parse filters, list
 * folders and adjust names; FileDialogBrowser keeps the folder, listing, typed name and outcome on
 * top of them; FileDialog draws that state with ImGui and turns clicks into calls on it. A dialog
 * runs from open through display in each frame until the outcome leaves Open; the caller then
 * reads the result and calls close, which discards it. Folder and listing change together, so the
 * entries shown belong to the current folder.
 */
#include "app/file_dialog.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string text)
{
    // tolower is undefined for negative character values, hence the cast to unsigned char.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool matchesEveryName(const std::string& filter) { return filter.empty() || filter == ".*" || filter == "*"; }

bool lessByName(const FileDialogEntry& a, const FileDialogEntry& b)
{
    const std::string la = lowerCase(a.name);
    const std::string lb = lowerCase(b.name);
    // Case only breaks ties: a.stl comes before B.stl, and Abc before abc, whatever order the
    // directory was read in.
    return la != lb ? la < lb : a.name < b.name;
}

// An absolute, normalised folder without a trailing separator (the root keeps its one).
fs::path cleanFolder(const fs::path& folder)
{
    std::error_code error;
    fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, error);
    if (error)
        absolute = folder;
    // For example /home/u/. normalises to /home/u/, and the loop drops the slash. With it left on,
    // parent_path would give /home/u, and going up would stay in the same folder.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

void itemRect(ImVec2& min, ImVec2& max)
{
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
}

}  // namespace

std::vector<std::string> fileDialogFilters(const std::string& filterList)
{
    std::vector<std::string> filters;
    std::size_t start = 0;
    // The <= admits one last empty piece after a trailing comma, which is dropped below. A piece
    // that runs to the end sets start to size + 1, which ends the loop.
    while (start <= filterList.size()) {
        std::size_t end = filterList.find(',', start);
        if (end == std::string::npos)
            end = filterList.size();
        std::string filter = filterList.substr(start, end - start);
        // For an all-blank piece this erases everything; the next search then gives npos, and npos
        // + 1 wraps to 0, a valid position in the empty string.
        filter.erase(0, filter.find_first_not_of(" \t"));
        filter.erase(filter.find_last_not_of(" \t") + 1);
        if (!filter.empty())
            filters.push_back(filter);
        start = end + 1;
    }
    return filters;
}

bool fileDialogMatches(const std::string& fileName, const std::string& filter)
{
    if (matchesEveryName(filter))
        return true;
    // The length test comes first, because the subtraction would wrap round for a name shorter
    // than the filter.
    return fileName.size() >= filter.size() &&
           lowerCase(fileName.substr(fileName.size() - filter.size())) == lowerCase(filter);
}

std::string fileDialogForceExtension(const std::string& fileName, const std::string& filter)
{
    if (fileName.empty() || matchesEveryName(filter) || fileDialogMatches(fileName, filter))
        return fileName;
    // Only the last extension is swapped: with the filter .stl, a.b.obj becomes a.b.stl and part
    // becomes part.stl.
    const std::string extension = fs::path(fileName).extension().string();
    return fileName.substr(0, fileName.size() - extension.size()) + filter;
}

FileDialogListing listFileDialogFolder(const fs::path& folder, const std::string& filter)
{
    FileDialogListing listing;
    // The directory calls report through error codes; the catch covers the rest, such as a failed
    // allocation or string conversion.
    try {
        std::vector<FileDialogEntry> folders;
        std::vector<FileDialogEntry> files;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        // A failed increment also ends the loop, so the error is checked afterwards, and what was
        // read by then is thrown away.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code kindError;
            // Follows links, so a link to a folder is listed as a folder. An entry whose kind
            // cannot be read counts as a file and must pass the filter.
            const bool isFolder = it->is_directory(kindError);
            const std::string name = it->path().filename().string();
            if (isFolder)
                folders.push_back({name, true});
            else if (fileDialogMatches(name, filter))
                files.push_back({name, false});
        }
        if (error) {
            listing.error = "Cannot read the folder " + folder.string() + ": " + error.message();
            return listing;
        }
        std::sort(folders.begin(), folders.end(), lessByName);
        std::sort(files.begin(), files.end(), lessByName);
        listing.entries = std::move(folders);
        listing.entries.insert(listing.entries.end(), files.begin(), files.end());
    } catch (const std::exception& e) {
        listing.entries.clear();
        listing.error = "Cannot read the folder " + folder.string() + ": " + e.what();
    }
    return listing;
}

FileDialogBrowser::FileDialogBrowser(const std::string& filterList, const std::string& startDirectory,
                                     const std::string& defaultFileName, int flags)
    : filters_(fileDialogFilters(filterList)), flags_(flags), folder_(cleanFolder(startDirectory)),
      typedName_(defaultFileName)
{
    refresh();
}

const std::string& FileDialogBrowser::filter() const
{
    // Static, so the returned reference stays valid when there are no filters.
    static const std::string every;
    return filters_.empty() ? every : filters_[std::size_t(filterIndex_)];
}

void FileDialogBrowser::selectFilter(int index)
{
    if (index < 0 || std::size_t(index) >= filters_.size())
        return;
    filterIndex_ = index;
    refresh();
}

// Replaces the listing only on success. goUp and enter move folder_ only after a true result, so
// an unreadable folder leaves the old view in place with a message.
bool FileDialogBrowser::list(const fs::path& folder)
{
    FileDialogListing listing = listFileDialogFolder(folder, filter());
    if (!listing.error.empty()) {
        message_ = listing.error;
        return false;
    }
    listing_ = std::move(listing);
    message_.clear();
    return true;
}

void FileDialogBrowser::refresh()
{
    if (!list(folder_))
        listing_.entries.clear();  // the folder is gone or unreadable: show nothing from before
}

void FileDialogBrowser::goUp()
{
    const fs::path parent = folder_.parent_path();
    // At the root, parent_path returns the root itself; a path of one relative part has an empty
    // parent.
    if (parent.empty() || parent == folder_)
        return;
    if (list(parent))
        folder_ = parent;
}

void FileDialogBrowser::enter(const std::string& folderName)
{
    const fs::path target = cleanFolder(folder_ / folderName);
    if (list(target))
        folder_ = target;
}

void FileDialogBrowser::choose(std::size_t index)
{
    if (index >= listing_.entries.size())
        return;
    // A copy, because enter replaces the listing that holds the entry.
    const FileDialogEntry entry = listing_.entries[index];
    if (entry.isFolder)
        enter(entry.name);
    else
        typedName_ = entry.name;
}

std::string FileDialogBrowser::fileName() const { return fileDialogForceExtension(typedName_, filter()); }

void FileDialogBrowser::confirm()
{
    // Each attempt withdraws an earlier overwrite question, and a settled outcome is not reopened.
    overwritePending_ = false;
    if (outcome_ != Outcome::Open)
        return;
    // The checks apply to the name with its extension forced, the same one the caller will read.
    const std::string name = fileName();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        message_ = name.empty() ? "Type a file name." : "A file name cannot name a folder: " + name;
        return;
    }
    std::error_code error;
    // A missing file is neither a folder nor existing, so it is accepted; the caller must be ready
    // for a path that does not exist.
    const fs::file_status status = fs::status(folder_ / name, error);
    if (fs::is_directory(status)) {
        message_ = name + " is a folder.";
        return;
    }
    if ((flags_ & FileDialogFlags_ConfirmOverwrite) != 0 && fs::exists(status)) {
        overwritePending_ = true;
        return;
    }
    outcome_ = Outcome::Ok;
}

void FileDialogBrowser::answerOverwrite(bool overwrite)
{
    // An answer counts only while the question stands. No leaves the outcome Open, so another name
    // can be tried.
    if (!overwritePending_)
        return;
    overwritePending_ = false;
    if (overwrite)
        outcome_ = Outcome::Ok;
}

void FileDialogBrowser::cancel()
{
    overwritePending_ = false;
    if (outcome_ == Outcome::Open)
        outcome_ = Outcome::Cancelled;
}

FileDialog& FileDialog::instance()
{
    static FileDialog dialog;
    return dialog;
}

bool FileDialog::open(const std::string& key, const std::string& title, const std::string& filterList,
                      const std::string& startDirectory, const std::string& defaultFileName, int /*maxSelection*/,
                      int flags)
{
    if (open_)
        return false;
    open_ = true;
    key_ = key;
    title_ = title;
    flags_ = flags;
    browser_ = FileDialogBrowser(filterList, startDirectory, defaultFileName, flags);
    layout_ = {};
    return true;
}

bool FileDialog::display(const std::string& key, ImGuiWindowFlags windowFlags, ImVec2 minSize, ImVec2 maxSize)
{
    if (!open_ || key != key_)
        return false;
    if (browser_.outcome() != FileDialogBrowser::Outcome::Open)
        return true;
    // The title is shown; the key alone names the window, so two dialogs never share one.
    const std::string id = title_ + "###" + key_;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The 0.5 pivot centres the window; Appearing applies position and size only when it opens, so
    // the user can change them afterwards.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 460), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(minSize, maxSize);
    if ((flags_ & FileDialogFlags_Modal) != 0) {
        // Opened only when not open yet, as calling OpenPopup on every frame would keep reopening
        // the popup.
        if (!ImGui::IsPopupOpen(id.c_str()))
            ImGui::OpenPopup(id.c_str());
        if (ImGui::BeginPopupModal(id.c_str(), nullptr, windowFlags)) {
            drawContents();
            if (browser_.outcome() != FileDialogBrowser::Outcome::Open)
                ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    } else {
        // End is due even when Begin returns false; EndPopup above is due only after true.
        if (ImGui::Begin(id.c_str(), nullptr, windowFlags))
            drawContents();
        ImGui::End();
    }
    return browser_.outcome() != FileDialogBrowser::Outcome::Open;
}

void FileDialog::drawContents()
{
    FileDialogBrowser& b = browser_;
    if (ImGui::Button("Up"))
        b.goUp();
    itemRect(layout_.upMin, layout_.upMax);
    ImGui::SameLine();
    ImGui::TextUnformatted(b.folder().string().c_str());
    if (!b.message().empty())
        ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", b.message().c_str());

    // Entries change when a folder is entered, so a click is acted on after the loop.
    std::size_t clicked = b.entries().size();
    bool doubleClicked = false;
    // Rebuilt on every draw, so index i in these lists matches entry i as drawn.
    layout_.entryMin.clear();
    layout_.entryMax.clear();
    // Room for three rows below the list; a negative child height means all the remaining space
    // less that amount.
    const float footer = ImGui::GetFrameHeightWithSpacing() * 3.0f;
    ImGui::BeginChild("##entries", ImVec2(0, -footer), true);
    for (std::size_t i = 0; i < b.entries().size(); ++i) {
        const FileDialogEntry& entry = b.entries()[i];
        const std::string label = (entry.isFolder ? "[Dir]  " : "       ") + entry.name;
        ImGui::PushID(int(i));
        const bool selected = !entry.isFolder && entry.name == b.typedName();
        // With AllowDoubleClick this returns true for both clicks, so the first fills in a file's
        // name and the second confirms it.
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            clicked = i;
            doubleClicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        }
        layout_.entryMin.push_back(ImGui::GetItemRectMin());
        layout_.entryMax.push_back(ImGui::GetItemRectMax());
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The initial value, the entry count, means no click. The kind is read before choose, which
    // may replace the entries; a folder is entered on a single click.
    if (clicked < b.entries().size()) {
        const bool file = !b.entries()[clicked].isFolder;
        b.choose(clicked);
        if (file && doubleClicked)
            b.confirm();
    }

    // Leaves 160 pixels on the right for the filter list, which is 150 wide.
    ImGui::SetNextItemWidth(-160.0f);
    // ImGui edits a copy, which is stored on every draw and not just on Enter, so the OK button
    // uses the typed text too.
    std::string typed = b.typedName();
    const bool entered = ImGui::InputText("##name", &typed, ImGuiInputTextFlags_EnterReturnsTrue);
    b.setTypedName(typed);
    if (entered)
        b.confirm();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(150.0f);
    if (ImGui::BeginCombo("##filter", b.filter().c_str())) {
        for (int i = 0; i < int(b.filters().size()); ++i)
            if (ImGui::Selectable(b.filters()[std::size_t(i)].c_str(), i == b.filterIndex()))
                b.selectFilter(i);
        ImGui::EndCombo();
    }

    // Yes and No take the place of OK and Cancel while the question stands; the rectangles of the
    // pair not drawn keep their last values.
    if (b.overwritePending()) {
        ImGui::TextUnformatted(("The file " + b.fileName() + " already exists. Overwrite it?").c_str());
        if (ImGui::Button("Yes"))
            b.answerOverwrite(true);
        itemRect(layout_.yesMin, layout_.yesMax);
        ImGui::SameLine();
        if (ImGui::Button("No"))
            b.answerOverwrite(false);
        itemRect(layout_.noMin, layout_.noMax);
    } else {
        if (ImGui::Button("OK"))
            b.confirm();
        itemRect(layout_.okMin, layout_.okMax);
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            b.cancel();
        itemRect(layout_.cancelMin, layout_.cancelMax);
    }
}

bool FileDialog::isOk() const { return open_ && browser_.outcome() == FileDialogBrowser::Outcome::Ok; }

std::string FileDialog::currentPath() const { return browser_.folder().string(); }

std::string FileDialog::currentFileName() const { return browser_.fileName(); }

// Resets the browser too, so isOk, currentPath and currentFileName must be read first. Once a
// dialog is open, open refuses another until this has run.
void FileDialog::close()
{
    open_ = false;
    key_.clear();
    title_.clear();
    flags_ = FileDialogFlags_None;
    browser_ = FileDialogBrowser();
    layout_ = {};
}
