#pragma once

// Small pictures written at test time, so no binary files live in the tree.

#include <cstdint>
#include <fstream>
#include <string>

namespace quorvel::test {

struct Rgb {
    uint8_t r, g, b;
};

// A binary PPM of width x height split into four quadrants:
// top-left, top-right, bottom-left, bottom-right.
inline void writeQuadrantPpm(const std::string& path, int width, int height, Rgb topLeft, Rgb topRight,
                             Rgb bottomLeft, Rgb bottomRight)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const Rgb c = bottom ? (right ? bottomRight : bottomLeft) : (right ? topRight : topLeft);
            out.put(char(c.r)).put(char(c.g)).put(char(c.b));
        }
    }
}

} // namespace quorvel::test
