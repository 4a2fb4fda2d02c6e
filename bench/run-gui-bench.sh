#!/usr/bin/env bash
# Start-up cost and memory of pavon7-gui against a bare WebKitGTK window showing the same page
# from disk: time from exec to the first painted window, and the summed PSS of the program and
# every process it started, 3 s after that paint. Each run gets a fresh Xvfb and an empty HOME;
# the two programs alternate. Medians and the ratios ours / bare.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
runs=${RUNS:-7}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pavon7-gui pavon7_bench_bare_webview pavon7_bench_gui_probe >/dev/null
ours=("$build/bin/pavon7-gui")
bare=("$build/bin/pavon7_bench_bare_webview" "$root/ui")
probe="$build/bin/pavon7_bench_gui_probe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one_run() {  # name, program...
    local name=$1; shift
    local home="$work/home-$name-$RANDOM"
    mkdir -p "$home"
    HOME="$home" XDG_RUNTIME_DIR="$home" WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 \
        xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$probe" 3000 "$@" \
        | sed "s/^/$name /" >> "$work/results"
    rm -rf "$home"
}
for ((i = 1; i <= runs; i++)); do
    one_run ours "${ours[@]}"
    one_run bare "${bare[@]}"
done
/usr/bin/python3 - "$work/results" <<'PY'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    name, key, value = line.split()
    values.setdefault((name, key), []).append(int(value))
def median(name, key):
    return statistics.median(values[(name, key)])
print(f"{'':24}{'pavon7-gui':>14}{'bare WebKitGTK':>16}{'ratio':>8}   (median of {len(values[('ours', 'pss_kib')])} runs)")
for key, label, scale, unit in (("first_paint_ms", "exec to first paint", 1, "ms"),
                                ("pss_kib", "summed PSS", 1024, "MiB")):
    o, b = median("ours", key) / scale, median("bare", key) / scale
    print(f"{label:24}{o:>11.0f} {unit:<3}{b:>12.0f} {unit:<3}{o / b:>8.2f}")
for name in ("ours", "bare"):
    print(name, {k: values[(name, k)] for k in ("first_paint_ms", "pss_kib")})
PY
