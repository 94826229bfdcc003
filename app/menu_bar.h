#pragma once

#include "app/widget.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class StoreRegistry;
struct SubdivisionOptions;

// The main menu bar: "File", "Appearance" and "Subdivision", each drawn by its panel.
class MenuBar {
public:
    // On the process-wide stores and options.
    MenuBar();
    MenuBar(StoreRegistry* registry, SubdivisionOptions* options);

    // Once per frame: every open menu, then each panel's windows, in entry order.
    void render();

    const std::vector<std::pair<std::string, std::unique_ptr<Widget>>>& getEntries() const { return entries; }

private:
    std::vector<std::pair<std::string, std::unique_ptr<Widget>>> entries;
};
