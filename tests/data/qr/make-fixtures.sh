#!/usr/bin/env bash
# Regenerates the QR test pictures in this folder (needs qrencode and ImageMagick's convert).
# The pictures are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"

uri='otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example'
second='otpauth://totp/Second:bob@example.com?secret=KRSXG5CTMVRXEZLU&issuer=Second'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

qrencode -l M -s 4 -m 4 -o "$tmp/base.png" "$uri"
qrencode -l M -s 4 -m 4 -o "$tmp/second.png" "$second"

# One picture per format and stored colour type; all hold "$uri".
convert "$tmp/base.png" -type Grayscale -depth 8 -define png:color-type=0 png-grey8.png
# Deep pictures get levels that 8 bits can't hold, so the encoder keeps all 16.
convert "$tmp/base.png" -type Grayscale -depth 16 -evaluate multiply 0.93 -evaluate add 1.7% \
    -define png:bit-depth=16 -define png:color-type=0 png-grey16.png
convert png-grey16.png -alpha on -channel A -evaluate set 99.3% +channel \
    -define png:bit-depth=16 -define png:color-type=4 png-grey-alpha16.png
convert "$tmp/base.png" -fill '#1a237e' -opaque black -fill '#fff59d' -opaque white PNG24:png-rgb8.png
convert png-rgb8.png -alpha on PNG32:png-rgba8.png
convert png-rgb8.png PNG48:png-rgb16.png
convert png-rgb8.png -alpha on PNG64:png-rgba16.png
convert png-rgb8.png -alpha on -interlace PNG PNG64:png-rgba16-interlaced.png
convert png-rgb8.png PNG8:png-palette.png
convert png-rgb8.png -quality 90 jpeg-rgb.jpg
convert png-rgb8.png -colorspace CMYK -quality 90 jpeg-cmyk.jpg
convert png-rgb8.png -quality 90 -interlace JPEG jpeg-progressive.jpg
convert "$tmp/base.png" -type Grayscale -quality 90 jpeg-grey.jpg
convert png-rgb8.png gif-palette.gif
# Bitmaps are stored uncompressed: keep them small with 2-pixel modules.
qrencode -l M -s 2 -m 4 -o "$tmp/small.png" "$uri"
convert "$tmp/small.png" -fill '#1a237e' -opaque black -fill '#fff59d' -opaque white BMP3:bmp-rgb24.bmp
convert bmp-rgb24.bmp -alpha on -define bmp:format=bmp4 BMP:bmp-rgba32.bmp
convert "$tmp/small.png" -type Palette BMP3:bmp-palette.bmp
convert png-rgb8.png -define webp:lossless=true webp-lossless.webp
convert png-rgb8.png -alpha on -channel A -evaluate set 99% +channel -define webp:lossless=true webp-lossless-alpha.webp
convert png-rgb8.png -quality 80 webp-lossy.webp

# A PNG saved under a JPEG name: only the content decides.
cp png-grey8.png png-named.jpg

# Payload bytes that are not UTF-8 (Latin-1 "é"), alone and beside a good code.
printf 'otpauth://totp/caf\xe9?secret=JBSWY3DPEHPK3PXP' | qrencode -8 -l M -s 4 -m 4 -o latin1.png
convert latin1.png "$tmp/base.png" +append -type Grayscale -depth 8 latin1-and-utf8.png
# A UTF-8 payload outside ASCII comes back byte for byte.
printf 'otpauth://totp/Caf\xc3\xa9:al\xc3\xafce?secret=JBSWY3DPEHPK3PXP' \
    | qrencode -8 -l M -s 4 -m 4 -o utf8-accented.png

# Two codes side by side; and the same with the second one blotted out beyond repair.
convert "$tmp/base.png" "$tmp/second.png" +append -type Grayscale -depth 8 two-codes.png
convert two-codes.png -fill black -draw 'rectangle 200,40 300,140' -type Grayscale -depth 8 \
    two-codes-one-damaged.png

# Codes the plain search misses and a harder one reads: a faint print (global threshold),
# speckle (half-size copy), light modules on a dark ground (inverted).
convert "$tmp/base.png" -fill 'gray(205)' -opaque black -fill 'gray(240)' -opaque white \
    -type Grayscale -depth 8 faint-print.png
convert "$tmp/base.png" -seed 6 -attenuate 1.0 +noise Impulse -type Grayscale -depth 8 speckled.png
convert "$tmp/base.png" -negate -type Grayscale -depth 8 light-on-dark.png
# Paper bent in waves: only the last search, with the second reader, takes it.
convert "$tmp/base.png" -virtual-pixel white -background white -wave 4x350 \
    -type Grayscale -depth 8 bent.png

# No code at all.
convert -size 200x120 gradient:white-gray60 -type Grayscale -depth 8 no-code.png

# A TIFF, recognised and refused.
convert png-grey8.png tiff-grey.tif
