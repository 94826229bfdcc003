#include "app/fonts.h"

#include <imgui.h>

namespace {
constexpr float textFontPixels = 17.0f;
constexpr float iconFontPixels = 16.0f;
// The atlas reads glyph ranges when it is built, so the list must outlive that call.
constexpr ImWchar iconGlyphRange[] = {0xF000, 0xF950, 0};

// The atlas takes non-const data; it neither writes nor frees it when it does not own it.
void* borrowed(std::span<const unsigned char> data)
{
    return const_cast<unsigned char*>(data.data());
}
}

void addEmbeddedFonts(ImFontAtlas& atlas)
{
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;
    const auto textData = textFontData();
    atlas.AddFontFromMemoryTTF(borrowed(textData), static_cast<int>(textData.size()),
                               textFontPixels, &text);

    ImFontConfig icons;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.FontDataOwnedByAtlas = false;
    const auto iconData = iconFontData();
    atlas.AddFontFromMemoryTTF(borrowed(iconData), static_cast<int>(iconData.size()),
                               iconFontPixels, &icons, iconGlyphRange);
}
