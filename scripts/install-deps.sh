#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libpcsclite-dev pcscd vsmartcard-vpcd
  libzxing-dev libzbar-dev libstb-dev libwebp-dev libjpeg62-turbo-dev libpng-dev libgif-dev libseccomp-dev qrencode libqrencode-dev zbar-tools imagemagick
  binutils libfmt-dev nlohmann-json3-dev libcli11-dev oathtool hyperfine
  iproute2 util-linux procps desktop-file-utils
  libxcb1-dev libxcb-randr0-dev xvfb
  libwebkit2gtk-4.1-dev libbrotli-dev brotli webkit2gtk-driver x11-utils librsvg2-bin python3
  zlib1g-dev clang-19 libclang-rt-19-dev libfuzzer-19-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
