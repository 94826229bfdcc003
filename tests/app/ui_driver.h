#pragma once

// Drives the user interface without a window: one ImGui context with a built font atlas, frames
// built by a callback, and simulated mouse and key input. Widgets are found by hovering: the
// driver moves the mouse down a window until ImGui reports the wanted item as hovered.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

class UiDriver {
public:
    using Draw = std::function<void()>;

    explicit UiDriver(Draw draw) : draw_(std::move(draw))
    {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_Enter] = enterKey;
        io.KeyMap[ImGuiKey_Escape] = escapeKey;
        io.KeyMap[ImGuiKey_Backspace] = backspaceKey;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    ~UiDriver() { ImGui::DestroyContext(context_); }
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    // One whole frame of the drawing callback.
    void frame()
    {
        ImGui::NewFrame();
        draw_();
        ImGui::Render();
    }

    // The text rendered in one frame from the drawing callback's call of logHere() up to the end of
    // the window it is made in (ImGui ends a log with its window), a line per row; checkboxes show
    // as "[x]" or "[ ]".
    std::string frameText()
    {
        const std::string path = logPath();
        std::remove(path.c_str());
        logRequested_ = true;
        frame();
        logRequested_ = false;
        if (GImGui->LogEnabled)
            ImGui::LogFinish();
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return text;
    }

    // Starts the log of a frameText() frame; does nothing in other frames.
    void logHere()
    {
        if (logRequested_ && !GImGui->LogEnabled)
            ImGui::LogToFile(0, logPath().c_str());  // depth 0: logging opens no tree node itself
    }

    struct Item {
        ImVec2 at;              // its centre
        bool disabled = false;  // hovered but greyed out: a click does nothing
    };

    // The item with this label in the named window, found by hovering down the window; none when
    // the window is not shown or the item is not in it. `scope` names the tree node the item is
    // in, whose label ImGui folds into the item's ID.
    std::optional<Item> locate(const char* windowName, const char* label, const char* scope = nullptr)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window || !window->Active)
            return std::nullopt;
        const ImGuiID seed = scope ? ImHashStr(scope, 0, window->ID) : window->ID;
        const ImGuiID id = ImHashStr(label, 0, seed);
        // Inside a tree node the items are indented.
        const float indent = scope ? ImGui::GetStyle().IndentSpacing : 0.0f;
        const float x = window->Pos.x + window->WindowPadding.x + indent + 6.0f;
        const ImVec2 top = window->Pos;
        const ImVec2 size = window->Size;
        std::optional<float> first;
        float last = 0;
        bool disabled = false;
        for (float y = top.y + 1.0f; y < top.y + size.y; y += 2.0f) {
            hover(ImVec2(x, y));
            if (GImGui->HoveredId == id) {
                if (!first)
                    first = y;
                last = y;
                disabled = GImGui->HoveredIdDisabled;
            } else if (first) {
                break;
            }
        }
        if (!first)
            return std::nullopt;
        return Item{ImVec2(x, (*first + last) / 2.0f), disabled};
    }

    // Like locate, but along the main menu bar.
    std::optional<ImVec2> locateInRow(const char* windowName, const char* label)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window || !window->Active)
            return std::nullopt;
        // Menu bar items are made under the bar's own ID scope.
        const ImGuiID id = ImHashStr(label, 0, ImHashStr("##menubar", 0, window->ID));
        const float y = window->Pos.y + window->Size.y / 2.0f;
        for (float x = window->Pos.x + 1.0f; x < window->Pos.x + window->Size.x; x += 3.0f) {
            hover(ImVec2(x, y));
            if (GImGui->HoveredId == id)
                return ImVec2(x + 3.0f, y);
        }
        return std::nullopt;
    }

    void hover(ImVec2 at)
    {
        ImGui::GetIO().MousePos = at;
        frame();
    }

    void click(ImVec2 at, bool ctrl = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        hover(at);
        io.KeyCtrl = ctrl;
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.KeyCtrl = false;
        frame();
    }

    // Finds and clicks; a failed test assertion when the item is not there or is disabled.
    bool clickItem(const char* windowName, const char* label, bool ctrl = false, const char* scope = nullptr)
    {
        const std::optional<Item> item = locate(windowName, label, scope);
        if (!item || item->disabled) {
            ADD_FAILURE() << "no enabled item \"" << label << "\" in " << windowName;
            return false;
        }
        click(item->at, ctrl);
        return true;
    }

    // A click on empty space: every open menu closes.
    void clickAway() { click(ImVec2(1900, 1000)); }

    // Types into the focused text field (the slider turned into an input box by Ctrl+click) and
    // confirms with Enter.
    void type(const std::string& text)
    {
        ImGuiIO& io = ImGui::GetIO();
        for (const char c : text)
            io.AddInputCharacter(static_cast<unsigned char>(c));
        frame();
        io.KeysDown[enterKey] = true;
        frame();
        io.KeysDown[enterKey] = false;
        frame();
    }

    static constexpr int enterKey = 13;
    static constexpr int escapeKey = 27;
    static constexpr int backspaceKey = 8;

private:
    static std::string logPath()
    {
        return (std::filesystem::temp_directory_path() / ("quorvex_ui_log_" + std::to_string(::getpid()) + ".txt"))
            .string();
    }

    Draw draw_;
    bool logRequested_ = false;
    ImGuiContext* context_ = nullptr;
};
