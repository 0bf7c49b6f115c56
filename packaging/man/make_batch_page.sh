#!/bin/sh
# Makes lumetra-batch(1) from the program's own --help with help2man, with German section names: this
# help2man knows only English ones without a German locale installed.
# Usage: make_batch_page.sh <program> <include file> <version> <output>
set -eu
program=$1 include=$2 version=$3 output=$4
help2man --no-info --section=1 --source=Lumetra --manual=Benutzerbefehle --include="$include" \
    --output="$output.tmp" "$program"
sed -e 's/^\.SH DESCRIPTION$/.SH BESCHREIBUNG/' \
    -e "s/^\\(\\.TH [^ ]* \"1\"\\) \"[^\"]*\"/\\1 \"Version $version\"/" "$output.tmp" > "$output"
rm -f "$output.tmp"
