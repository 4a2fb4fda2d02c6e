#!/usr/bin/env bash
# Runs libFuzzer targets built by `make fuzz`, one after another, each for FUZZ_SECONDS.
#   fuzz/run.sh BUILD_DIR [TARGET...]      (no target: all of them)
# New inputs collect in BUILD_DIR/fuzz-corpus/<target>/, findings in
# BUILD_DIR/fuzz-findings/<target>/; the committed seeds and regressions are read, never written.
# Extra libFuzzer options can be given in FUZZ_OPTIONS.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build directory}"
shift
seconds="${FUZZ_SECONDS:-120}"
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_otpauth_uri fuzz_qr_import fuzz_input_checks fuzz_image_qr fuzz_grey_frame
           fuzz_token_replies fuzz_pcsc_layer fuzz_gui_commands fuzz_page_call
           fuzz_qr_search_reply)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for symbolizer in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v "$symbolizer")}"
    break
  fi
done

status=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/"
           -timeout=30 -rss_limit_mb=2560)
  seeds=("$here/corpus/$target")
  case "$target" in
    fuzz_image_qr)
      # Decoding stays within the 512 MiB image budget plus a little. Timeouts leave room for a
      # machine under load.
      options+=(-malloc_limit_mb=640 -timeout=20 -max_len=65536)
      seeds+=("$here/../tests/data/qr")
      ;;
    fuzz_grey_frame) options+=(-max_len=40000) ;;
    # Texts longer than this find nothing new and only slow the run.
    fuzz_otpauth_uri | fuzz_input_checks) options+=(-max_len=512) ;;
    fuzz_qr_import) options+=(-max_len=1024) ;;
    # Past the 1 MiB answer the caller takes, to reach its refusal.
    fuzz_qr_search_reply) options+=(-max_len=1048700) ;;
  esac
  if [[ -f "$here/dicts/$target.dict" ]]; then options+=(-dict="$here/dicts/$target.dict"); fi
  echo "== $target: ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/bin/$target" "${options[@]}" ${FUZZ_OPTIONS:-} "$corpus" "${seeds[@]}" \
      "$here/regressions/$target"; then
    echo "== $target: finding in $findings" >&2
    status=1
  fi
done
exit "$status"
