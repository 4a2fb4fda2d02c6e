#!/usr/bin/env bash
# Makes docs/pavon7-gui.png, the README's picture of the window: the real pavon7-gui on the
# simulated token stack, with profile 2 just written so the display shows its expected code.
# Needs a build (make build) and what the GUI tests need (Xvfb, WebKitWebDriver).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
exec "$root/tests/pcsc/harness.sh" --sim "$build/bin/pavon7-token-sim" -- \
    env PAVON7_GUI="$build/bin/pavon7-gui" PYTHONPATH="$root/tests/webview" \
    PYTHONDONTWRITEBYTECODE=1 python3 "$root/scripts/gui_screenshot.py" "$root/docs/pavon7-gui.png"
