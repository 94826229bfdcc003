/*
 * Shows short notices as a stack of ImGui windows that grows upward from the bottom-right corner.
 * Each frame, renderToasts samples the clock once, derives each toast's phase and opacity from its
 * age, erases the expired ones and draws the rest. No phase is stored, so a toast's life follows
 * from creationTime and dismissTime alone. The shared vector is changed while it is walked, and
 * the running height of the windows drawn so far places the next one.
 */
#include "app/toasts.h"

#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

// Initialised at compile time, so code that runs during static initialisation can already append.
constinit std::vector<Toast> pendingToasts;

namespace {
constexpr std::int64_t fadeMilliseconds = 150;
constexpr float cornerMargin = 20.0f;
constexpr float stackGap = 10.0f;
constexpr float separatorSpace = 5.0f;

constexpr ImGuiWindowFlags toastWindowFlags =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus;
// Stops the build if the list above or ImGui's own flag values change the combined mask.
static_assert(toastWindowFlags == 799339);

struct Presentation {
    const char* icon;
    const char* title;
    ImVec4 color;
};

Presentation presentationOf(ToastType type)
{
    switch (type) {
    case ToastType::Success: return {"\xEF\x81\x98", "Success", {0, 1, 0, 1}};
    case ToastType::Warning: return {"\xEF\x81\xB1", "Warning", {1, 1, 0, 1}};
    case ToastType::Error: return {"\xEF\x81\x97", "Error", {1, 0, 0, 1}};
    case ToastType::Info: return {"\xEF\x81\x9A", "Info", {0, 1, 1, 1}};
    case ToastType::None: break;
    }
    return {nullptr, nullptr, {}};
}

// Past `limit` ms; the limits are taken in 64 bits so that no dismiss time overflows them.
bool beyond(std::uint64_t elapsed, std::int64_t limit)
{
    // A negative limit, possible with a negative dismissTime, would turn huge in the unsigned cast
    // and never be passed.
    return limit < 0 || elapsed > static_cast<std::uint64_t>(limit);
}

// The buffers are fixed arrays that code may fill directly: never read past their end.
std::string_view textOf(const char (&buffer)[Toast::textCapacity])
{
    return {buffer, strnlen(buffer, Toast::textCapacity)};
}

void drawText(std::string_view text)
{
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void drawBody(const Toast& toast, float opacity)
{
    Presentation look = presentationOf(toast.type);
    const std::string_view ownTitle = textOf(toast.title);
    // A toast's own title wins over the type's default. With type None and no own title, neither
    // icon nor title is drawn, and the separator is dropped too.
    const std::string_view title = !ownTitle.empty() ? ownTitle
                                   : look.title      ? std::string_view(look.title)
                                                     : std::string_view();
    if (look.icon) {
        look.color.w = opacity;
        ImGui::TextColored(look.color, "%s", look.icon);
    }
    if (!title.empty()) {
        if (look.icon)
            ImGui::SameLine();
        drawText(title);
    }
    const std::string_view content = textOf(toast.content);
    if (!content.empty()) {
        if (look.icon || !title.empty()) {
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + separatorSpace);
            ImGui::Separator();
        }
        drawText(content);
    }
}
}

Toast::Toast(ToastType type, std::int32_t dismissTime, const char* format, ...)
    : type(type), title{}, content{}, dismissTime(dismissTime), creationTime(tickMilliseconds())
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // A negative result means formatting failed, so the content is emptied rather than shown
    // half-written.
    if (std::vsnprintf(content, sizeof content, format, args) < 0)
        content[0] = '\0';
    va_end(args);
}

ToastPhase Toast::phase(std::uint64_t now) const
{
    const std::uint64_t elapsed = now - creationTime;
    // Limits are tested from the latest to the earliest. With dismissTime 3000, a toast fades in
    // up to 150 ms, is visible up to 3150, fades out up to 3300 and is expired from 3301.
    if (beyond(elapsed, std::int64_t{dismissTime} + 2 * fadeMilliseconds))
        return ToastPhase::Expired;
    if (beyond(elapsed, std::int64_t{dismissTime} + fadeMilliseconds))
        return ToastPhase::FadeOut;
    if (beyond(elapsed, fadeMilliseconds))
        return ToastPhase::Visible;
    return ToastPhase::FadeIn;
}

float Toast::opacity(std::uint64_t now) const
{
    const std::uint64_t elapsed = now - creationTime;
    switch (phase(now)) {
    case ToastPhase::FadeIn:
        return static_cast<float>(elapsed) / fadeMilliseconds;
    case ToastPhase::FadeOut: {
        // Here elapsed is at most dismissTime + 300, so the difference is small and signed.
        const auto intoFade = static_cast<std::int64_t>(elapsed) - fadeMilliseconds - dismissTime;
        // With dismissTime 3000 and 3225 ms elapsed, intoFade is 75 and the opacity 0.5.
        return 1.0f - static_cast<float>(intoFade) / fadeMilliseconds;
    }
    default:
        return 1.0f;
    }
}

void renderToasts()
{
    const ImVec2 viewport = ImGui::GetMainViewport()->Size;
    const std::uint64_t now = tickMilliseconds();
    float stacked = 0.0f;
    for (std::size_t i = 0; i < pendingToasts.size();) {
        const Toast& toast = pendingToasts[i];
        if (toast.phase(now) == ToastPhase::Expired) {
            // Erasing moves the next toast into slot i, so i stays put; the toast reference is
            // invalid from here on.
            pendingToasts.erase(pendingToasts.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const float opacity = toast.opacity(now);

        char name[50];
        std::snprintf(name, sizeof name, "##TOAST%d", static_cast<int>(i));
        ImGui::SetNextWindowBgAlpha(opacity);
        // The pivot (1, 1) pins the window's bottom-right corner. On a 1920 x 1080 viewport the
        // first sits at (1900, 1060); if it is 60 high, the next sits at (1900, 990).
        ImGui::SetNextWindowPos(
            ImVec2(viewport.x - cornerMargin, viewport.y - cornerMargin - stacked),
            ImGuiCond_Always, ImVec2(1.0f, 1.0f));
        ImGui::Begin(name, nullptr, toastWindowFlags);
        ImGui::PushTextWrapPos(viewport.x / 3.0f);
        drawBody(toast, opacity);
        ImGui::PopTextWrapPos();
        // Must run before End, while this toast's window is still the current one.
        stacked += ImGui::GetWindowHeight() + stackGap;
        ImGui::End();
        ++i;
    }
}
