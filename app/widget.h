#pragma once

// A panel of the main menu bar: the contents of its menu and its own free-standing windows.
class Widget {
public:
    Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget() = default;

    // Called only while the panel's menu is open.
    virtual void renderMenu() = 0;
    // Called every frame, whether or not the menu is open.
    virtual void renderWindows() = 0;
};
