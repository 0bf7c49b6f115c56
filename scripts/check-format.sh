#!/usr/bin/env sh
# Fails, naming the places, when a C++ file of the project is not laid out as .clang-format says.
# `scripts/check-format.sh --fix` rewrites the files instead.
set -eu
cd "$(dirname "$0")/.."
mode="--dry-run -Werror"
[ "${1:-}" = "--fix" ] && mode="-i"
# shellcheck disable=SC2086
find apps core job plot tests tools video -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    sort -z | xargs -0 clang-format --style=file $mode
