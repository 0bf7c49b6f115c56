#!/usr/bin/env bash
# One entry for developers and CI: installs what is missing, configures, builds, then runs the verb.
#   run       the desktop program when a display is present, otherwise the headless demo
#   test      every test (release build); `test --sanitize` then also runs the sanitize verb
#   sanitize  the tests under ASan+UBSan, then the threading tests of the core and the front end under TSan
#   stress    200 randomly cancelled runs under TSan (LUMETRA_STRESS_RUNS overrides the count)
#   bench     the benchmarks
#   demo      the headless demo on a generated sample series
set -euo pipefail
cd "$(dirname "$0")/.."

verb="${1:-test}"
shift || true

bash scripts/install-deps.sh

build() {   # build <preset>
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

jobs() { nproc 2>/dev/null || echo 2; }

sanitize() {
    build asan
    ctest --preset asan -j "$(jobs)" "$@"
    build tsan
    ctest --preset tsan -j "$(jobs)" -R '^(Pipeline|ThreadPool)' "$@"
    # The front end's threads (run worker, preview lanes, the player's loading, the one inbox), offscreen.
    # Qt is not built with the sanitizer and its own locks are invisible to it: the preset reports only
    # races with a side in our code (ignore_noninstrumented_modules).
    build tsan-gui
    ctest --preset tsan-gui -j "$(jobs)" "$@"
}

case "$verb" in
    run)
        build release
        if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
            exec build/release/apps/desktop/Lumetra "$@"
        fi
        exec bash scripts/demo.sh build/release "$@"
        ;;
    demo)
        build release
        exec bash scripts/demo.sh build/release "$@"
        ;;
    test)
        with_sanitizers=0
        if [ "${1:-}" = "--sanitize" ]; then
            with_sanitizers=1
            shift
        fi
        build release
        ctest --preset release -j "$(jobs)" "$@"
        if [ "$with_sanitizers" = 1 ]; then sanitize "$@"; fi
        ;;
    sanitize)
        sanitize "$@"
        ;;
    stress)
        cmake --preset tsan >/dev/null
        cmake --build build/tsan --target sun_align_core_tests
        LUMETRA_STRESS_RUNS="${LUMETRA_STRESS_RUNS:-200}" ctest --preset tsan -R '^PipelineCancelStress' "$@"
        ;;
    bench)
        build release
        exec bash scripts/bench.sh build/release "$@"
        ;;
    *)
        echo "usage: $0 run|test|sanitize|stress|bench|demo" >&2
        exit 2
        ;;
esac
