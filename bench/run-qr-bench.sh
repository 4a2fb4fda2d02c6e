#!/usr/bin/env bash
# QR decoding against zbarimg: builds the bench program, makes the pictures once, prints the
# times on sheets of codes and on large pictures with what each one read, then the reading rate
# of both over the public sample set and the generated hard cases.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
images=$build/bench-qr

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pavon7_bench_qr >/dev/null
if [ ! -f "$images/diagram-1200x900.png" ]; then
    echo "making benchmark pictures in $images ..."
    "$root/bench/make-qr-bench-images.sh" "$images"
fi
if [ ! -f "$images/hard/inverted.png" ]; then
    echo "making hard cases in $images/hard ..."
    "$root/bench/make-qr-hard-cases.sh" "$images/hard"
fi
if [ ! -f "$images/sheets/photo-64-in-12mp-4000x3000.jpg" ]; then
    echo "making sheets of codes in $images/sheets ..."
    "$root/bench/make-qr-sheets.py" "$images/sheets" >/dev/null
fi
"$build/bin/pavon7_bench_qr" --runs "${RUNS:-5}" "$images"/sheets/*.png "$images"/sheets/*.jpg
echo
"$build/bin/pavon7_bench_qr" --runs "${RUNS:-5}" \
    "$images/photo-4000x3000.jpg" "$images/screenshot-3840x2160.png" \
    "$images/photo-small-code-4000x3000.jpg" "$images/photo-no-code-4000x3000.jpg" \
    "$images/photo-no-code-1600x1200.jpg"
echo
"$build/bin/pavon7_bench_qr" --rate "$root/bench/data/qr-samples" "$images/hard"
echo
"$build/bin/pavon7_bench_qr" --no-code --runs "${RUNS_NO_CODE:-9}" \
    "$images/photo-no-code-1600x1200.jpg" "$images/photo-no-code-4000x3000.jpg" \
    "$images/code-listing-1600x1000.png" "$images/diagram-1200x900.png" \
    "$root/docs/pavon7-gui.png"
