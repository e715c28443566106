#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libftdi1-dev libusb-1.0-0-dev libasound2-dev
  clang libclang-rt-14-dev clang-format binutils
  qt6-svg-dev libfontconfig-dev qt6-translations-l10n
  xvfb xdotool x11-utils xclip imagemagick openbox
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
  sigrok-cli
  fonts-wqy-zenhei fonts-liberation2 fonts-comic-neue
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
