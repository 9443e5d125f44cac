/*
 * Turns UTF-8 text and a style into an RGBA picture with premultiplied alpha. The text is decoded,
 * a font is found with fontconfig and opened with FreeType, lines are laid out, and glyphs are
 * drawn into a mask of one coverage byte per pixel. Shadow, outline and gradient are then painted
 * from that mask. The pixel size must be set before layout, since measuring and drawing share one
 * face. Empty text gives an empty picture and no error; a missing font or oversized text gives an
 * empty picture and a message.
 */
#include "text-raster.h"

#include <obs-properties.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace quorvel::text {
namespace {

constexpr int kMaxSide = 8192;

std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = text[i];
        // The lead byte's high bits give the length; 0 marks a byte that can't start a character.
        // E4 B8 AD has length 3: the lead leaves 4, then 4 becomes 0x138 and finally 0x4E2D.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // Checked before the loop, so a character cut off at the end of the text is never read
        // past it.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = text[i + k];
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(0xFFFD); // a broken byte becomes one replacement mark
            // Moves on by one byte, not by the claimed length, so a good character right after a
            // broken one is kept.
            ++i;
            continue;
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

bool findFontFile(const TextStyle& style, std::string& path, int& index)
{
    FcPattern* pattern = FcPatternCreate();
    if (!style.face.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(style.face.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style.flags & OBS_FONT_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style.flags & OBS_FONT_ITALIC) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Fontconfig needs both substitutions before a match. It then gives the nearest font it has,
    // so a face that is not installed normally still draws in another one.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* file = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (found) {
        // The string belongs to the match, so it is copied before the match is destroyed.
        path = reinterpret_cast<const char*>(file);
        index = 0;
        // Picks the face inside a collection file; it stays 0 when the match names none.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
    }
    FcPatternDestroy(match);
    return found;
}

struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Runs on the early returns too. The face goes first, because closing the library frees its
    // faces as well.
    ~FreeType()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Greedy wrapping at the last blank that fits; a word longer than the width
// is cut where it overflows.
std::vector<std::u32string> layoutLines(const std::u32string& text, int wrapWidth,
                                        const std::function<int(char32_t)>& advance)
{
    std::vector<std::u32string> lines(1);
    for (char32_t c : text) {
        // Dropped so that a Windows line end counts as one break.
        if (c == U'\r')
            continue;
        if (c == U'\n') {
            lines.emplace_back();
            continue;
        }
        lines.back().push_back(c);
    }
    if (wrapWidth <= 0)
        return lines;

    std::vector<std::u32string> wrapped;
    for (const auto& line : lines) {
        std::u32string current;
        int width = 0;
        for (char32_t c : line) {
            const int w = advance(c);
            // A character wider than the limit still gets a line; without the empty check a blank
            // line would come before it.
            if (!current.empty() && width + w > wrapWidth) {
                const size_t blank = current.find_last_of(U' ');
                std::u32string rest;
                // With 10-pixel characters and a limit of 50, "ab cdef" overflows at "e": "ab"
                // goes out, the blank is dropped and "cd" moves on to become "cdef". When the
                // overflowing character is itself a blank, the whole line goes out.
                if (blank != std::u32string::npos && c != U' ') {
                    rest = current.substr(blank + 1);
                    current.erase(blank);
                }
                wrapped.push_back(current);
                current = rest;
                width = 0;
                for (char32_t r : current)
                    width += advance(r);
                if (c == U' ' && current.empty())
                    continue; // a line never starts with the blank it broke at
            }
            current.push_back(c);
            width += w;
        }
        // Also pushes an empty line, so blank lines in the text keep their height.
        wrapped.push_back(current);
    }
    return wrapped;
}

// The colour must already be multiplied by a. Adding 0.5 rounds to the nearest value: black with a
// = 0.5 over 255 gives 128, and a = 0 leaves the pixel as it was.
void over(uint8_t* pixel, float r, float g, float b, float a)
{
    // premultiplied source over premultiplied destination
    const float keep = 1.0f - a;
    pixel[0] = uint8_t(std::min(255.0f, r * 255.0f + pixel[0] * keep + 0.5f));
    pixel[1] = uint8_t(std::min(255.0f, g * 255.0f + pixel[1] * keep + 0.5f));
    pixel[2] = uint8_t(std::min(255.0f, b * 255.0f + pixel[2] * keep + 0.5f));
    pixel[3] = uint8_t(std::min(255.0f, a * 255.0f + pixel[3] * keep + 0.5f));
}

} // namespace

TextPicture rasterizeText(const std::string& utf8, const TextStyle& style, std::string* error)
{
    TextPicture picture;
    const std::u32string text = decodeUtf8(utf8);
    if (text.empty())
        return picture;

    std::string fontPath;
    int fontIndex = 0;
    FreeType ft;
    if (!findFontFile(style, fontPath, fontIndex) || FT_Init_FreeType(&ft.library) != 0 ||
        FT_New_Face(ft.library, fontPath.c_str(), fontIndex, &ft.face) != 0) {
        if (error)
            *error = "no usable font for face '" + style.face + "'";
        return picture;
    }
    const int size = std::clamp(style.size, 1, 1024);
    FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(size));

    // Remembers widths, since wrapping and measuring ask for the same characters again and again.
    // FreeType counts in 64ths of a pixel, hence the shift by 6. A character that can't be loaded
    // has width 0, matching the drawing loop, which skips it without moving the pen.
    std::map<char32_t, int> advances;
    auto advance = [&](char32_t c) {
        auto it = advances.find(c);
        if (it != advances.end())
            return it->second;
        const int value = FT_Load_Char(ft.face, c, FT_LOAD_DEFAULT) == 0 ? int(ft.face->glyph->advance.x >> 6) : 0;
        advances.emplace(c, value);
        return value;
    };
    const auto lines = layoutLines(text, style.wrapWidth, advance);

    const int ascent = int(ft.face->size->metrics.ascender >> 6);
    const int lineHeight = std::max(1, int(ft.face->size->metrics.height >> 6));
    // 64 bits, so a very long line can't overflow before the size check below. Starting at 1 keeps
    // a text of nothing but line breaks from giving a picture without width.
    int64_t widest = 1;
    for (const auto& line : lines) {
        int64_t lineWidth = 0;
        for (char32_t c : line)
            lineWidth += advance(c);
        widest = std::max(widest, lineWidth);
    }
    const int64_t tallest = int64_t(lineHeight) * int64_t(lines.size());
    // Size 64 gives an outline of 4 pixels and a shadow of 5. The outline needs room on both
    // sides, the shadow just at the right and bottom.
    const int margin = style.outline ? std::max(2, size / 16) : 0;
    const int shadow = style.dropShadow ? std::max(2, size / 12) : 0;
    if (widest + 2 * margin + shadow > kMaxSide || tallest + 2 * margin + shadow > kMaxSide) {
        // Beyond what a texture can hold; a runaway text file must not eat the memory either.
        if (error)
            *error = "text too large to draw (" + std::to_string(widest) + "x" + std::to_string(tallest) + " pixels)";
        return picture;
    }
    const int textWidth = int(widest);
    const int textHeight = int(tallest);
    const int width = textWidth + 2 * margin + shadow;
    const int height = textHeight + 2 * margin + shadow;

    // Coverage of the glyphs alone, in canvas coordinates.
    std::vector<uint8_t> mask(size_t(width) * height, 0);
    // Keeps the stronger coverage where glyphs overlap, and clips the parts of a glyph that reach
    // outside the canvas.
    auto plot = [&](int x, int y, uint8_t value) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            uint8_t& m = mask[size_t(y) * width + x];
            m = std::max(m, value);
        }
    };
    for (size_t row = 0; row < lines.size(); ++row) {
        const int baseline = margin + int(row) * lineHeight + ascent;
        int pen = margin;
        for (char32_t c : lines[row]) {
            if (FT_Load_Char(ft.face, c, FT_LOAD_RENDER) != 0)
                continue;
            const FT_Bitmap& bitmap = ft.face->glyph->bitmap;
            const int left = pen + ft.face->glyph->bitmap_left;
            // FreeType counts bitmap_top upwards from the baseline, while rows here count
            // downwards.
            const int top = baseline - ft.face->glyph->bitmap_top;
            for (unsigned y = 0; y < bitmap.rows; ++y)
                for (unsigned x = 0; x < bitmap.width; ++x)
                    plot(left + int(x), top + int(y), bitmap.buffer[y * bitmap.pitch + x]);
            pen += int(ft.face->glyph->advance.x >> 6);
        }
        const int thickness = std::max(1, size / 16);
        // Drawn into the mask, so underline and strikeout get the gradient, outline and shadow
        // too. On an empty line the pen is still at the margin and nothing is drawn.
        auto rule = [&](int y) {
            for (int t = 0; t < thickness; ++t)
                for (int x = margin; x < pen; ++x)
                    plot(x, y + t, 255);
        };
        if (style.flags & OBS_FONT_UNDERLINE)
            rule(baseline + std::max(1, size / 10));
        if (style.flags & OBS_FONT_STRIKEOUT)
            rule(baseline - ascent / 3);
    }

    // The outline is the glyphs grown by the margin: a running maximum along
    // the rows, then along the columns, so its cost does not grow with the
    // square of the font size.
    std::vector<uint8_t> ring;
    // With a margin of 4 each pixel reads at most 9 + 9 neighbours, not 81. The second pass must
    // read the first one's result, or the corners would be missing.
    if (margin) {
        std::vector<uint8_t> rows(mask.size(), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t m = 0;
                for (int sx = std::max(0, x - margin); sx <= std::min(width - 1, x + margin); ++sx)
                    m = std::max(m, mask[size_t(y) * width + sx]);
                rows[size_t(y) * width + x] = m;
            }
        ring.assign(mask.size(), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t m = 0;
                for (int sy = std::max(0, y - margin); sy <= std::min(height - 1, y + margin); ++sy)
                    m = std::max(m, rows[size_t(sy) * width + x]);
                ring[size_t(y) * width + x] = m;
            }
    }

    auto channel = [](uint32_t color, int shift) { return float((color >> shift) & 0xFF) / 255.0f; };
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.rgba.assign(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        // The gradient runs from 0 on the first text row to 1 on the last: with a text height of
        // 101, the row 50 below the margin gets 0.5. Rows in the margin or shadow are clamped, and
        // a height of 1 must not divide by zero.
        const float t = textHeight > 1 ? std::clamp(float(y - margin) / float(textHeight - 1), 0.0f, 1.0f) : 0.0f;
        float colour[4];
        for (int k = 0; k < 4; ++k)
            colour[k] = channel(style.color1, k * 8) * (1.0f - t) + channel(style.color2, k * 8) * t;
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * width + x;
            uint8_t* pixel = &picture.rgba[at * 4];
            // Painted from back to front: shadow, outline, then glyphs. The shadow is the mask
            // moved right and down, and the two tests keep the index from going negative.
            if (shadow && x >= shadow && y >= shadow)
                over(pixel, 0, 0, 0, 0.6f * mask[size_t(y - shadow) * width + x - shadow] / 255.0f);
            if (margin)
                over(pixel, 0, 0, 0, ring[at] / 255.0f);
            // Coverage times the colour's own alpha, then multiplied into the colour as over
            // expects. A see-through text colour therefore lets the outline show through the
            // letters.
            const float a = colour[3] * mask[at] / 255.0f;
            over(pixel, colour[0] * a, colour[1] * a, colour[2] * a, a);
        }
    }
    return picture;
}

} // namespace quorvel::text
