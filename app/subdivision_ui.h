#pragma once

#include "app/widget.h"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

class StoreRegistry;
struct SubdivisionOptions;

// The "Subdivision" menu: an "Options" submenu that edits the process-wide options in place, and
// "Subdivide", which refines the current mesh and stores the result.
class QuorvexUI : public Widget {
public:
    QuorvexUI(StoreRegistry* registry, SubdivisionOptions* options);

    void renderMenu() override;
    void renderWindows() override {}

    // Runs one subdivision of the current mesh. A refused or failed request posts an Error toast
    // with its message and leaves the mesh as it was; so does a request whose estimated memory
    // exceeds what the machine has available.
    void subdivide();

    // The folder whose proc/ and sys/ files tell the available memory: "/" but in tests.
    std::filesystem::path systemRoot = "/";

private:
    void renderOptions();
    void renderFeatureRetention();
    void renderShrinkPrevention();
    void renderMiscellaneous();

    StoreRegistry* registry;
    SubdivisionOptions* options;
    // Listed by the type combo in this order.
    std::vector<std::pair<std::int32_t, const char*>> subdivisionTypeNames;
};
