#pragma once

#include <span>

struct ImFontAtlas;

// The TrueType data of the two fonts built into the program.
std::span<const unsigned char> textFontData();  // Tahoma Regular (the look-alike of fonts-wine)
std::span<const unsigned char> iconFontData();  // Font Awesome 5 Free Solid

// Adds the text font at 17 px as the atlas's first (default) font and merges the icon glyphs
// U+F000 to U+F950 into it at 16 px. The atlas only borrows the data and never frees it.
void addEmbeddedFonts(ImFontAtlas& atlas);
