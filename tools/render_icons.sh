#!/usr/bin/env bash
# Renders the scalable icon resources/linux/lumetra.svg at the sizes desktops ask for, into
# resources/linux/icons/; the results are committed, so this runs only when the artwork changes.
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" resources/linux/lumetra.svg -o "resources/linux/icons/lumetra-$size.png"
done
echo "wrote resources/linux/icons/lumetra-{16,32,48,64,128,256}.png"
