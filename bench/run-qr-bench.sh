#!/usr/bin/env bash
# QR decoding of large pictures, ours against zbarimg: builds the bench program, makes the
# pictures once, prints times and what each one read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
images=$build/bench-qr

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pavon7_bench_qr >/dev/null
if [ ! -f "$images/photo-small-code-4000x3000.jpg" ]; then
    echo "making benchmark pictures in $images ..."
    "$root/bench/make-qr-bench-images.sh" "$images"
fi
"$build/bench/pavon7_bench_qr" --runs "${RUNS:-5}" \
    "$images/photo-4000x3000.jpg" "$images/screenshot-3840x2160.png" \
    "$images/photo-small-code-4000x3000.jpg" "$images/photo-no-code-4000x3000.jpg"
