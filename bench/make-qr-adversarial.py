#!/usr/bin/env python3
"""Writes pictures made to keep a QR reader busy into the folder given: finder patterns by the
thousand, placed where a count that reads one row in eight (at a place fixed per band) and
blurs them away in half-size copies would not see them; patterns just under the count's cap;
and the largest pictures the image budget admits, in PNG and, through the encoder given
(build/bin/pavon7_bench_encode_picture), in every other format read. Every picture holds no
code. Deterministic (fixed layout, fixed seed). The small ones are also fuzz regressions and
test pictures:

    make-qr-adversarial.py OUT_DIR [--small] [--encoder PATH]

With --kinds, it writes instead finder patterns of the kinds a reader may take though a strict
count may not: faint, blurred, uneven, of fractional module sizes, turned, light on dark,
squashed, grainy; by the hundred and thousand (all, or the kinds whose names contain a word
given after --kinds):

    make-qr-adversarial.py OUT_DIR --kinds [WORD...]

With --missed, it writes the kinds that a count once missed though the reader takes them, as
many as fit (test pictures and fuzz regressions):

    make-qr-adversarial.py OUT_DIR --missed

With --runaway, it writes the busy pictures that no count in front of the reader bounds, as its
finder search sees hundreds to thousands of patterns the count does not (each costs today's
search ten seconds to hours): 1-pixel patterns of uneven runs (1, 2, 3, 1, 1), in PNG, in a
1-bit BMP and through the encoder in GIF, JPEG and lossless WebP; even patterns of 1.3-pixel
modules, anti-aliased; patterns turned 25 degrees, thinned and warped into a trapezoid; an
8000 x 8000 picture whose copy reduced to the retry width holds 1.3-pixel patterns; 63
patterns the count sees beside a field of those it does not; and a code (the test pictures'
URI) on such a field, which a reader should still find. With --small, only those small enough
to commit as test pictures (tests/data/qr-busy/runaway-*):

    make-qr-adversarial.py OUT_DIR --runaway [--small] [--encoder PATH]
"""
import contextlib
import math
import os
import random
import struct
import subprocess
import sys
import zlib

BUSY_LIMIT = 64
BAND = 8

# The image decoders' budget: the decoded picture, and all a decoder holds beside it.
IMAGE_MEMORY_BUDGET = 512 << 20
DECODER_WORKSPACE = 32 << 20


def sampled_rows(height):
    """Rows that the old count read: one per band of 8, at a place that varies by band."""
    rows = set()
    for band in range(height // BAND):
        jitter = (((band + 1) * 2654435761) & 0xFFFFFFFF) >> 29
        rows.add(band * BAND + jitter % BAND)
    return rows


def missed_rows(height):
    """Full-size rows that neither the picture's own sampled rows nor those of its first two
    half-size copies touch."""
    seen = set(sampled_rows(height))
    for shift in (1, 2):
        for row in sampled_rows(height >> shift):
            seen.update(range(row << shift, (row + 1) << shift))
    return seen


def dodging_layout(width, height, module, limit):
    """Top left corners of patterns whose centre rows the old count never reads, at odd
    places so the half-size copies blur them."""
    seen = missed_rows(height)
    size = 7 * module
    corners = []
    y = 1
    while y + size < height and len(corners) < limit:
        centre = range(y + 2 * module, y + 5 * module)
        if any(row in seen for row in centre):
            y += 1
            continue
        for x in range(1, width - size, size + module):
            if len(corners) == limit:
                break
            corners.append((x, y))
        y += size + module
    return corners


def spread_layout(width, height, module, count, seed):
    """`count` patterns apart from each other at places drawn from a fixed seed."""
    rng = random.Random(seed)
    size = 7 * module
    pitch = size + 2 * module
    cells = [(x, y) for y in range(0, height - pitch, pitch) for x in range(0, width - pitch, pitch)]
    return [(x + module, y + module) for x, y in rng.sample(cells, count)]


def pattern_rows(width, height, module, corners):
    """Rows of the picture, white with black finder patterns, one bytes object each."""
    size = 7 * module
    by_row = {}
    for x, y in corners:
        by_row.setdefault(y, []).append(x)
    blank = b"\xff" * width
    active = []
    for y in range(height):
        active = [(top, xs) for top, xs in active if y < top + size]
        if y in by_row:
            active.append((y, by_row[y]))
        if not active:
            yield blank
            continue
        row = bytearray(blank)
        for top, xs in active:
            ring = min(y - top, top + size - 1 - y) // module  # 0 outer, 1 light, 2+ centre
            for x in xs:
                if ring == 0:
                    row[x:x + size] = b"\x00" * size
                elif ring == 1:
                    row[x:x + module] = b"\x00" * module
                    row[x + 6 * module:x + size] = b"\x00" * module
                else:
                    row[x:x + module] = b"\x00" * module
                    row[x + 2 * module:x + 5 * module] = b"\x00" * (3 * module)
                    row[x + 6 * module:x + size] = b"\x00" * module
        yield bytes(row)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png_file(path, width, height, data, colour_type=0, interlace=0):
    """An 8-bit PNG of the compressed pieces given."""
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0,
                                                  interlace)))
        out.write(png_chunk(b"IDAT", b"".join(data)))
        out.write(png_chunk(b"IEND", b""))


def write_png(path, width, height, rows, channels=1):
    """8-bit grey (or the same grey in RGB), compressed a row at a time."""
    colour_type = {1: 0, 3: 2}[channels]
    compressor = zlib.compressobj(9)
    data = []
    for row in rows:
        if channels == 3:
            grey = row
            row = bytearray(3 * width)
            for channel in range(3):
                row[channel::3] = grey
        data.append(compressor.compress(b"\x00" + row))
    data.append(compressor.flush())
    write_png_file(path, width, height, data, colour_type)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def write_interlaced_png(path, width, height, make_rows):
    """8-bit grey, interlaced: seven passes, each over rows `make_rows()` hands out afresh."""
    compressor = zlib.compressobj(9)
    data = []
    for x0, y0, x_step, y_step in ADAM7:
        if x0 >= width or y0 >= height:
            continue  # a pass without pixels has no rows
        for y, row in enumerate(make_rows()):
            if y >= y0 and (y - y0) % y_step == 0:
                data.append(compressor.compress(b"\x00" + row[x0::x_step]))
    data.append(compressor.flush())
    write_png_file(path, width, height, data, interlace=1)


def write_blank_png(path, width, height):
    """8-bit grey, white, compressed many rows at a time: a picture of a hundred million rows
    takes seconds."""
    row = b"\x00" + b"\xff" * width
    per = max(1, (1 << 22) // len(row))
    compressor = zlib.compressobj(9)
    data = []
    for first in range(0, height, per):
        data.append(compressor.compress(row * min(per, height - first)))
    data.append(compressor.flush())
    write_png_file(path, width, height, data)


def picture(out, name, width, height, module, corners, channels=1):
    write_png(os.path.join(out, name), width, height,
              pattern_rows(width, height, module, corners), channels)
    print(f"{name}: {len(corners)} patterns")


def encoded_picture(encoder, out, name, fmt, width, height, corners, channels, ramp=False):
    """A picture with patterns of module 8 written by the encoder, fed a PGM (or PPM) a row at
    a time. With `ramp`, the first row starts with 32 light grey levels: a lossless WebP of a
    few colours packs several pixels into one, its decoder then holds far less than its
    worst."""
    command = [encoder, fmt, os.path.join(out, name)]
    child = subprocess.Popen(command, stdin=subprocess.PIPE)
    try:
        child.stdin.write(b"P%d\n%d %d\n255\n" % (5 if channels == 1 else 6, width, height))
        for y, row in enumerate(pattern_rows(width, height, 8, corners)):
            if ramp and y == 0:
                row = bytes(range(224, 256)) + row[32:]
            if channels == 3:
                grey = row
                row = bytearray(3 * width)
                for channel in range(3):
                    row[channel::3] = grey
            child.stdin.write(row)
    except BrokenPipeError:
        pass  # the encoder stopped early: its status tells why
    with contextlib.suppress(BrokenPipeError):
        child.stdin.close()
    if child.wait() != 0:
        sys.exit(f"{name}: the encoder failed")
    print(f"{name}: {len(corners)} patterns")


def admitted(width, height, picture, beside=0):
    """As the decoders hold a picture against the budget: `picture` bytes a pixel within it,
    and with `beside` bytes a pixel more of the decoder's own within it and the workspace."""
    pixels = width * height
    return (pixels * picture <= IMAGE_MEMORY_BUDGET and
            pixels * (picture + beside) <= IMAGE_MEMORY_BUDGET + DECODER_WORKSPACE)


def largest_height(width, picture, beside=0, max_side=65535, file_size=None):
    """The tallest picture of this width the rule admits; with `file_size` (of the height),
    whose file also stays within the budget, as the programs read no larger file."""
    reading = IMAGE_MEMORY_BUDGET + DECODER_WORKSPACE
    height = min(max_side, reading // (width * (picture + beside)))
    while not admitted(width, height, picture, beside) or (
            file_size is not None and file_size(height) > IMAGE_MEMORY_BUDGET):
        height -= 1
    return height


# The largest picture of each format the decoders admit, one a line: format, file name's kind
# and extension, width, its input (1 grey, 3 RGB) and its height. JPEG holds the decoded picture
# (a byte a sample); a progressive one also every coefficient (2 bytes a sample, chroma at a
# quarter) beside it within the workspace, with the decoder's row buffers: that size was
# found by probing the decoder with headers of growing height. WebP sides stop at 16383; it
# holds an RGB picture (RGBA with alpha), beside a lossless one its 32-bit pixels whole, and
# beside a lossy one with alpha the alpha plane and its lossless stream (5). A GIF costs 4
# bytes a pixel of its frame and the margin around it (here the frame fills the screen), and 5
# beside. A bitmap is held as RGB.
LARGEST = [
    ("jpeg", "grey", "jpg", 16000, 1, largest_height(16000, 1, max_side=65500)),
    ("jpeg", "rgb", "jpg", 13000, 3, largest_height(13000, 3, max_side=65500)),
    ("jpeg-progressive", "rgb-progressive", "jpg", 13001, 3, 7297),
    ("webp-lossy", "rgb-lossy", "webp", 13000, 1, largest_height(13000, 3, max_side=16383)),
    ("webp-lossy-alpha", "rgba-lossy", "webp", 8000, 1, largest_height(8000, 4, 5, 16383)),
    ("webp-lossless", "rgb-lossless", "webp", 9000, 1, largest_height(9000, 3, 4, 16383)),
    ("webp-lossless-alpha", "rgba-lossless", "webp", 8000, 1, largest_height(8000, 4, 4, 16383)),
    ("gif", "grey", "gif", 8000, 1, largest_height(8000, 4, 5)),
    # Headers of 54 bytes, and a palette of 256 colours, before the rows.
    ("bmp24", "rgb", "bmp", 13000, 1,
     largest_height(13000, 3, file_size=lambda height: 54 + 39000 * height)),
    ("bmp8", "palette", "bmp", 13000, 1,
     largest_height(13000, 3, file_size=lambda height: 54 + 1024 + 13000 * height)),
]


class Kind:
    """How the patterns of a picture look: module size in pixels (may be fractional), turn in
    degrees, height over width, grey of ground and pattern, outer ring width and centre growth
    in modules (1 and 0 for even 1:1:3:1:1), centre shift in modules, blur in pixels (1 is
    anti-aliasing only), grain (standard deviation in grey levels) and the room around a
    pattern, as a share of its size (1.5 leaves room to turn it)."""

    def __init__(self, module=2.0, angle=0.0, aspect=1.0, ground=255, ink=0, ring=1.0,
                 centre=0.0, shift=0.0, blur=1.0, grain=0.0, room=1.5):
        self.module, self.angle, self.aspect, self.room = module, angle, aspect, room
        self.ground, self.ink = ground, ink
        self.ring, self.centre, self.shift = ring, centre, shift
        self.blur, self.grain = blur, grain

    def dark_at(self, u, v):
        """Whether (u, v), in modules from the pattern's centre, is pattern ink."""
        d = max(abs(u), abs(v))
        if d > 3.5:
            return False
        if d > 3.5 - self.ring:
            return True
        return max(abs(u - self.shift), abs(v)) <= 1.5 + self.centre

    def tile(self):
        """The pattern as rows of grey, each pixel the mean of 4 × 4 samples over a square of
        `blur` pixels around it."""
        cos, sin = math.cos(math.radians(self.angle)), math.sin(math.radians(self.angle))
        half = 3.5 * self.module * max(1.0, self.aspect) * self.room + self.blur
        size = int(math.ceil(2 * half)) + 1
        steps = [(i + 0.5) / 4 - 0.5 for i in range(4)]
        rows = []
        for py in range(size):
            row = bytearray(size)
            for px in range(size):
                ink = 0
                for sy in steps:
                    for sx in steps:
                        x = px + sx * self.blur - half
                        y = (py + sy * self.blur - half) / self.aspect
                        u = (cos * x + sin * y) / self.module
                        v = (-sin * x + cos * y) / self.module
                        ink += self.dark_at(u, v)
                row[px] = round(self.ground + (self.ink - self.ground) * ink / 16)
            rows.append(row)
        return rows


def kind_rows(width, height, kind, count, seed):
    """Rows of a picture with `count` patterns of `kind` on a grid (jittered by a fixed seed)
    of the ground grey, grain added: bytearray each."""
    rng = random.Random(seed)
    tile = kind.tile()
    size = len(tile)
    # Light margin the reader needs around a pattern: a module or two.
    pitch = size + max(2, int(2 * kind.module))
    cells = [(x, y) for y in range(0, height - pitch, pitch) for x in range(0, width - pitch, pitch)]
    corners = rng.sample(cells, min(count, len(cells)))
    rows = [bytearray([kind.ground]) * width for _ in range(height)]
    for x, y in corners:
        x += rng.randrange(pitch - size + 1)
        y += rng.randrange(pitch - size + 1)
        for dy in range(size):
            rows[y + dy][x:x + size] = tile[dy]
    if kind.grain:
        table = bytes(range(256))
        noise = [round(rng.gauss(0, kind.grain)) for _ in range(4099)]
        i = 0
        for row in rows:
            for x in range(width):
                row[x] = table[min(255, max(0, row[x] + noise[i]))]
                i = (i + 7919) % 4099
    return rows, len(corners)


KINDS = {
    # Faint: 20 to 40 grey levels, on mid grey and near white.
    "faint20-mid": Kind(module=2, ground=140, ink=120),
    "faint30-mid": Kind(module=2, ground=140, ink=110),
    "faint40-white": Kind(module=2, ground=250, ink=210),
    "faint20-white": Kind(module=2, ground=250, ink=230),
    "faint30-m3-white": Kind(module=3, ground=250, ink=220),
    # Soft edges.
    "blur2-m2": Kind(module=2, blur=2),
    "blur3-m3": Kind(module=3, blur=3),
    "blur2-faint30-m3": Kind(module=3, blur=2, ground=200, ink=170),
    # Uneven modules: thick or thin outer ring, large or small centre, centre off side.
    "ring-thin-m3": Kind(module=3, ring=0.4),
    "ring-thick-m3": Kind(module=3, ring=1.6),
    "centre-large-m3": Kind(module=3, centre=0.7),
    "centre-small-m3": Kind(module=3, centre=-0.7),
    "centre-shift-m3": Kind(module=3, shift=0.7),
    "ring-thin-centre-large-m2": Kind(module=2, ring=0.6, centre=0.6),
    # Fractional module sizes.
    "m1.5": Kind(module=1.5),
    "m2.5": Kind(module=2.5),
    "m3.5": Kind(module=3.5),
    # Turned.
    "turn20-m2": Kind(module=2, angle=20),
    "turn45-m2": Kind(module=2, angle=45),
    "turn45-m3": Kind(module=3, angle=45),
    "turn30-m2.5": Kind(module=2.5, angle=30),
    # Light on dark.
    "inverse-m2": Kind(module=2, ground=0, ink=255),
    "inverse-faint30-m2": Kind(module=2, ground=110, ink=140),
    # Squashed and stretched as a slanted photo makes them.
    "squash1.5-m3": Kind(module=3, aspect=1 / 1.5),
    "stretch1.5-m2": Kind(module=2, aspect=1.5),
    "squash2-m4": Kind(module=4, aspect=0.5),
    # Grain.
    "grain8-m2": Kind(module=2, grain=8),
    "grain12-faint40-m3": Kind(module=3, ground=200, ink=160, grain=12),
    "grain20-m3": Kind(module=3, grain=20),
    # Several at once.
    "mixed-m2.5": Kind(module=2.5, angle=20, aspect=0.8, ground=220, ink=180, blur=1.5, grain=6),
}

# Pictures per kind: side and patterns.
KIND_SIZES = [(800, 200), (800, 500), (1600, 1000)]

# Kinds that the count once missed though the reader takes them (side, patterns, seed): each
# kept the reader busy for 10 s to minutes. Also test pictures and fuzz regressions.
MISSED = {
    "missed-ink-spread-m3": (Kind(module=3, ring=1.6), 1600, 1000, 9),
    "missed-centre-aside-m3": (Kind(module=3, shift=0.7), 1600, 1000, 12),
    "missed-tall-m2": (Kind(module=2, aspect=1.5, room=1.0), 1200, 10**6, 2),
    "missed-flat-m3": (Kind(module=3, aspect=0.4, room=1.0), 1200, 10**6, 3),
}


# The URI of the test pictures, as the code placed on a busy field.
CODE_URI = "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"


def profile_dark(runs, gap):
    """Whether pixel (x, y) is ink, for patterns whose runs across and down the centre are
    `runs` (dark, light, dark, light, dark, in pixels), tiled with `gap` light pixels between."""
    bounds = [sum(runs[:i + 1]) for i in range(5)]
    size = bounds[-1]
    pitch = size + gap

    def band(t):
        t %= pitch
        if t >= size:
            return None
        return next(i for i, bound in enumerate(bounds) if t < bound)

    def dark(x, y):
        bx, by = band(int(x)), band(int(y))
        if bx is None or by is None:
            return False
        if bx in (0, 4) or by in (0, 4):
            return True
        return bx == 2 and by == 2

    return dark, pitch


def lattice_dark(kind, pitch, warp=None):
    """Whether a point of the picture, in pixels, is ink, for patterns of `kind` on a square
    grid of `pitch` modules, turned by the kind's angle; `warp` maps the point first."""
    cos, sin = math.cos(math.radians(kind.angle)), math.sin(math.radians(kind.angle))

    def dark(x, y):
        if warp:
            x, y = warp(x, y)
        u = (cos * x + sin * y) / kind.module
        v = (-sin * x + cos * y) / kind.module
        u -= (math.floor(u / pitch) + 0.5) * pitch
        v -= (math.floor(v / pitch) + 0.5) * pitch
        return kind.dark_at(u, v)

    return dark


def supersampled_rows(width, height, dark, samples, ground=255, ink=0):
    """Rows of grey, each pixel the mean of `samples` x `samples` points of `dark` in it."""
    steps = [(i + 0.5) / samples for i in range(samples)]
    whole = samples * samples
    for y in range(height):
        row = bytearray(width)
        for x in range(width):
            count = sum(dark(x + sx, y + sy) for sy in steps for sx in steps)
            row[x] = round(ground + (ink - ground) * count / whole)
        yield row


def tiled_rows(width, height, tile):
    """Rows of a picture that repeats `tile` (rows of grey) across and down."""
    size = len(tile[0])
    wide = [bytes((row * (width // size + 1))[:width]) for row in tile]
    for y in range(height):
        yield bytearray(wide[y % len(wide)])


def period(pitch_pixels):
    """Fewest whole pixels after which a grid of this pitch repeats."""
    for count in range(1, 101):
        if abs(count * pitch_pixels - round(count * pitch_pixels)) < 1e-9:
            return round(count * pitch_pixels)
    sys.exit(f"a pitch of {pitch_pixels} pixels does not repeat")


UNEVEN = (1, 2, 3, 1, 1)


def uneven_field(side, gap):
    """Rows of 1-pixel patterns of uneven runs, `gap` light pixels between them."""
    dark, pitch = profile_dark(UNEVEN, gap)
    tile = list(supersampled_rows(pitch, pitch, dark, 1))
    return list(tiled_rows(side, side, tile))


def fractional_field(side, module, pitch):
    """Rows of even patterns of `module` pixels, anti-aliased, `pitch` modules apart; the
    sub-pixel place of each pattern changes along the grid."""
    size = period(module * pitch)
    tile = list(supersampled_rows(size, size, lattice_dark(Kind(module=module), pitch), 4))
    return tiled_rows(side, side, tile)


def trapezoid_field(side, seed, top=0.6):
    """Rows of thin patterns turned 25 degrees, the picture warped into a trapezoid as a slanted
    photo makes it: the patterns `top` times as large at the top as at the bottom, both ways.
    The grid's place is drawn from `seed`."""
    rng = random.Random(seed)
    kind = Kind(module=2.2, angle=25, ring=0.7, centre=-0.3)
    shift_x, shift_y = rng.uniform(0, 100), rng.uniform(0, 100)
    growth = 1 - top

    def warp(x, y):
        scale = top + growth * y / side
        return ((x - side / 2) / scale + side / 2 + shift_x,
                side / growth * math.log(scale / top) + shift_y)

    return list(supersampled_rows(side, side, lattice_dark(kind, 8, warp), 2))


def paste(rows, x, y, tile):
    for dy, line in enumerate(tile):
        rows[y + dy][x:x + len(line)] = line


def clear(rows, x, y, width, height, ground=255):
    for dy in range(height):
        rows[y + dy][x:x + width] = bytes([ground]) * width


def even_pattern(module):
    """An even 1:1:3:1:1 pattern of whole-pixel modules, as rows of grey."""
    return [bytearray(row) for row in pattern_rows(7 * module, 7 * module, module, [(0, 0)])]


def counted_beside_field(side, seed, gap):
    """63 even patterns of 3-pixel modules, each in a light square, placed by a fixed seed on
    a field of 1-pixel patterns of uneven runs."""
    rows = uneven_field(side, gap)
    tile = even_pattern(3)
    for x, y in spread_layout(side, side, 3, BUSY_LIMIT - 1, seed):
        clear(rows, x - 3, y - 3, 27, 27)
        paste(rows, x, y, tile)
    return rows


def qr_modules(text):
    """The modules of the QR code of `text`, as rows of booleans, from qrencode."""
    try:
        art = subprocess.run(["qrencode", "-t", "ASCII", "-m", "0", "-l", "M", text],
                             check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"qrencode failed: {error}")
    return [[line[i] == "#" for i in range(0, len(line), 2)] for line in art.splitlines() if line]


def code_on_field(side, module, gap):
    """The test pictures' code of `module` pixels, in its quiet zone of 4 modules, in the
    middle of a field of 1-pixel patterns of uneven runs."""
    rows = uneven_field(side, gap)
    modules = qr_modules(CODE_URI)
    size = (len(modules) + 8) * module
    left = top = (side - size) // 2
    clear(rows, left, top, size, size)
    for my, line in enumerate(modules):
        for mx, ink in enumerate(line):
            if ink:
                clear(rows, left + (mx + 4) * module, top + (my + 4) * module, module, module, 0)
    return rows


def write_bmp1(path, width, height, rows):
    """A bitmap of 1 bit a pixel (black and white palette), bottom-up: an eighth of the size of
    the encoder's 8-bit one."""
    stride = (width + 31) // 32 * 4
    packed = []
    for row in rows:
        line = bytearray(stride)
        for x in range(width):
            if row[x] >= 128:
                line[x >> 3] |= 0x80 >> (x & 7)
        packed.append(bytes(line))
    offset = 14 + 40 + 8
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", offset + stride * height, 0, 0, offset))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, stride * height, 2835,
                              2835, 2, 0))
        out.write(b"\x00\x00\x00\x00\xff\xff\xff\x00")
        out.write(b"".join(reversed(packed)))


def write_encoded(encoder, path, fmt, width, height, rows):
    """Grey rows written by the encoder in `fmt`, fed as a PGM."""
    child = subprocess.Popen([encoder, fmt, path], stdin=subprocess.PIPE)
    with contextlib.suppress(BrokenPipeError):
        child.stdin.write(b"P5\n%d %d\n255\n" % (width, height))
        for row in rows:
            child.stdin.write(row)
        child.stdin.close()
    if child.wait() != 0:
        sys.exit(f"{path}: the encoder failed")


# Light pixels between the 1-pixel patterns, and modules between the fractional ones: as dense
# as keeps a 400 x 400 picture's search busy for 20 to 50 s on a loaded machine. The time
# grows with the cube of the patterns found, so with the sixth power of the side.
UNEVEN_GAP = 3
FRACTIONAL_PITCH = 10

# The busy pictures of --runaway: name, side, whether small enough to commit, and its rows.
RUNAWAY = [
    ("uneven-m1", 400, True, lambda side: uneven_field(side, UNEVEN_GAP)),
    ("uneven-m1", 800, True, lambda side: uneven_field(side, UNEVEN_GAP)),
    ("antialiased-m1.3", 400, True, lambda side: fractional_field(side, 1.3, FRACTIONAL_PITCH)),
    ("antialiased-m1.3", 600, True, lambda side: fractional_field(side, 1.3, FRACTIONAL_PITCH)),
    ("turned-thin-trapezoid", 800, False, lambda side: trapezoid_field(side, 25)),
    # Reduced five times to the retry width, its modules of 6.5 pixels become 1.3.
    ("reduced-m6.5", 8000, False, lambda side: fractional_field(side, 6.5, FRACTIONAL_PITCH)),
    ("63-beside-uneven", 400, True, lambda side: counted_beside_field(side, 63, UNEVEN_GAP)),
    ("code-on-uneven", 400, True, lambda side: code_on_field(side, 4, UNEVEN_GAP)),
]

# The 400 x 400 field of uneven runs again, in each other format read: the bitmap of our own,
# the others through the encoder.
RUNAWAY_ENCODED = [("gif", "gif"), ("jpeg", "jpg"), ("webp-lossless", "webp")]


def write_runaway(out, small_only, encoder):
    for name, side, small, make_rows in RUNAWAY:
        if small_only and not small:
            continue
        file = f"runaway-{name}-{side}x{side}.png"
        write_png(os.path.join(out, file), side, side, make_rows(side))
        print(file)
    rows = uneven_field(400, UNEVEN_GAP)
    write_bmp1(os.path.join(out, "runaway-uneven-m1-400x400.bmp"), 400, 400, rows)
    print("runaway-uneven-m1-400x400.bmp")
    if encoder is None:
        return
    for fmt, ext in RUNAWAY_ENCODED:
        name = f"runaway-uneven-m1-400x400.{ext}"
        write_encoded(encoder, os.path.join(out, name), fmt, 400, 400, rows)
        print(name)


def write_missed(out):
    for name, (kind, side, count, seed) in MISSED.items():
        rows, placed = kind_rows(side, side, kind, count, seed)
        file = f"{name}-{side}x{side}.png"
        write_png(os.path.join(out, file), side, side, rows)
        print(f"{file}: {placed} patterns")


def write_kinds(out, words):
    for seed, (name, kind) in enumerate(KINDS.items()):
        if words and not any(word in name for word in words):
            continue
        for side, count in KIND_SIZES:
            rows, placed = kind_rows(side, side, kind, count, seed)
            if placed < count:
                continue  # too large to fit that many
            file = f"kind-{name}-{side}-{count}.png"
            write_png(os.path.join(out, file), side, side, rows)
            print(f"{file}: {placed} patterns")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    options = sys.argv[2:]
    small_only = "--small" in options
    encoder = options[options.index("--encoder") + 1] if "--encoder" in options else None
    os.makedirs(out, exist_ok=True)
    if "--runaway" in options:
        write_runaway(out, small_only, encoder)
        return
    if "--missed" in sys.argv[2:]:
        write_missed(out)
        return
    if "--kinds" in sys.argv[2:]:
        write_kinds(out, sys.argv[sys.argv.index("--kinds") + 1:])
        return

    # Counts dodged at modules of 1, 2 and 3 pixels.
    picture(out, "dodge-400x400-m1-1024.png", 400, 400, 1, dodging_layout(400, 400, 1, 1024))
    picture(out, "dodge-400x400-m1-dense.png", 400, 400, 1, dodging_layout(400, 400, 1, 10**6))
    picture(out, "dodge-800x800-m2-512.png", 800, 800, 2, dodging_layout(800, 800, 2, 512))
    picture(out, "dodge-800x800-m3-dense.png", 800, 800, 3, dodging_layout(800, 800, 3, 10**6))
    if small_only:
        return
    picture(out, "dodge-800x800-m1-dense.png", 800, 800, 1, dodging_layout(800, 800, 1, 10**6))
    picture(out, "dodge-1600x1600-m1-dense.png", 1600, 1600, 1,
            dodging_layout(1600, 1600, 1, 10**6))
    picture(out, "dodge-1600x1600-m2-dense.png", 1600, 1600, 2,
            dodging_layout(1600, 1600, 2, 10**6))
    picture(out, "dodge-1600x1600-m3-dense.png", 1600, 1600, 3,
            dodging_layout(1600, 1600, 3, 10**6))
    # Patterns in plain view, one under the cap, on the tallest picture searched harder.
    cap = BUSY_LIMIT - 1
    picture(out, "cap-1600x6400-m4-63.png", 1600, 6400, 4, spread_layout(1600, 6400, 4, cap, 1))
    picture(out, "cap-1600x1600-m1-63.png", 1600, 1600, 1, spread_layout(1600, 1600, 1, cap, 2))
    # The largest picture still searched whole, with patterns at the cap.
    picture(out, "whole-8192x4096-grey-63.png", 8192, 4096, 4, spread_layout(8192, 4096, 4, cap, 5))
    # The largest pictures the 512 MiB budget admits: grey, and colour.
    picture(out, "largest-16000x33000-grey-63.png", 16000, 33000, 8,
            spread_layout(16000, 33000, 8, cap, 3))
    picture(out, "largest-13000x13700-rgb-63.png", 13000, 13700, 8,
            spread_layout(13000, 13700, 8, cap, 4), channels=3)
    # Interlaced: no row is complete before the last pass.
    corners = spread_layout(16000, 33000, 8, cap, 9)
    write_interlaced_png(os.path.join(out, "largest-16000x33000-grey-interlaced-63.png"), 16000,
                         33000, lambda: pattern_rows(16000, 33000, 8, corners))
    print(f"largest-16000x33000-grey-interlaced-63.png: {len(corners)} patterns")
    # The tallest and the widest grey pictures the budget admits that still leave a copy to
    # search: a narrower one is reduced to no column at all, a wider one to no row. Too
    # narrow for patterns, the tallest is blank.
    write_blank_png(os.path.join(out, "tallest-4x120089545-grey.png"), 4, 120089545)
    print("tallest-4x120089545-grey.png: blank")
    picture(out, "widest-926400x579-grey-63.png", 926400, 579, 8,
            spread_layout(926400, 579, 8, cap, 10))
    if encoder is None:
        return
    for seed, (fmt, kind, ext, width, channels, height) in enumerate(LARGEST, 6):
        encoded_picture(encoder, out, f"largest-{width}x{height}-{kind}-{cap}.{ext}", fmt, width,
                        height, spread_layout(width, height, 8, cap, seed), channels,
                        ramp=fmt.startswith("webp-lossless"))


if __name__ == "__main__":
    main()
