#!/usr/bin/env bash
# Runs every benchmark of a release build and keeps each one's output in a dated results folder.
#   bash scripts/bench.sh [build-dir] [options for bench_pipeline's JPEG run, in place of the defaults]
# The batch benchmark writes its frames to a temporary folder (about 1 GB for 200 JPEG frames of 24 MP,
# the same again for the outputs) and removes them at the end. With the defaults the whole set takes
# about ten minutes on two idle cores.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
shift || true
tools="$build/tools"
for t in bench_detection bench_filter bench_formats bench_modes bench_pipeline; do
    if [ ! -x "$tools/$t" ]; then
        echo "missing $tools/$t: build the release preset first (bash scripts/dev.sh bench)" >&2
        exit 1
    fi
done

results="$build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$results"

run() {   # run <name> <command...>
    local name="$1"
    shift
    echo "== $name: $*"
    "$@" 2>&1 | tee "$results/$name.txt"
    echo
}

run detection "$tools/bench_detection"
run filter "$tools/bench_filter"
run formats "$tools/bench_formats"
# Every mode of a run against the bare codec work of the same 24 MP JPEG frames, and its peak memory.
run modes "$tools/bench_modes"
# The batch run at 24 MP JPEG: timing at 40 frames, peak memory at 40 and 200, tuned against glibc's
# allocator defaults; then the 16 MP PNG series, timing only.
jpeg_options=(--format jpeg --frames 40 --peak-frames 40,200 --repeats 4)
if [ $# -gt 0 ]; then
    jpeg_options=("$@")
fi
run pipeline_jpeg "$tools/bench_pipeline" "${jpeg_options[@]}"
run pipeline_png "$tools/bench_pipeline" --format png --frames 12 --repeats 2 --no-peak

echo "results in $results"
ls -1 "$results"
