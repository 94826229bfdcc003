/*
 * Opens the shared dialog from the menu; later calls of renderWindows draw it and pass the
 * confirmed path on. The key given to open is matched again in display and tells an import from an
 * export.
 */
#include "app/file_ui.h"

#include "app/file_dialog.h"
#include "app/stores.h"

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr const char* importKey = "ImportKey";
constexpr const char* exportKey = "ExportKey";
constexpr const char* meshFilters = ".stl,.obj";

// The chosen folder and file name joined as one path.
std::string chosenPath(const FileDialog& dialog)
{
    return (std::filesystem::path(dialog.currentPath()) / dialog.currentFileName()).string();
}

}  // namespace

FileUI::FileUI(StoreRegistry* registry) : registry(registry) {}

void FileUI::renderMenu()
{
    FileDialog& dialog = FileDialog::instance();
    if (ImGui::MenuItem("Import"))
        dialog.open(importKey, "Choose File", meshFilters, "./Resources", "", 1, FileDialogFlags_Modal);
    if (ImGui::MenuItem("Export"))
        dialog.open(exportKey, " Choose Saved File Location", meshFilters, ".", "", 1,
                    FileDialogFlags_Modal | FileDialogFlags_ConfirmOverwrite);
}

void FileUI::renderWindows()
{
    FileDialog& dialog = FileDialog::instance();
    MeshStore& meshStore = registry->meshStore;
    // At most one key matches, as there is a single dialog; display returns false for the other.
    for (const char* key : {importKey, exportKey}) {
        if (!dialog.display(key, ImGuiWindowFlags_NoCollapse))
            continue;
        if (dialog.isOk()) {
            const std::string path = chosenPath(dialog);
            // Compares the text, not the pointers.
            if (std::string_view(key) == importKey)
                meshStore.importMesh(path);
            else
                meshStore.exportMesh(path);
        }
        // Runs after a cancel too; without it display would return true every frame, and a
        // confirmed import or export would repeat.
        dialog.close();
    }
}
