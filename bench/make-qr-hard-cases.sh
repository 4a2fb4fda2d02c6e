#!/usr/bin/env bash
# Makes the generated hard cases of the QR reading rate in the folder given: codes that are
# faint, noisy, blurred, small and tilted, or light on dark, each beside a .txt file with the
# payload it carries. Deterministic (fixed seeds); not committed, made on first use.
set -euo pipefail
out=${1:?usage: $0 OUTPUT_DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

uri='otpauth://totp/Hard:dave@example.com?secret=MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U&issuer=Hard'
qrencode -l M -s 6 -m 4 -o "$tmp/code6.png" "$uri"
qrencode -l M -s 3 -m 4 -o "$tmp/code3.png" "$uri"
qrencode -l M -s 2 -m 4 -o "$tmp/code2.png" "$uri"

# A textured desk under the code, 1200 × 900.
convert -seed 3 -size 300x225 plasma:gray60-gray80 -resize 1200x900\! -blur 0x4 "$tmp/desk.png"

# name, code, dark grey, light grey, rotation, then the finishing options
make_case() {
    local name=$1 code=$2 dark=$3 light=$4 angle=$5
    shift 5
    convert "$tmp/$code.png" -fill "gray($dark)" -opaque black -fill "gray($light)" -opaque white \
        -background none -rotate "$angle" "$tmp/card.png"
    convert "$tmp/desk.png" "$tmp/card.png" -gravity center -geometry +60+40 -composite \
        "$@" -type Grayscale "$out/$name"
    printf '%s' "$uri" >"$out/${name%.*}.txt"
}

# Faint: little difference between dark and light modules, on the desk (where the card
# is lighter or darker than the desk) or filling the picture on its own ground.
make_case low-contrast-card-light.png code6 190 235 0
make_case low-contrast-card-dark.png code6 140 175 0
make_case low-contrast-card-gradient.png code6 170 230 5 \
    \( -size 1200x900 gradient:gray95-gray60 \) -compose multiply -composite
make_case low-contrast-jpeg.jpg code6 175 225 2 -attenuate 0.2 +noise Gaussian -quality 70
make_faint() {
    local name=$1 dark=$2 light=$3
    convert "$tmp/code6.png" -fill "gray($dark)" -opaque black -fill "gray($light)" -opaque white \
        -bordercolor "gray($light)" -border 100 -type Grayscale -depth 8 "$out/$name"
    printf '%s' "$uri" >"$out/${name%.*}.txt"
}
make_faint faint-print-205-240.png 205 240
make_faint faint-print-140-175.png 140 175
make_faint faint-dark-60-90.png 60 90
# Noisy: sensor noise and speckle on a plain code.
make_case noise-gaussian-1.0.png code6 30 220 0 -seed 21 -attenuate 1.0 +noise Gaussian
make_case noise-gaussian-2.0.png code6 30 220 4 -seed 22 -attenuate 2.0 +noise Gaussian
make_case noise-impulse.png code6 30 220 0 -seed 23 -attenuate 0.6 +noise Impulse
make_case noise-faint.png code6 90 160 0 -seed 24 -attenuate 1.2 +noise Gaussian
make_case noise-small.png code3 30 220 6 -seed 25 -attenuate 1.2 +noise Gaussian
# Blurred: out of focus or shaken.
make_case blur-2.png code6 30 220 0 -blur 0x2
make_case blur-3.png code6 30 220 2 -blur 0x3
make_case blur-4-faint.png code6 70 170 0 -blur 0x4
make_case motion-blur.png code6 30 220 0 -motion-blur 0x6+30
make_case blur-small.png code3 30 220 0 -blur 0x1.2
# Small and tilted.
make_case small-tilt-15.png code3 30 220 15
make_case small-tilt-35.png code3 30 220 35
make_case tiny-tilt-10.png code2 30 220 10
make_case tiny-tilt-40-noise.png code2 40 210 40 -seed 26 -attenuate 0.5 +noise Gaussian
# Light modules on a dark ground (a dark-mode screen).
make_case inverted.png code6 230 30 0
make_case inverted-small.png code3 220 40 8
