#!/usr/bin/env bash
# Start-up cost of the console program: whole-process runs of `pavon7 totp` against
# `oathtool --totp` on the same seed, one after the other (A B B A ...) so that the machine's
# load weighs on both alike, and the ratio of their median times (target: within 2.5x with the
# default hardened build on the shared system libraries).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
runs=${RUNS:-500}
seed=QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pavon7 pavon7_bench_alternate >/dev/null
pavon7="$build/bin/pavon7"
ours="$pavon7 totp --seed-base32 $seed"
theirs="oathtool --totp --base32 $seed"

# Both must print the same code before their speed means anything.
a=$($ours | cut -d' ' -f1); b=$($theirs)
if [ "$a" != "$b" ] && [ "$($ours | cut -d' ' -f1)" != "$($theirs)" ]; then
    echo "bench-cli: codes differ ($a vs $b)" >&2
    exit 1
fi

"$build/bin/pavon7_bench_alternate" "$runs" 30 -- $ours -- $theirs
