#!/usr/bin/env bash
# Re-renders the committed pictures from the SVG sources in this folder (needs rsvg-convert,
# Debian librsvg2-bin). The build uses the committed PNGs and needs neither tool nor network.
#   ui/icon.png, ui/pavon7.png, ui/hero-bubbles-white.png   served with the page
#   gui/shell/icons/icon-<N>.png                             the window icon sizes
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

render() {  # svg, width, height, out
    rsvg-convert --width "$2" --height "$3" --format png --output "$4" "$here/$1"
}

render icon.svg 128 128 "$root/ui/icon.png"
render pavon7.svg 344 540 "$root/ui/pavon7.png"
render hero-bubbles-white.svg 1361 919 "$root/ui/hero-bubbles-white.png"
mkdir -p "$root/gui/shell/icons"
for size in 16 24 32 48 64 256; do
    render icon.svg "$size" "$size" "$root/gui/shell/icons/icon-$size.png"
done
