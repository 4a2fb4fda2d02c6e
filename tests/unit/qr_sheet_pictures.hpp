#pragma once

// Pictures of several codes drawn with libqrencode: sheets of codes in a grid, as export
// screens and printed backup pages show them, and a web form of radio buttons beside a code.

#include <qrencode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavon7/grey_image.hpp"

namespace pavon7::test {

// A distinct account's URI for each code of a sheet.
inline std::string sheet_uri(int index) {
    return "otpauth://totp/Sheet:user" + std::to_string(index) +
           "@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Sheet";
}

inline void fill(GreyImage& picture, int left, int top, int width, int height, std::uint8_t value) {
    for (int y = std::max(top, 0); y < std::min<int>(top + height, int(picture.height)); ++y) {
        for (int x = std::max(left, 0); x < std::min<int>(left + width, int(picture.width)); ++x) {
            picture.pixels[std::size_t(y) * picture.width + std::size_t(x)] = value;
        }
    }
}

// The code of `text` with its top-left module at (left, top), `module` pixels a module; its
// side in pixels.
inline int draw_code(GreyImage& picture, const std::string& text, int left, int top, int module) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return 0;
    for (int my = 0; my < code->width; ++my) {
        for (int mx = 0; mx < code->width; ++mx) {
            if ((code->data[my * code->width + mx] & 1) != 0) {
                fill(picture, left + mx * module, top + my * module, module, module, 0);
            }
        }
    }
    return code->width * module;
}

inline int code_side(const std::string& text, int module) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    return code ? code->width * module : 0;
}

// `columns` × `rows` codes of sheet_uri(0, 1, ...) row by row, `gap` pixels of white between
// them and around them.
inline GreyImage code_sheet(int columns, int rows, int module, int gap) {
    const int side = code_side(sheet_uri(0), module);
    const int width = columns * side + (columns + 1) * gap;
    const int height = rows * side + (rows + 1) * gap;
    GreyImage sheet{std::uint32_t(width), std::uint32_t(height),
                    Bytes(std::size_t(width) * std::size_t(height), 255)};
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            draw_code(sheet, sheet_uri(row * columns + column), gap + column * (side + gap),
                      gap + row * (side + gap), module);
        }
    }
    return sheet;
}

// A 1920 × 1080 form: `buttons` selected radio buttons (a dark ring, a light gap and a dark
// dot, 18 pixels across) in columns, a bar of "text" beside each, and a code of `module`-pixel
// modules on the right.
inline GreyImage radio_form(int buttons, const std::string& text, int module) {
    GreyImage form{1920, 1080, Bytes(std::size_t{1920} * 1080, 255)};
    constexpr int RADIUS = 9;
    for (int i = 0; i < buttons; ++i) {
        const int cx = 40 + (i / 36) * 260;
        const int cy = 30 + (i % 36) * 29;
        for (int y = -RADIUS; y <= RADIUS; ++y) {
            for (int x = -RADIUS; x <= RADIUS; ++x) {
                const int d2 = x * x + y * y;
                // Ring from 7 to 9 pixels out, dot within 4: dark; the gap between, light.
                const bool dark = (d2 <= RADIUS * RADIUS && d2 >= 7 * 7) || d2 <= 4 * 4;
                if (dark) fill(form, cx + x, cy + y, 1, 1, 40);
            }
        }
        fill(form, cx + 20, cy - 4, 120 + (i * 37) % 100, 8, 90);
    }
    const int side = code_side(text, module);
    draw_code(form, text, 1920 - 80 - side, (1080 - side) / 2, module);
    return form;
}

}  // namespace pavon7::test
