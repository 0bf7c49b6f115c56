#!/usr/bin/env bash
# Draws the program's icon and splash logo with ImageMagick: a sun partly covered by a dark disc, a bright
# crescent with a soft corona, on the splash's dark blue. Writes into resources/; the results are committed,
# so this runs only when the artwork changes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bg='#060f1e'

# crescent <size> <file>: the emblem on a transparent square of <size> pixels, drawn at 4x and reduced
# for smooth edges.
crescent() {
    local s=$(( $1 * 4 ))
    local c=$(( s / 2 )) r=$(( s * 30 / 100 ))
    local mx=$(( c + r * 42 / 100 )) my=$(( c - r * 30 / 100 ))  # centre of the covering disc
    convert -size ${s}x${s} xc:none \
        -fill '#ffcf5a' -draw "circle $c,$c $(( c + r )),$c" "$tmp/sun.png"
    convert -size ${s}x${s} xc:none \
        -fill black -draw "circle $mx,$my $(( mx + r * 97 / 100 )),$my" "$tmp/moon.png"
    # Corona: the whole sun blurred, faint and warm.
    convert "$tmp/sun.png" -channel A -blur 0x$(( s / 14 )) -evaluate multiply 0.55 +channel \
        -fill '#ff9d2e' -colorize 100 "$tmp/corona.png"
    # The lit crescent: the sun minus the covering disc, with a light gradient towards the limb.
    convert "$tmp/sun.png" "$tmp/moon.png" -compose Dst_Out -composite "$tmp/lit.png"
    convert -size ${s}x${s} radial-gradient:'#fff6d8'-'#ffb429' "$tmp/grad.png"
    convert "$tmp/grad.png" "$tmp/lit.png" -compose CopyOpacity -composite "$tmp/lit_grad.png"
    # The covering disc stays dark against the corona, as in a real partial eclipse.
    convert "$tmp/moon.png" -fill '#0b1830' -colorize 100 "$tmp/moon_dark.png"
    convert "$tmp/corona.png" "$tmp/moon_dark.png" -compose Over -composite \
        "$tmp/lit_grad.png" -compose Over -composite \
        -filter Lanczos -resize $1x$1 -depth 8 "$2"
}

# Icon: the emblem on a rounded dark-blue square, at the sizes desktops ask for.
crescent 256 "$tmp/emblem256.png"
convert -size 256x256 xc:none -fill "$bg" -draw 'roundrectangle 8,8 247,247 40,40' \
    "$tmp/emblem256.png" -compose Over -composite "$tmp/icon256.png"
convert "$tmp/icon256.png" -depth 8 -define icon:auto-resize=256,64,48,32,16 "$out/lumetra_icon.ico"
cp "$tmp/icon256.png" "$out/linux/lumetra.png"

# Logo: the emblem above the word mark, on the splash background, 260 pixels wide so it is shown unthinned.
crescent 150 "$tmp/emblem150.png"
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
convert -size 260x215 xc:"$bg" \
    "$tmp/emblem150.png" -geometry +55+2 -compose Over -composite \
    -font "$font" -pointsize 40 -fill white -gravity north -annotate +0+150 'Lumetra' \
    -depth 8 -strip "$out/lumetra_logo.png"
echo "wrote $out/lumetra_icon.ico $out/lumetra_logo.png $out/linux/lumetra.png"
