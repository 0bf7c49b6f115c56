#!/usr/bin/env bash
# Proves that a change leaves the batch run's outputs untouched: run a fixed set of series and option
# combinations once with the old build and once with the new one, then compare the two trees byte for byte.
#
#   scripts/compare_runs.sh run <build-dir> <dest>   series + every run into <dest>
#   scripts/compare_runs.sh compare <old> <new>      cmp every output, diff the console text apart from times
#
# The console text differs only in the measured durations ("fertig in 0.3s"), which are masked before the diff.
set -euo pipefail

series() {
    local synth=$1 dest=$2
    # JPEG: drift, shake, a cloud in one frame and a disc that thins to a crescent.
    "$synth" -o "$dest/jpeg" --frames 14 --width 320 --height 240 --radius 50 --ext .jpg \
        --drift-x 1.7 --drift-y 0.6 --jitter 0.7 --cloud 5 --lit-end 0.55 --noise 3 --seed 7 >/dev/null
    # 16-bit TIFF: a bent path and a lasting camera shift.
    "$synth" -o "$dest/tiff16" --frames 10 --width 256 --height 200 --radius 40 --ext .tif --bit-depth 16 \
        --drift-x -1.2 --drift-y 0.9 --accel-x 0.05 --bump-frame 6 --bump-x 3 --seed 11 >/dev/null
}

# name|options; "plain" is the default run, then each option alone, then all of them together.
CONFIGS=(
    "plain|"
    "precise|--precise-limb"
    "fixedr|--refine-fixed-radius"
    "normscale|--normalize-scale"
    "auto|--target auto"
    "excursion|--excursion-window 5"
    "smooth|--smooth-sigma 2"
    "crop|--crop-diameters 3"
    "nofollow|--no-follow-motion"
    "all|--precise-limb --refine-fixed-radius --normalize-scale --target auto --excursion-window 5 --smooth-sigma 2 --crop-diameters 3 --no-follow-motion"
    "verifyplot|--verify --plot"
)

run_all() {
    local build=$1 dest=$2
    build=$(cd "$build" && pwd)
    # The driver moved from tools/ to apps/batch/; an older build still has it in the first place.
    local batch="$build/apps/batch/lumetra_batch"
    [ -x "$batch" ] || batch="$build/tools/lumetra_batch"
    mkdir -p "$dest"
    series "$build/tools/make_synthetic_series" "$dest/series"
    local s f cfg name opts dir
    for s in jpeg tiff16; do
        for f in 1 2 4; do
            for cfg in "${CONFIGS[@]}"; do
                name=${cfg%%|*}
                opts=${cfg#*|}
                dir="$dest/runs/$s-f$f-$name"
                mkdir -p "$dir"
                # shellcheck disable=SC2086  # opts is a list of words on purpose
                set +e
                (cd "$dest" && "$batch" --input "series/$s" --output "runs/$s-f$f-$name/out" --workers 2 \
                    --reduce-factor "$f" $opts >"runs/$s-f$f-$name/stdout" 2>"runs/$s-f$f-$name/stderr")
                echo $? >"$dir/rc"
                set -e
            done
        done
    done
}

mask_times() { sed -E 's/[0-9]+(\.[0-9]+)?s\b/<t>s/g' "$1"; }
# The record of written frames holds each frame's modification time, which differs from run to run.
mask_record_times() { awk -F'\t' 'NF == 4 { $2 = "<mtime>" } { print }' OFS='\t' "$1"; }

compare() {
    local old=$1 new=$2 bad=0 n=0 rel
    while IFS= read -r -d '' file; do
        rel=${file#"$old"/}
        n=$((n + 1))
        if [[ ! -f "$new/$rel" ]]; then
            echo "missing in new: $rel"
            bad=1
            continue
        fi
        case "$rel" in
        */stdout | */stderr)
            if ! diff <(mask_times "$file") <(mask_times "$new/$rel") >/dev/null; then
                echo "console text differs: $rel"
                # diff's status 1 is the finding here, not a failure of the script.
                diff <(mask_times "$file") <(mask_times "$new/$rel") | head -20 || true
                bad=1
            fi
            ;;
        */.lumetra_outputs)
            if ! diff <(mask_record_times "$file") <(mask_record_times "$new/$rel") >/dev/null; then
                echo "record differs: $rel"
                bad=1
            fi
            ;;
        *)
            if ! cmp -s "$file" "$new/$rel"; then
                echo "differs: $rel"
                bad=1
            fi
            ;;
        esac
    done < <(find "$old" -type f -print0 | sort -z)
    while IFS= read -r -d '' file; do
        rel=${file#"$new"/}
        [[ -f "$old/$rel" ]] || { echo "only in new: $rel"; bad=1; }
    done < <(find "$new" -type f -print0 | sort -z)
    if [[ $bad -eq 0 ]]; then
        echo "identical: $n files"
    fi
    return $bad
}

case "${1:-}" in
run) run_all "$2" "$3" ;;
compare) compare "$2" "$3" ;;
*)
    echo "usage: $0 run <build-dir> <dest> | compare <old> <new>" >&2
    exit 64
    ;;
esac
