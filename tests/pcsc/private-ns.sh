#!/usr/bin/env bash
# Runs a command in private mount and network namespaces, with loopback up and a private
# /run/pcscd, so a pcscd started by it never meets the system's pcscd, its socket or its ports.
# Usage: private-ns.sh [--private-tmp] COMMAND [ARG...]
#   --private-tmp  also a private /tmp, gone with the command (tests: nothing can leak)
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
if ((private_tmp)); then
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    export TMPDIR=/tmp
fi
unset PCSCLITE_CSOCK_NAME
export PAVON7_PCSC_PRIVATE_NS=1
exec "$@"
