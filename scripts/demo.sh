#!/usr/bin/env bash
# The headless demo: generates a sample series (a partial eclipse with drift, a few cloud frames, one frame
# with a branch) and aligns it with the batch driver, then checks the outputs independently.
#   scripts/demo.sh <build dir> [extra lumetra_batch options]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build/release}"
shift || true
sample="${LUMETRA_DEMO_DIR:-sample}"

rm -rf "$sample/series" "$sample/aligned"
echo "Erzeuge Beispielserie in '$sample/series' ..."
"$build_dir/tools/make_synthetic_series" --preset demo --out "$sample/series" >/dev/null

status=0
"$build_dir/apps/batch/lumetra_batch" --input "$sample/series" --output "$sample/aligned" \
    --target auto --verify "$@" || status=$?

echo "Quelle:    $sample/series (mit truth.csv: die wahren Mittelpunkte)"
exit "$status"
