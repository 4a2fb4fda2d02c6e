#!/usr/bin/env python3
"""Writes pictures of several codes to OUT: sheets of 2 x 2 to 5 x 5 codes (4-pixel modules,
40-pixel gaps), one column of 5, a printed backup page (1754 x 1240, 3 x 2 codes with a name
under each) and a 1920 x 1080 web form of 90 selected radio buttons beside a code of 5-pixel
modules. Then sheets as users meet them: narrow gutters (2 to 6 pixels), 64 to 100 codes of 2
and 3-pixel modules, a screen of 36 codes with 1-pixel quiet zones, a sheet with one faded
code, and sheets photographed (ImageMagick: perspective of 10 to 25 degrees, uneven light,
grey or beige paper, blur, grain, JPEG at quality 70, a dark desk around the sheet, one in a
12 MP photo). Each code holds its own account; the bench prints what each reader lists.

    make-qr-sheets.py OUT
"""
import importlib.util
import functools
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("adversarial",
                                              os.path.join(HERE, "make-qr-adversarial.py"))
adversarial = importlib.util.module_from_spec(spec)
spec.loader.exec_module(adversarial)


def uri(index):
    return (f"otpauth://totp/Sheet:user{index}@example.com?secret=JBSWY3DPEHPK3PXP"
            "&issuer=Sheet")


@functools.cache
def modules_of(text):
    return adversarial.qr_modules(text)


def draw_code(rows, text, left, top, module):
    modules = modules_of(text)
    for my, line in enumerate(modules):
        for mx, ink in enumerate(line):
            if ink:
                adversarial.clear(rows, left + mx * module, top + my * module, module, module, 0)
    return len(modules) * module


def blank(width, height):
    return [bytearray(b"\xff" * width) for _ in range(height)]


def sheet(columns, lines, module=4, gap=40, paper=255, ink=0, margin=None, first=0):
    side = len(modules_of(uri(first))) * module
    margin = gap if margin is None else margin
    width = columns * side + (columns - 1) * gap + 2 * margin
    height = lines * side + (lines - 1) * gap + 2 * margin
    rows = [bytearray(bytes([paper]) * width) for _ in range(height)]
    for line in range(lines):
        for column in range(columns):
            left, top = margin + column * (side + gap), margin + line * (side + gap)
            for my, row in enumerate(modules_of(uri(first + line * columns + column))):
                for mx, dark in enumerate(row):
                    if dark:
                        adversarial.clear(rows, left + mx * module, top + my * module, module,
                                          module, ink)
    return width, height, rows


def faded(columns, lines, which, module=4, gap=40):
    """A sheet whose code `which` printed faint: its ink light grey."""
    width, height, rows = sheet(columns, lines, module, gap)
    side = len(modules_of(uri(0))) * module
    left = gap + (which % columns) * (side + gap)
    top = gap + (which // columns) * (side + gap)
    for y in range(top, top + side):
        for x in range(left, left + side):
            if rows[y][x] == 0:
                rows[y][x] = 175
    return width, height, rows


def magick(arguments):
    subprocess.run(["convert", *arguments], check=True)


def photographed(out, name, columns, lines, tilt, paper, light, desk=None, module=6, gap=30,
                 canvas=None, place=0.8, blur=0.9, seed=1, ink=0, grain=0.4):
    """A sheet photographed: printed in ink of grey `ink` on paper of grey `paper`, seen `tilt` degrees off square
    (one edge farther, so narrower, and turned a third of that), lit from one side down to
    `light` of full, on a desk of grey `desk` (or filling the frame), blurred, with grain,
    saved as JPEG at quality 70 in a frame `canvas` wide and tall (the sheet `place` of it)."""
    width, height, rows = sheet(columns, lines, module, gap, margin=3 * gap)
    with tempfile.TemporaryDirectory() as tmp:
        flat = os.path.join(tmp, "flat.png")
        adversarial.write_png(flat, width, height, rows)
        frame_w, frame_h = canvas or (int(width * 1.25), int(height * 1.25))
        scale = place * min(frame_w / width, frame_h / height)
        w, h = width * scale, height * scale
        far = 1 - 0.9 * math.sin(math.radians(tilt))  # the far edge's share of the near one
        turn = math.radians(tilt / 3)
        cx, cy = frame_w / 2, frame_h / 2
        corners = [(-w / 2 * far, -h / 2), (w / 2 * far, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)]
        placed = [(cx + x * math.cos(turn) - y * math.sin(turn),
                   cy + x * math.sin(turn) + y * math.cos(turn)) for x, y in corners]
        source = [(0, 0), (width, 0), (width, height), (0, height)]
        points = " ".join(f"{sx},{sy} {dx:.1f},{dy:.1f}"
                          for (sx, sy), (dx, dy) in zip(source, placed))
        ground = paper if desk is None else desk
        file = f"{name}-{frame_w}x{frame_h}.jpg"
        magick([flat, "-fill", f"gray({ink})", "-opaque", "black",
                "-fill", f"gray({paper})", "-opaque", "white",
                "-virtual-pixel", "background", "-background", f"gray({ground})",
                "-extent", f"{frame_w}x{frame_h}", "-distort", "Perspective", points,
                "(", "-size", f"{frame_h}x{frame_w}", f"gradient:white-gray({int(light * 100)}%)",
                "-rotate", "90", ")", "-compose", "multiply", "-composite",
                "-blur", f"0x{blur}", "-seed", str(seed), "-attenuate", str(grain),
                "+noise", "Gaussian", "-colorspace", "Gray", "-quality", "70",
                os.path.join(out, file)])
    return file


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
    # Narrow gutters, as printed sheets and export screens have them.
    pictures["gutter-2px-3x3-m3"] = sheet(3, 3, 3, 2, margin=12)
    pictures["gutter-3px-4x4-m3"] = sheet(4, 4, 3, 3, margin=12)
    pictures["gutter-4px-3x3-m4"] = sheet(3, 3, 4, 4, margin=16)
    pictures["gutter-6px-4x4-m4"] = sheet(4, 4, 4, 6, margin=16)
    # Many codes of small modules, on white and on grey paper.
    pictures["sheet-64-m2"] = sheet(8, 8, 2, 8)
    pictures["sheet-81-m3-grey"] = sheet(9, 9, 3, 12, paper=200, ink=40)
    pictures["sheet-100-m2"] = sheet(10, 10, 2, 8)
    pictures["sheet-100-m3-grey"] = sheet(10, 10, 3, 12, paper=190, ink=30)
    # A screen of codes each in a quiet zone of 1 pixel.
    pictures["screen-36-quiet-1px"] = sheet(6, 6, 3, 2, margin=1)
    pictures["sheet-4x4-one-faded"] = faded(4, 4, 5)
    for name, (width, height, rows) in pictures.items():
        file = f"{name}-{width}x{height}.png"
        adversarial.write_png(os.path.join(out, file), width, height, rows)
        print(file)
    photos = [
        ("photo-3x3-dim-tilt25", dict(columns=3, lines=3, tilt=25, paper=150, light=0.7)),
        ("photo-4x4-beige-tilt10", dict(columns=4, lines=4, tilt=10, paper=225, light=0.75)),
        ("photo-4x4-grey-tilt16", dict(columns=4, lines=4, tilt=16, paper=190, light=0.6,
                                       seed=2)),
        ("photo-4x4-desk-tilt22", dict(columns=4, lines=4, tilt=22, paper=215, light=0.55,
                                       desk=45, place=0.7, seed=3)),
        ("photo-4x4-desk-tilt18-m4", dict(columns=4, lines=4, tilt=18, paper=235, light=0.65,
                                          desk=35, module=4, gap=20, place=0.75, seed=4)),
        # Wider than the retry width, as phone photos are.
        ("photo-3x3-dim-tilt25-wide", dict(columns=3, lines=3, tilt=25, paper=150, light=0.7,
                                           ink=40, canvas=(1800, 1350), place=0.7)),
        ("photo-4x4-grey-tilt16-wide", dict(columns=4, lines=4, tilt=16, paper=190, light=0.6,
                                            seed=2, canvas=(2000, 1500), place=0.75)),
        ("photo-4x4-desk-tilt22-wide", dict(columns=4, lines=4, tilt=22, paper=215, light=0.55,
                                            desk=45, place=0.7, seed=3, canvas=(1700, 1700))),
        ("photo-64-in-12mp", dict(columns=8, lines=8, tilt=12, paper=220, light=0.7, desk=60,
                                  module=4, gap=24, canvas=(4000, 3000), place=0.6, seed=5)),
    ]
    for name, settings in photos:
        print(photographed(out, name, **settings))


if __name__ == "__main__":
    main()
