#!/usr/bin/env bash
# How late the desktop program's event loop answers a 10 ms timer while a run on 24 MP JPEG frames goes on
# with the live panel showing: the real window on a virtual X display, Start pressed by bench_ui_stall.
# Prints the heartbeat line (beats, lateness p50/p95/max: max is the worst stall) and the machine's load.
# Usage: tools/bench_ui_heartbeat.sh [build dir, default build/release] [frames, default 8] [threads]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
frames="${2:-8}"
threads="${3:-}"

. tools/virtual_display.sh
start_virtual_display

uptime
"$build/tools/bench_ui_stall" "$frames" $threads 2>&1 | grep -v '^QStandardPaths'
uptime
