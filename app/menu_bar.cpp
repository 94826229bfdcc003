/*
 * Holds a fixed list of titled panels and walks it inside ImGui's main menu bar, so the order
 * built in the constructor is the order on screen.
 */
#include "app/menu_bar.h"

#include "app/appearance_ui.h"
#include "app/file_ui.h"
#include "app/stores.h"
#include "app/subdivision_ui.h"
#include "subdivision/options.h"

#include <imgui.h>

MenuBar::MenuBar() : MenuBar(StoreRegistry::instance(), &SubdivisionOptions::instance()) {}

MenuBar::MenuBar(StoreRegistry* registry, SubdivisionOptions* options)
{
    entries.emplace_back("File", std::make_unique<FileUI>(registry));
    entries.emplace_back("Appearance", std::make_unique<AppearanceUI>(&registry->appearanceStore));
    entries.emplace_back("Subdivision", std::make_unique<QuorvexUI>(registry, options));
}

void MenuBar::render()
{
    if (!ImGui::BeginMainMenuBar())
        return;
    for (auto& [title, panel] : entries) {
        if (ImGui::BeginMenu(title.c_str())) {
            panel->renderMenu();
            ImGui::EndMenu();
        }
        // Called outside the BeginMenu branch, so a panel's windows are rendered even while its
        // menu is closed.
        panel->renderWindows();
    }
    ImGui::EndMainMenuBar();
}
