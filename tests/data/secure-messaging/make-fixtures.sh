#!/usr/bin/env bash
# Computes secured token commands with the openssl command line alone, as an independent check
# of the library's secure messaging. Writes expected.txt (name=hex per line).
set -euo pipefail
cd "$(dirname "$0")"

customer_key_ascii='FIXTURE-KEY-7'
# Authentication key: first 16 bytes of SHA-1 of the customer key.
key=$(printf '%s' "$customer_key_ascii" | openssl dgst -sha1 -binary | head -c 16 | xxd -p -c 256)

ecb() { xxd -r -p | openssl enc -sm4-ecb -K "$key" -nopad | xxd -p -c 256; }
# MAC: first 4 bytes of the last SM4-CBC block (zero IV) over the padded input.
mac() {
  xxd -r -p | openssl enc -sm4-cbc -K "$key" -iv 00000000000000000000000000000000 -nopad \
    | tail -c 16 | head -c 4 | xxd -p
}
# 80 then 00 up to the next multiple of 16 bytes; nothing when already aligned.
pad() {
  local hex=$1
  if (( ${#hex} % 32 != 0 )); then
    hex+=80
    while (( ${#hex} % 32 != 0 )); do hex+=00; done
  fi
  printf '%s' "$hex"
}
# secured INS P1 P2 PAYLOAD -> wire APDU
secured() {
  local ins=$1 p1=$2 p2=$3 payload=$4
  local len; len=$(printf '%02x' $(( ${#payload} / 2 )))
  local lc; lc=$(printf '%02x' $(( ${#payload} / 2 + 4 )))
  local m; m=$(pad "80${ins}${p1}${p2}${len}${payload}" | mac)
  printf '84%s%s%s%s%s%s' "$ins" "$p1" "$p2" "$lc" "$payload" "$m"
}

challenge=0102030405060708
seed=3132333435363738393031323334353637383930  # "12345678901234567890", 20 bytes

{
  echo "customer_key_ascii=$customer_key_ascii"
  echo "challenge=$challenge"
  echo "external_authenticate=80ce000010$(printf '%s' "${challenge}0000000000000000" | ecb)"
  echo "set_display_timeout_2=$(secured d4 01 00 81031f0102)"
  echo "set_seed_profile3=$(secured c5 01 03 "$(pad "$seed" | ecb)")"
  echo "seed_profile3=$seed"
} | awk -F= '{ print $1 "=" toupper($2) }' > expected.txt
