#!/usr/bin/env python3
"""Writes pictures of several codes to OUT: sheets of 2 x 2 to 5 x 5 codes (4-pixel modules,
40-pixel gaps), one column of 5, a printed backup page (1754 x 1240, 3 x 2 codes with a name
under each) and a 1920 x 1080 web form of 90 selected radio buttons beside a code of 5-pixel
modules. Each code holds its own account; the bench prints what each reader lists.

    make-qr-sheets.py OUT
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("adversarial",
                                              os.path.join(HERE, "make-qr-adversarial.py"))
adversarial = importlib.util.module_from_spec(spec)
spec.loader.exec_module(adversarial)


def uri(index):
    return (f"otpauth://totp/Sheet:user{index}@example.com?secret=JBSWY3DPEHPK3PXP"
            "&issuer=Sheet")


def draw_code(rows, text, left, top, module):
    modules = adversarial.qr_modules(text)
    for my, line in enumerate(modules):
        for mx, ink in enumerate(line):
            if ink:
                adversarial.clear(rows, left + mx * module, top + my * module, module, module, 0)
    return len(modules) * module


def blank(width, height):
    return [bytearray(b"\xff" * width) for _ in range(height)]


def sheet(columns, lines, module=4, gap=40):
    side = len(adversarial.qr_modules(uri(0))) * module
    width, height = columns * side + (columns + 1) * gap, lines * side + (lines + 1) * gap
    rows = blank(width, height)
    for line in range(lines):
        for column in range(columns):
            draw_code(rows, uri(line * columns + column), gap + column * (side + gap),
                      gap + line * (side + gap), module)
    return width, height, rows


def words(rows, left, top, seed):
    """A line of 'text': dark strokes of letter height in words of a few letters."""
    x = left
    for word in range(3):
        for letter in range(3 + (seed + word) % 4):
            adversarial.clear(rows, x, top, 3, 22, 30)
            adversarial.clear(rows, x + 3, top + 8, 8, 3, 30)
            x += 14
        x += 12


def backup_page():
    width, height, module = 1754, 1240, 6
    rows = blank(width, height)
    words(rows, 120, 60, 0)
    side = len(adversarial.qr_modules(uri(0))) * module
    for line in range(2):
        for column in range(3):
            left = 140 + column * (side + 320)
            top = 160 + line * (side + 300)
            draw_code(rows, uri(100 + line * 3 + column), left, top, module)
            words(rows, left, top + side + 40, line * 3 + column)
    return width, height, rows


def radio_form(buttons=90, module=5):
    width, height = 1920, 1080
    rows = blank(width, height)
    for i in range(buttons):
        cx, cy = 40 + (i // 30) * 300, 40 + (i % 30) * 34
        for y in range(-9, 10):
            for x in range(-9, 10):
                d2 = x * x + y * y
                if 49 <= d2 <= 81 or d2 <= 16:
                    rows[cy + y][cx + x] = 40
        adversarial.clear(rows, cx + 20, cy - 4, 120 + (i * 37) % 100, 8, 90)
    side = len(adversarial.qr_modules(uri(200))) * module
    draw_code(rows, uri(200), width - 80 - side, (height - side) // 2, module)
    return width, height, rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {f"sheet-{c}x{r}": sheet(c, r) for c, r in
                [(2, 2), (3, 2), (3, 3), (4, 3), (4, 4), (5, 4), (5, 5), (1, 5)]}
    pictures["backup-page-3x2"] = backup_page()
    pictures["form-90-radio-buttons"] = radio_form()
    for name, (width, height, rows) in pictures.items():
        file = f"{name}-{width}x{height}.png"
        adversarial.write_png(os.path.join(out, file), width, height, rows)
        print(file)


if __name__ == "__main__":
    main()
