#!/usr/bin/env bash
# Installs every Debian package that the library, its tests, its benchmarks
# and the peer tools used as test oracles need. Idempotent: installs only
# what is missing, and is quiet when everything is present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libzstd-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev liblcms2-dev
  libcurl4-openssl-dev libkissfft-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  qt6-base-dev libqt6sql6-sqlite libgl-dev
  imagemagick libmagickcore-6.q16-6-extra python3-pil netpbm libtiff-tools giflib-tools libjpeg-turbo-progs libvips-tools
  libopenjp2-tools pngcheck
  xvfb xauth xclip
  ffmpeg openssl
  libimage-exiftool-perl exiv2
  libreoffice-core libreoffice-draw
  doxygen lintian file dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
