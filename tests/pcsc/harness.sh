#!/usr/bin/env bash
# Starts the simulator stack and runs a command inside it: a private pcscd with two virtual
# readers ("Desk Contact Sim" and the contactless "Pavon7 NFC Sim", two slots each) and
# emulated tokens on them. Any PC/SC program run by COMMAND sees these readers; nothing
# outside does. Everything stops when COMMAND ends.
#
# Usage: tests/pcsc/harness.sh [--sim PATH] [--contact] [--empty] [--serial TEXT] [-- COMMAND...]
#   --sim PATH     the pavon7-token-sim binary (default: build/bin/pavon7-token-sim)
#   --contact      also lay a token on the contact reader (card 1)
#   --empty        start with the tokens off the readers
#   --serial TEXT  serial number of the tokens (e.g. a foreign one)
#   COMMAND        default: an interactive shell
# Inside, "$PAVON7_SIM" --control "$PAVON7_SIM_CONTROL" --send remove|insert|press0|state [N]
# controls the tokens (N: 0 the contactless token, 1 the contact one); $PAVON7_PCSCD_PID is the
# stack's pcscd (SIGSTOP stalls the service, SIGCONT resumes it).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
sim="${PAVON7_SIM:-$root/build/bin/pavon7-token-sim}"
sim_args=()
ports=(--port 35963)
inside=0
args=("$@")
while (($#)); do
    case "$1" in
        --inside) inside=1; shift ;;
        --sim) sim="$2"; shift 2 ;;
        --contact) ports+=(--port 35973); shift ;;
        --empty) sim_args+=(--empty); shift ;;
        --serial) sim_args+=(--serial "$2"); shift 2 ;;
        --) shift; break ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) break ;;
    esac
done

if ((inside == 0)); then
    exec "$here/private-ns.sh" "$0" --inside "${args[@]}"
fi
if [ ! -x "$sim" ]; then
    echo "harness: no simulator at $sim (build first, or pass --sim PATH)" >&2
    exit 2
fi
command=("$@")
if ((${#command[@]} == 0)); then command=("${SHELL:-bash}" -i); fi

driver=""
for d in /usr/lib/pcsc/drivers/serial/libifdvpcd.so /usr/lib/pcsc/drivers/libifdvpcd.so; do
    if [ -e "$d" ]; then driver="$d"; break; fi
done
if [ -z "$driver" ]; then
    echo "harness: virtual reader driver not found (install vsmartcard-vpcd)" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/pavon7-stack-XXXXXX")"
pcscd_pid=""
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    if [ -n "$pcscd_pid" ]; then
        # A command may have left it stalled (SIGSTOP); a stopped daemon never ends.
        kill -CONT "$pcscd_pid" 2>/dev/null || true
        kill "$pcscd_pid" 2>/dev/null || true; wait "$pcscd_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One copy of the driver per reader: entries sharing a driver file share its socket table.
cp "$driver" "$work/vpcd-contact.so"
cp "$driver" "$work/vpcd-nfc.so"
cat > "$work/reader.conf" <<CONF
FRIENDLYNAME "Desk Contact Sim"
DEVICENAME /dev/null:35973
LIBPATH $work/vpcd-contact.so
CHANNELID 35973

FRIENDLYNAME "Pavon7 NFC Sim"
DEVICENAME /dev/null:35963
LIBPATH $work/vpcd-nfc.so
CHANNELID 35963
CONF

wait_for_line() {  # file, text, what
    for _ in $(seq 200); do
        if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "harness: $3 did not start; its log:" >&2
    cat "$1" >&2
    return 1
}

pcscd="$(command -v pcscd || echo /usr/sbin/pcscd)"
"$pcscd" --foreground --info --config "$work/reader.conf" > "$work/pcscd.log" 2>&1 &
pcscd_pid=$!
wait_for_line "$work/pcscd.log" "daemon ready" pcscd

"$sim" --control "$work/sim.sock" "${ports[@]}" "${sim_args[@]}" < /dev/null > "$work/sim.log" 2>&1 &
sim_pid=$!
wait_for_line "$work/sim.log" "pavon7-token-sim: ready" pavon7-token-sim
sleep 0.5  # pcscd looks at the readers every 400 ms

export PAVON7_SIM="$sim"
export PAVON7_SIM_CONTROL="$work/sim.sock"
export PAVON7_PCSCD_PID="$pcscd_pid"
echo "harness: readers 'Desk Contact Sim 00 00/01' and 'Pavon7 NFC Sim 00 00/01' are up" >&2
set +e
"${command[@]}"
status=$?
set -e
exit "$status"
