#!/bin/sh
# Installs the build into a scratch prefix and checks what a user's system would get: both commands
# that run, their manual pages, the icons at every size, and the Debian documents.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip > /dev/null
fail() { echo "install layout: $*" >&2; exit 1; }
"$prefix/bin/lumetra-batch" --help | grep -q '^Aufruf: lumetra-batch' || fail "lumetra-batch --help"
"$prefix/bin/lumetra-batch" --version | grep -q '^lumetra-batch ' || fail "lumetra-batch --version"
test -x "$prefix/bin/lumetra" || fail "bin/lumetra"
for page in lumetra lumetra-batch; do
    gzip -t "$prefix/share/man/man1/$page.1.gz" || fail "man page $page"
done
gzip -dc "$prefix/share/man/man1/lumetra-batch.1.gz" | grep -q 'keep.-earlier.-outputs' || fail "man page lacks options"
for size in 16 32 48 64 128 256; do
    file "$prefix/share/icons/hicolor/${size}x${size}/apps/lumetra.png" | grep -q "$size x $size" || fail "icon $size"
done
test -s "$prefix/share/icons/hicolor/scalable/apps/lumetra.svg" || fail "svg icon"
test -s "$prefix/share/doc/lumetra/copyright" || fail "copyright"
gzip -t "$prefix/share/doc/lumetra/changelog.Debian.gz" || fail "changelog"
test -s "$prefix/share/bash-completion/completions/lumetra-batch" || fail "bash completion"
echo "install layout ok"
