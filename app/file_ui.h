#pragma once

#include "app/widget.h"

class StoreRegistry;

// The "File" menu: import and export through the modal file dialog.
class FileUI : public Widget {
public:
    explicit FileUI(StoreRegistry* registry);

    void renderMenu() override;
    // The open dialog; a confirmed one hands its path to the mesh store before it is closed.
    void renderWindows() override;

private:
    StoreRegistry* registry;
};
