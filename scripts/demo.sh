#!/usr/bin/env bash
# The main job of the console program, as a user does it, against the simulated token stack
# (a private pcscd with virtual readers and the emulated token; see tests/pcsc/harness.sh):
# list the readers, read the token, program a profile from an otpauth URI, then check the
# code the token should show with the offline `totp`. The stack stops when the demo ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"

if [ "${1:-}" != "--inside" ]; then
    exec "$root/tests/pcsc/harness.sh" --sim "$build/bin/pavon7-token-sim" \
        -- "$0" --inside
fi

pavon7="$build/bin/pavon7"
uri='otpauth://totp/ACME:alice@example.com?secret=QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP&issuer=ACME'
step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step pavon7 readers
"$pavon7" readers

step pavon7 info
"$pavon7" info

step pavon7 program -x 1 --uri "'$uri'"
program_output="$("$pavon7" program -x 1 --uri "$uri")"
printf '%s\n' "$program_output"
expected="$(printf '%s\n' "$program_output" | sed -n 's/.*should now display \([0-9]*\) for profile.*/\1/p')"

# What the emulated token now holds in profile 1 (its state report carries no secrets).
echo "token profile 1: $("$PAVON7_SIM" --control "$PAVON7_SIM_CONTROL" --send state |
    /usr/bin/python3 -c 'import json,sys; p=json.load(sys.stdin)["profiles"][1]; print(json.dumps(p))')"

step pavon7 totp --uri "'$uri'"
totp_output="$("$pavon7" totp --uri "$uri")"
printf '%s\n' "$totp_output"
code="${totp_output%% *}"

# The two codes come from the same seed a moment apart; they differ only when a 30-second
# step ended in between, so compare against the code of that moment too.
if [ "$code" != "$expected" ]; then
    earlier="$("$pavon7" totp --uri "$uri" --time $(( $(date +%s) - 5 )))"
    code="${earlier%% *}"
fi
echo
if [ "$code" = "$expected" ]; then
    echo "demo: the token shows $expected for profile 1, and totp agrees."
else
    echo "demo: MISMATCH: program expected $expected, totp computed $code" >&2
    exit 1
fi
