# Sourced by the tools that look at the real window: starts an X server in memory, stopped when the
# calling script ends, and points Qt at it.
#   start_virtual_display [WIDTHxHEIGHT, default 1920x1080]
start_virtual_display() {
    local size="${1:-1920x1080}"
    local display=":$(( 70 + RANDOM % 29 ))"
    Xvfb "$display" -screen 0 "${size}x24" -dpi 96 -nolisten tcp >/dev/null 2>&1 &
    virtual_display_pid=$!
    trap 'kill "$virtual_display_pid" 2>/dev/null || true' EXIT
    export DISPLAY="$display" QT_QPA_PLATFORM=xcb
    # Ready when it answers, not after a fixed time.
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done 2>/dev/null
    echo "the virtual display $display did not start" >&2
    return 1
}
