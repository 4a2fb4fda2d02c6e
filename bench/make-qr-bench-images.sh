#!/usr/bin/env bash
# Makes the large pictures of the QR benchmark in the folder given (not committed: tens of MB).
#   photo-4000x3000.jpg       camera-like: textured, noisy, a small tilted code on a card
#   photo-small-code-4000x3000.jpg  the same scene, a smaller code tilted further and blurred
#   photo-no-code-4000x3000.jpg   the same scene without the code (full search plus retry)
#   photo-no-code-1600x1200.jpg   the same, small enough to get every search at full size
#   screenshot-3840x2160.png  flat window chrome, text-like strokes, a small code in a panel
#   code-listing-1600x1000.png  no code: lines of monospaced text full of zeros and hashes
#   diagram-1200x900.png      no code: boxes, labels and lines
set -euo pipefail
out=${1:?usage: $0 OUTPUT_DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

uri='otpauth://totp/Bench:carol@example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Bench'

# Camera scene: smooth shading, texture, sensor noise, JPEG.
convert -seed 7 -size 500x375 plasma:tan-slategray -resize 4000x3000\! -blur 0x6 \
    \( -seed 11 -size 4000x3000 xc:gray50 +noise Random -blur 0x1.5 \) \
    -compose overlay -composite "$tmp/scene.png"
qrencode -l M -s 6 -m 4 -o "$tmp/code.png" "$uri"
convert "$tmp/code.png" -bordercolor white -border 20 -background none -rotate 7 "$tmp/card.png"
convert "$tmp/scene.png" "$tmp/card.png" -geometry +2650+1750 -composite \
    -blur 0x0.8 -attenuate 0.35 +noise Gaussian -quality 85 "$out/photo-4000x3000.jpg"
qrencode -l M -s 3 -m 4 -o "$tmp/small-code.png" "$uri"
convert "$tmp/small-code.png" -bordercolor white -border 10 -background none -rotate 20 \
    "$tmp/small-card.png"
convert "$tmp/scene.png" "$tmp/small-card.png" -geometry +1500+900 -composite \
    -blur 0x1.0 -attenuate 0.3 +noise Gaussian -quality 85 "$out/photo-small-code-4000x3000.jpg"
convert "$tmp/scene.png" -blur 0x0.8 -attenuate 0.35 +noise Gaussian -quality 85 \
    "$out/photo-no-code-4000x3000.jpg"
convert "$out/photo-no-code-4000x3000.jpg" -resize 1600x1200 -quality 85 \
    "$out/photo-no-code-1600x1200.jpg"

# Screen: window chrome, a sidebar, panels and rows of text-like strokes.
draw=()
for ((y = 180; y < 2100; y += 34)); do
    for ((x = 480; x < 2700; x += 260)); do
        w=$(( (x * 7 + y * 13) % 180 + 40 ))
        draw+=(-draw "rectangle $x,$y $((x + w)),$((y + 12))")
    done
done
qrencode -l M -s 4 -m 4 -o "$tmp/screen-code.png" "$uri"
convert -size 3840x2160 xc:'#f3f3f3' \
    -fill '#202124' -draw 'rectangle 0,0 3840,64' \
    -fill '#e8eaed' -draw 'rectangle 0,64 420,2160' \
    -fill white -draw 'roundrectangle 2880,720 3520,1400 18,18' \
    -fill '#5f6368' "${draw[@]}" \
    "$tmp/screen-code.png" -geometry +3100+860 -composite \
    -depth 8 "PNG24:$out/screenshot-3840x2160.png"

# Pictures without code that look busier to a finder-pattern search than a photo does.
lines=()
for ((i = 0; i < 44; ++i)); do
    lines+=("#$((i % 9)): 0x$(printf '%08X' $((i * 2654435761 % 4294967296))) alloc (0000:$((i * 37 % 200)))")
done
convert -size 1600x1000 xc:'#fffbd0' -font "$(fc-match -f '%{file}' monospace)" -pointsize 20 -fill black \
    -annotate +20+24 "$(printf '%s\n' "${lines[@]}")" -depth 8 "PNG24:$out/code-listing-1600x1000.png"
boxes=()
for ((row = 0; row < 5; ++row)); do
    for ((col = 0; col < 4; ++col)); do
        x=$((60 + col * 280)) y=$((60 + row * 165))
        boxes+=(-fill white -stroke black -draw "rectangle $x,$y $((x + 200)),$((y + 90))")
        boxes+=(-stroke none -fill black -annotate "+$((x + 16))+$((y + 50))" "node $row.$col (0%)")
        boxes+=(-stroke black -draw "line $((x + 100)),$((y + 90)) $((x + 100)),$((y + 165))")
    done
done
convert -size 1200x900 xc:white -font "$(fc-match -f '%{file}' sans)" -pointsize 18 "${boxes[@]}" -depth 8 \
    "PNG24:$out/diagram-1200x900.png"
