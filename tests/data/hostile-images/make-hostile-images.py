#!/usr/bin/env python3
"""Writes the crafted image files in this folder: small files whose headers ask a decoder for
far more memory or time than they are worth. The files are committed; run this only to change
them (then copy them to fuzz/regressions/fuzz_image_qr/ too; the GIF regressions are written
there directly)."""
import os
import struct
import zlib

os.chdir(os.path.dirname(os.path.abspath(__file__)))


def write(name, data):
    assert len(data) < 1024, name
    with open(name, "wb") as out:
        out.write(data)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, depth, colour_type, pixel_stream=None):
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if pixel_stream is not None:
        out += png_chunk(b"IDAT", zlib.compress(pixel_stream, 9))
    return out + png_chunk(b"IEND", b"")


# A pointer a row would cost 8 bytes a row: 4 GiB for these 1-pixel-wide pictures.
write("png-1x536870912-grey.png", png(1, 536870912, 8, 0, b"\x00\x80" * 4))
write("png-1x268435456-grey.png", png(1, 268435456, 8, 0, b"\x00\x80" * 4))
# width × 8 × height wraps around 2^64 to a small number.
write("png-2147437309x1073764994-rgba16.png", png(2147437309, 1073764994, 16, 6))
# One row of 512 MiB: the decoder's two row buffers would cost twice the picture again.
write("png-67108864x1-rgba16.png", png(67108864, 1, 16, 6, b"\x00" * 64))


def jpeg_segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data


def jpeg(width, height, components, progressive, scan_data, end_marker):
    out = b"\xff\xd8"
    out += jpeg_segment(0xDB, b"\x00" + b"\x01" * 64)
    frame = struct.pack(">BHHB", 8, height, width, components)
    for index in range(components):
        frame += bytes([index + 1, 0x11, 0])
    out += jpeg_segment(0xC2 if progressive else 0xC0, frame)
    # One code of length 1 in each table: DC difference 0, and end of block.
    one_code = bytes([1] + [0] * 15)
    out += jpeg_segment(0xC4, b"\x00" + one_code + b"\x00")
    out += jpeg_segment(0xC4, b"\x10" + one_code + b"\x00")
    scan = bytes([components])
    for index in range(components):
        scan += bytes([index + 1, 0x00])
    scan += bytes([0, 0, 0] if progressive else [0, 63, 0])
    out += jpeg_segment(0xDA, scan) + scan_data
    return out + (b"\xff\xd9" if end_marker else b"")


# The scan holds 64 blocks of a picture that needs millions.
write("jpeg-16384x10922-grey-cut-before-eoi.jpg", jpeg(16384, 10922, 1, False, b"\x00" * 16, True))
write("jpeg-16384x10922-grey-cut.jpg", jpeg(16384, 10922, 1, False, b"\x00" * 16, False))
# Progressive colour: the picture fits the budget, its coefficients (twice as much) don't.
write("jpeg-16384x10922-progressive-cut.jpg", jpeg(16384, 10922, 3, True, b"\x00" * 16, True))


def bmp_info(width, height, bits, compression, pixel_bytes=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(pixel_bytes), 0, 0, 54) + header + pixel_bytes


# The decoder reads the compression as signed and takes it for uncompressed.
write("bmp-16384x10922-compression-80000000.bmp", bmp_info(16384, 10922, 24, 0x80000000))
write("bmp-16384x10922-compression-ffffffff.bmp", bmp_info(16384, 10922, 24, 0xFFFFFFFF))
# An old 12-byte header with no pixels at all.
write("bmp-os2-10000x10000-cut.bmp",
      b"BM" + struct.pack("<IHHI", 26, 0, 0, 26) + struct.pack("<IHHHH", 12, 10000, 10000, 1, 24))


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, count):  # least significant bit first
        self.value |= value << self.count
        self.count += count

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def gif_zeros(count):
    """LZW data of `count` pixels of index 0: a clear code before each, so that codes stay
    3 bits wide, then the end code."""
    bits = Bits()
    for _ in range(count):
        bits.put(4, 3)
        bits.put(0, 3)
    bits.put(5, 3)
    data = bits.bytes()
    return b"".join(bytes([len(data[at:at + 255])]) + data[at:at + 255]
                    for at in range(0, len(data), 255))


def gif(screen_width, screen_height, frames=((0, 0, 1, 1),), background=0, interlaced=False):
    """Two colours, then frames of colour 0 placed at (left, top, width, height); a frame too
    large to write whole holds one pixel of data, and giflib finds the rest missing."""
    out = b"GIF89a" + struct.pack("<HHBBB", screen_width, screen_height, 0x80, background, 0)
    out += b"\x00\x00\x00\xff\xff\xff"
    for left, top, width, height in frames:
        out += b"\x2c" + struct.pack("<HHHHB", left, top, width, height, 0x40 if interlaced else 0)
        out += b"\x02" + gif_zeros(width * height if width * height <= 64 else 1) + b"\x00"
    return out + b"\x3b"


# One row past what the budget held of the logical screen at 4 bytes a pixel, when the whole
# screen was decoded; and the whole budget, decoded and searched for seconds.
write("gif-screen-16384x8193.gif", gif(16384, 8193))
write("gif-screen-16384x8192.gif", gif(16384, 8192))

# Their kind as the image fuzzer met it, with the frame elsewhere on the largest screen, more
# frames, a background colour painted all over the screen, or a frame past the screen's edge.
REGRESSIONS = os.path.join("..", "..", "..", "fuzz", "regressions", "fuzz_image_qr")


def regression(name, data):
    write(os.path.join(REGRESSIONS, name), data)


regression("gif-screen-16384x8192.gif", gif(16384, 8192))
regression("gif-screen-65535x65535-frame-far-corner.gif", gif(65535, 65535, [(65534, 65534, 1, 1)]))
regression("gif-screen-65535x65535-three-frames.gif",
           gif(65535, 65535, [(30000, 20000, 1, 1), (0, 0, 65535, 65535), (9, 9, 2, 2)]))
regression("gif-screen-16384x8192-background-colour.gif",
           gif(16384, 8192, [(8000, 4000, 3, 2)], background=1))
regression("gif-screen-65535x65535-interlaced-frame-2x9.gif",
           gif(65535, 65535, [(100, 65526, 2, 9)], interlaced=True))
regression("gif-screen-65535x65535-frame-partly-outside.gif",
           gif(65535, 65535, [(65530, 40000, 16, 16)]))


def webp_lossless_one_colour(width, height):
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1)  # no alpha
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # one set of prefix codes
    for symbol in (0x40, 0x80, 0xC0, 0xFF, 0):  # green, red, blue, alpha, distance
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(1, 1)  # of 8 bits
        bits.put(symbol, 8)
    payload = bits.bytes()
    if len(payload) % 2:
        payload += b"\x00"
    chunk = b"VP8L" + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


# Valid, and every pixel costs no bits: the decoder holds 4 bytes a pixel beside the picture.
write("webp-lossless-11000x11000-one-colour.webp", webp_lossless_one_colour(11000, 11000))


def png_idat(width, height, depth, colour_type, idat, idat_length=None):
    """A header, then one IDAT chunk holding `idat`; with `idat_length` the chunk says it is
    that long, and the file ends inside it."""
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if idat_length is None:
        return out + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")
    return out + struct.pack(">I", idat_length) + b"IDAT" + idat


def deflate_too_far_back(stored):
    """A zlib stream: `stored` as a stored block, then a match reaching back before its start."""
    out = b"\x78\x01" + b"\x00" + struct.pack("<HH", len(stored), 0xFFFF ^ len(stored)) + stored
    bits = Bits()
    bits.put(1, 1)  # last block
    bits.put(1, 2)  # fixed codes
    bits.put(0b1000000, 7)  # length 3 (code 257), its bits reversed as they are sent
    bits.put(0b10111, 5)  # distance code 29, reversed
    bits.put(8191, 13)  # distance 32768
    # Bytes after it: a decoder that has used up its input asks for more before it inflates
    # again, and would stop there.
    return out + bits.bytes() + b"\x00\x00"


# Tall and narrow, damaged in their first rows: the resize's weights for every output row
# were made before the first row was read, up to 1.7 GB.
fixed = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_FIXED)
write("png-4x60000000-grey-cut.png",
      png_idat(4, 60000000, 8, 0, (fixed.compress(b"\x00" * 5000) + fixed.flush())[:7]))
write("png-3x33554435-grey-alpha-too-far-back.png",
      png_idat(3, 33554435, 8, 4, deflate_too_far_back(b"\x00" * 7 * 3)))
write("png-10x4801800-grey-truncated.png",
      png_idat(10, 4801800, 8, 0, zlib.compress(b"\x00" * 11000, 9)[:14], 1000))
