#!/usr/bin/env bash
# Installs the Debian packages the build, tests and screenshots need; does nothing when all are present.
set -euo pipefail

PACKAGES=(
    g++ cmake ninja-build make pkg-config file
    libopencv-dev libeigen3-dev libfmt-dev libgtest-dev libcli11-dev libexiv2-dev
    libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev liberfa-dev zlib1g-dev libcfitsio-dev libraw-dev
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
    qt6-base-dev libgl-dev qt6-translations-l10n
    xvfb xauth imagemagick clang-format xdotool x11-utils
    help2man librsvg2-bin lintian fakeroot
)
# Extra packages for one verb only (the fuzzer's clang), given as arguments.
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root (or install them with apt-get)." >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
