#pragma once

#include "app/widget.h"

#include <cstdint>
#include <utility>
#include <vector>

class AppearanceStore;

// The "Appearance" menu: the view mode and the two edge overlays.
class AppearanceUI : public Widget {
public:
    explicit AppearanceUI(AppearanceStore* store);

    void renderMenu() override;
    void renderWindows() override {}

private:
    AppearanceStore* store;
    // Listed by the combo in this order.
    std::vector<std::pair<std::int32_t, const char*>> viewModeNames;
};
