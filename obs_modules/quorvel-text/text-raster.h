#pragma once

// Draws a text into a premultiplied RGBA picture with FreeType: font found
// through fontconfig, a vertical two-colour gradient, optional outline, drop
// shadow, underline, strike-out and word wrap.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::text {

struct TextStyle {
    std::string face;
    int size = 32;    // pixels per em
    int64_t flags = 0; // OBS_FONT_* bits
    uint32_t color1 = 0xFFFFFFFF; // top, 0xAABBGGRR
    uint32_t color2 = 0xFFFFFFFF; // bottom
    bool outline = false;
    bool dropShadow = false;
    int wrapWidth = 0; // pixels; 0 keeps every line whole
};

struct TextPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // premultiplied
};

// An empty picture for an empty text; a message in *error when no font could
// be opened.
TextPicture rasterizeText(const std::string& utf8, const TextStyle& style, std::string* error);

} // namespace quorvel::text
