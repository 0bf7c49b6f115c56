#!/usr/bin/env bash
# The time-lapse export against the ffmpeg command-line tool on the same frames with the same settings
# (libx264, preset medium, CRF 18, yuv420p, the same rate), taken turn about so that both see the same
# machine load. Prints each side's median wall and CPU time and the ratios export / ffmpeg (goal: at most
# 1.0); on a busy machine the CPU time is the steadier of the two.
#   bash scripts/bench_video.sh [build-dir] [frames] [WIDTHxHEIGHT] [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
frames="${2:-60}"
size="${3:-1920x1080}"
repeats="${4:-3}"
tools="$build/tools"
for t in make_timelapse make_synthetic_series; do
    [ -x "$tools/$t" ] || { echo "missing $tools/$t: build the release preset first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
w="${size%x*}"
h="${size#*x}"
"$tools/make_synthetic_series" -o "$work/frames" --frames "$frames" --width "$w" --height "$h" \
    --radius "$(( h / 4 ))" --start-cx "$(( w / 2 ))" --start-cy "$(( h / 2 ))" --drift-x 0.5 --drift-y 0.2 \
    --ext .jpg >/dev/null
rm -f "$work/frames/truth.csv"

# "wall cpu" seconds of one command; cpu = user + system of the process and its threads.
seconds() { /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1; awk '{ print $1, $2 + $3 }' "$work/time"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/ours"
: > "$work/theirs"
for _ in $(seq "$repeats"); do
    seconds "$tools/make_timelapse" --input "$work/frames" --video "$work/ours.mp4" --fps 25 --crf 18 \
        --preset medium >> "$work/ours"
    seconds ffmpeg -y -loglevel error -framerate 25 -i "$work/frames/frame_%04d.jpg" -c:v libx264 \
        -preset medium -crf 18 -pix_fmt yuv420p -an "$work/theirs.mp4" >> "$work/theirs"
done
o=$(cut -d' ' -f1 "$work/ours" | median)
t=$(cut -d' ' -f1 "$work/theirs" | median)
oc=$(cut -d' ' -f2 "$work/ours" | median)
tc=$(cut -d' ' -f2 "$work/theirs" | median)
count() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
echo "frames: $frames of $size, repeats: $repeats"
echo "films:  ours $(count "$work/ours.mp4") frames $(stat -c %s "$work/ours.mp4") bytes," \
     "ffmpeg $(count "$work/theirs.mp4") frames $(stat -c %s "$work/theirs.mp4") bytes"
printf 'median wall time: export %.2f s, ffmpeg %.2f s, ratio export/ffmpeg %.2f\n' "$o" "$t" "$(echo "$o / $t" | bc -l)"
printf 'median CPU time:  export %.2f s, ffmpeg %.2f s, ratio export/ffmpeg %.2f\n' "$oc" "$tc" "$(echo "$oc / $tc" | bc -l)"
