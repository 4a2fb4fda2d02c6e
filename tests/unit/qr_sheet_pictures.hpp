#pragma once

// Pictures of several codes drawn with libqrencode: sheets of codes in a grid, as export
// screens and printed backup pages show them, and a web form of radio buttons beside a code.

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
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
// them and `margin` (by default `gap`) around them.
inline GreyImage code_sheet(int columns, int rows, int module, int gap, int margin = -1) {
    if (margin < 0) margin = gap;
    const int side = code_side(sheet_uri(0), module);
    const int width = columns * side + (columns - 1) * gap + 2 * margin;
    const int height = rows * side + (rows - 1) * gap + 2 * margin;
    GreyImage sheet{std::uint32_t(width), std::uint32_t(height),
                    Bytes(std::size_t(width) * std::size_t(height), 255)};
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            draw_code(sheet, sheet_uri(row * columns + column), margin + column * (side + gap),
                      margin + row * (side + gap), module);
        }
    }
    return sheet;
}

// The code of `text` under an ECI header naming character set `eci`, `module` pixels a module,
// in a quiet zone of 4 modules.
inline GreyImage eci_code(const std::string& text, unsigned eci, int module) {
    const std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M),
                                                                  &QRinput_free);
    if (!input || QRinput_appendECIheader(input.get(), eci) != 0 ||
        QRinput_append(input.get(), QR_MODE_8, static_cast<int>(text.size()),
                       reinterpret_cast<const unsigned char*>(text.data())) != 0) {
        return {};
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()),
                                                               &QRcode_free);
    if (!code) return {};
    const int side = (code->width + 8) * module;
    GreyImage picture{std::uint32_t(side), std::uint32_t(side),
                      Bytes(std::size_t(side) * std::size_t(side), 255)};
    for (int my = 0; my < code->width; ++my) {
        for (int mx = 0; mx < code->width; ++mx) {
            if ((code->data[my * code->width + mx] & 1) != 0) {
                fill(picture, (mx + 4) * module, (my + 4) * module, module, module, 0);
            }
        }
    }
    return picture;
}

// The picture on paper bent in waves: each column moved down by `amplitude` × (1 + sin) of its
// place along a wave `length` pixels long, on white.
inline GreyImage bent(const GreyImage& flat, double amplitude, double length) {
    const auto extra = static_cast<std::uint32_t>(std::ceil(2 * amplitude));
    GreyImage out{flat.width, flat.height + extra,
                  Bytes(std::size_t{flat.width} * (flat.height + extra), 255)};
    for (std::uint32_t x = 0; x < flat.width; ++x) {
        const double shift = amplitude * (1 + std::sin(2 * std::numbers::pi * x / length));
        for (std::uint32_t y = 0; y < out.height; ++y) {
            const double from = y - shift;
            const double top = std::floor(from);
            const double share = from - top;
            const auto at = [&](double row) -> double {
                if (row < 0 || row >= flat.height) return 255;
                return flat.pixels[std::size_t(row) * flat.width + x];
            };
            out.pixels[std::size_t{y} * out.width + x] =
                static_cast<std::uint8_t>(std::lround(at(top) * (1 - share) + at(top + 1) * share));
        }
    }
    return out;
}

// `flat` photographed: seen `tilt` degrees off square (its far edge narrower, the sheet turned
// a third of that), printed on paper of grey `paper` with ink of 30, lit from the left down to
// `light` of full at the right, on a desk of grey `desk`, the sheet 70 % of the frame, slightly
// blurred and with grain. Each pixel is sampled from the flat sheet through the inverse of the
// projective map of its corners.
inline GreyImage photographed(const GreyImage& flat, double tilt, std::uint8_t paper, double light,
                              std::uint8_t desk) {
    const double frame = 1.4 * std::max(flat.width, flat.height);
    const auto side = static_cast<std::uint32_t>(frame);
    const double w = 0.7 * frame * flat.width / std::max(flat.width, flat.height);
    const double h = 0.7 * frame * flat.height / std::max(flat.width, flat.height);
    const double far = 1 - 0.9 * std::sin(tilt * std::numbers::pi / 180);
    const double turn = tilt / 3 * std::numbers::pi / 180;
    const std::array<std::array<double, 2>, 4> square{
        {{-w / 2 * far, -h / 2}, {w / 2 * far, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}}};
    std::array<double, 4> qx{};
    std::array<double, 4> qy{};
    for (std::size_t i = 0; i < 4; ++i) {
        qx[i] = frame / 2 + square[i][0] * std::cos(turn) - square[i][1] * std::sin(turn);
        qy[i] = frame / 2 + square[i][0] * std::sin(turn) + square[i][1] * std::cos(turn);
    }
    // The unit square onto the corners (Heckbert's closed form), then its adjugate.
    const double sx = qx[0] - qx[1] + qx[2] - qx[3];
    const double sy = qy[0] - qy[1] + qy[2] - qy[3];
    const double dx1 = qx[1] - qx[2], dx2 = qx[3] - qx[2];
    const double dy1 = qy[1] - qy[2], dy2 = qy[3] - qy[2];
    const double det = dx1 * dy2 - dx2 * dy1;
    const double g = (sx * dy2 - dx2 * sy) / det;
    const double hh = (dx1 * sy - sx * dy1) / det;
    const double a = qx[1] - qx[0] + g * qx[1], b = qx[3] - qx[0] + hh * qx[3], c = qx[0];
    const double d = qy[1] - qy[0] + g * qy[1], e = qy[3] - qy[0] + hh * qy[3], f = qy[0];
    const double A = e - f * hh, B = c * hh - b, C = b * f - c * e;
    const double D = f * g - d, E = a - c * g, F = c * d - a * f;
    const double G = d * hh - e * g, H = b * g - a * hh, I = a * e - b * d;

    std::vector<double> shade(std::size_t{side} * side);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double wq = G * px + H * py + I;
            const double u = (A * px + B * py + C) / wq * flat.width - 0.5;
            const double v = (D * px + E * py + F) / wq * flat.height - 0.5;
            double value = desk;
            if (u >= 0 && v >= 0 && u < flat.width - 1 && v < flat.height - 1) {
                const auto ux = static_cast<std::size_t>(u);
                const auto vy = static_cast<std::size_t>(v);
                const double fu = u - std::floor(u), fv = v - std::floor(v);
                const auto at = [&](std::size_t i, std::size_t j) {
                    return flat.pixels[j * flat.width + i] / 255.0;
                };
                const double white = (1 - fv) * ((1 - fu) * at(ux, vy) + fu * at(ux + 1, vy)) +
                                     fv * ((1 - fu) * at(ux, vy + 1) + fu * at(ux + 1, vy + 1));
                value = 30 + white * (paper - 30);
            }
            shade[std::size_t{y} * side + x] = value * (1 - (1 - light) * x / side);
        }
    }
    GreyImage out{side, side, Bytes(std::size_t{side} * side)};
    std::uint32_t grain = 12345;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            double sum = 0;
            int n = 0;
            for (std::uint32_t j = y > 0 ? y - 1 : 0; j <= std::min(y + 1, side - 1); ++j) {
                for (std::uint32_t i = x > 0 ? x - 1 : 0; i <= std::min(x + 1, side - 1); ++i) {
                    sum += shade[std::size_t{j} * side + i] * (i == x && j == y ? 4 : 1);
                    n += i == x && j == y ? 4 : 1;
                }
            }
            grain = grain * 1103515245u + 12345u;
            const double noise = static_cast<double>((grain >> 16) % 17) - 8;
            out.pixels[std::size_t{y} * side + x] =
                static_cast<std::uint8_t>(std::clamp(sum / n + noise, 0.0, 255.0));
        }
    }
    return out;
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
