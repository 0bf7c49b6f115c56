#!/usr/bin/env bash
# Pictures of the desktop program for a look by eye, on a virtual X display:
#   the real program's splash and idle window (taken with ImageMagick's `import`),
#   then a whole session driven by lumetra_screenshot_driver (folder chosen, advanced options, a run
#   under way, the closing box), and one driven by lumetra_preview_screenshot_driver (the live panel on an
#   eclipse series with rejected frames coloured, a click in the list, preview dialogs).
# Usage: tools/screenshots.sh [build dir, default build/release] [output dir, default screenshots]
# The pictures are not committed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
out="${2:-screenshots}"
mkdir -p "$out"
cmake --build "$build" --target center_sun_gui lumetra_screenshot_driver lumetra_preview_screenshot_driver >/dev/null

. tools/virtual_display.sh
start_virtual_display

"$build/apps/desktop/Lumetra" &
app_pid=$!
sleep 0.6
import -window root "$out/00_program_splash.png"
sleep 1.8
import -window root "$out/00_program_idle.png"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

"$build/tools/lumetra_screenshot_driver" "$out"
"$build/tools/lumetra_preview_screenshot_driver" "$out"
echo "pictures in $out/"
