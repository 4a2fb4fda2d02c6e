#!/usr/bin/env bash
# Start-up cost of the console program: whole-process runs of `pavon7 totp` against
# `oathtool --totp` on the same seed, side by side, and the ratio of their mean times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
runs=${RUNS:-300}
seed=QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pavon7 >/dev/null
pavon7="$build/pavon7-cli/pavon7"
ours="$pavon7 totp --seed-base32 $seed"
theirs="oathtool --totp --base32 $seed"

# Both must print the same code before their speed means anything.
a=$($ours | cut -d' ' -f1); b=$($theirs)
if [ "$a" != "$b" ] && [ "$($ours | cut -d' ' -f1)" != "$($theirs)" ]; then
    echo "bench-cli: codes differ ($a vs $b)" >&2
    exit 1
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine --shell=none --warmup 30 --runs "$runs" --export-json "$results" "$ours" "$theirs"
/usr/bin/python3 - "$results" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0], r[1]
ratio = ours["mean"] / theirs["mean"]
print(f"pavon7 totp:    mean {ours['mean']*1000:.2f} ms, median {ours['median']*1000:.2f} ms")
print(f"oathtool --totp: mean {theirs['mean']*1000:.2f} ms, median {theirs['median']*1000:.2f} ms")
print(f"ratio (pavon7 / oathtool): {ratio:.2f}x of the mean, "
      f"{ours['median']/theirs['median']:.2f}x of the median (target: within 1.5x)")
PY
