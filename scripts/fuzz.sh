#!/usr/bin/env bash
# Fuzzes decoding and detection with libFuzzer for a bounded time.
#   bash scripts/fuzz.sh [seconds]   (default 600)
# Inputs that crash are copied to tests/data/fuzz_regressions/, which the normal tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"

bash scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="build/fuzz/run"
corpus="$work/corpus"
mkdir -p "$corpus" "$work/crashes"

# Seeds: small frames of every format the product reads, from the project's own drawing commands.
if [ -z "$(ls -A "$corpus")" ]; then
    for ext in jpg png tif bmp webp; do
        convert -size 40x30 xc:black -fill white -draw "circle 20,15 20,5" "$corpus/disc.$ext"
        convert -size 40x30 xc:black -fill white -draw "circle 20,15 20,5" -fill black \
            -draw "circle 26,15 26,6" "$corpus/crescent.$ext"
        convert -size 8x8 xc:gray50 "$corpus/flat.$ext"
    done
    convert -size 40x30 xc:black -fill white -draw "circle 20,15 20,5" -depth 16 "$corpus/disc16.png"
    convert -size 40x30 xc:none -fill white -draw "circle 20,15 20,5" "$corpus/alpha.png"
    convert -size 40x30 xc:black -fill white -draw "circle 20,15 20,5" -colorspace Gray "$corpus/grey.png"
    cp tests/data/fuzz_regressions/* "$corpus/" 2>/dev/null || true
fi

status=0
fuzz_bin="$(pwd)/build/fuzz/tools/fuzz/fuzz_decode"
(cd "$work/crashes" && "$fuzz_bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -max_len=65536 -print_final_stats=1 ../corpus) || status=$?

mkdir -p tests/data/fuzz_regressions
for f in "$work"/crashes/crash-* "$work"/crashes/leak-* "$work"/crashes/timeout-* "$work"/crashes/oom-*; do
    [ -e "$f" ] || continue
    cp "$f" tests/data/fuzz_regressions/
    echo "kept regression input: tests/data/fuzz_regressions/$(basename "$f")"
done
exit $status
