#!/bin/sh
# SPDX-License-Identifier: MIT
# The build's check of a translation refuses one with a message left
# untranslated, or one marked fuzzy, and takes the one in the tree.
#   catalogue_check_test.sh CHECK PO POT
set -eu
check=$1 po=$2 pot=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The first translated single message, emptied.
awk '/^msgstr "[^"]/ && !d { print "msgstr \"\""; d = 1; next } { print }' "$po" > "$dir/untranslated.po"
# The first message after the header, marked fuzzy.
awk '/^msgid "[^"]/ && !f { print "#, fuzzy"; f = 1 } { print }' "$po" > "$dir/fuzzy.po"

for broken in untranslated fuzzy; do
  if sh "$check" "$dir/$broken.po" "$pot" "$dir/$broken.mo" > "$dir/said" 2>&1; then
    echo "an $broken message passed the check:"; cat "$dir/said"; exit 1
  fi
  test ! -e "$dir/$broken.mo" || { echo "a catalogue was left for the $broken translation"; exit 1; }
done
sh "$check" "$po" "$pot" "$dir/whole.mo"
test -s "$dir/whole.mo"
