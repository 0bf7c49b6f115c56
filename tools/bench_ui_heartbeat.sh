#!/usr/bin/env bash
# How late the desktop program's event loop answers a 10 ms timer while a run on 24 MP JPEG frames goes on
# with the live panel showing: a real window on a virtual X display, Start clicked as a user would.
# Prints the program's own heartbeat line (beats, lateness p50/p95/max) and the machine's load.
# Usage: tools/bench_ui_heartbeat.sh [build dir, default build/release] [frames, default 8]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
frames="${2:-8}"
work="$(mktemp -d)"
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tools/make_synthetic_series" --preset bench --frames "$frames" --drift-x 3 -o "$work/in" --ext .jpg >/dev/null

display=":$(( 70 + RANDOM % 9 ))"
Xvfb "$display" -screen 0 1920x1080x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display" QT_QPA_PLATFORM=xcb LUMETRA_HEARTBEAT_MS=10
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || sleep 1

"$build/gui/Lumetra" "$work/in" 2>"$work/stderr.txt" &
app=$!
sleep 4  # the splash
# Start sits at this place in the window's default layout at 96 dpi on a 1920x1080 screen.
xdotool mousemove 421 559 click 1
for _ in $(seq 600); do grep -q '^heartbeat' "$work/stderr.txt" && break; sleep 0.5; done
grep '^heartbeat' "$work/stderr.txt" || { echo "no heartbeat line: did the click reach Start?" >&2; exit 1; }
uptime
