#!/usr/bin/env bash
# Runs a command in private mount and network namespaces, with loopback up and a private
# /run/pcscd, so a pcscd started by it never meets the system's pcscd, its socket or its ports.
# Usage: private-ns.sh [--private-tmp] COMMAND [ARG...]
#   --private-tmp  also a private TMPDIR, gone with the command (tests: nothing can leak).
#                  It is a fresh directory, not /tmp itself: the command may live under /tmp.
set -euo pipefail

if [ "${1:-}" != "--inside-private-ns" ]; then
    flags=(--mount --net --propagation private)
    if [ "$(id -u)" -ne 0 ]; then flags+=(--map-root-user); fi
    exec unshare "${flags[@]}" -- "$0" --inside-private-ns "$@"
fi
shift
private_tmp=0
if [ "${1:-}" = "--private-tmp" ]; then private_tmp=1; shift; fi

ip link set lo up
if [ -d /run/pcscd ]; then
    mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
else
    # Creating the directory would change the host; a private /run leaves it alone.
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir /run/pcscd
fi
unset PCSCLITE_CSOCK_NAME
export PAVON7_PCSC_PRIVATE_NS=1
if ((private_tmp == 0)); then
    exec "$@"
fi
private_dir="$(mktemp -d "${TMPDIR:-/tmp}/pavon7-ns-XXXXXX")"
mount -t tmpfs -o mode=0700 tmpfs "$private_dir"
export TMPDIR="$private_dir"
status=0
"$@" || status=$?
umount -l "$private_dir" || true
rmdir "$private_dir" || true
exit "$status"
