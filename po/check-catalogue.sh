#!/bin/sh
# SPDX-License-Identifier: MIT
# Merges a translation with the template the build extracted and compiles
# it; fails while any message is untranslated or fuzzy, or a format in a
# translation does not match its original.
#   check-catalogue.sh PO POT MO
set -eu
po=$1 pot=$2 mo=$3
merged="$mo.po"
msgmerge --quiet --no-fuzzy-matching --no-wrap -o "$merged" "$po" "$pot"
mkdir -p "$(dirname "$mo")"
stats=$(LC_ALL=C msgfmt --check --statistics -o "$mo" "$merged" 2>&1)
echo "$(basename "$po"): $stats"
case $stats in
  *untranslated* | *fuzzy*)
    echo "$(basename "$po"): every message must be translated, none fuzzy" >&2
    rm -f "$mo"
    exit 1
    ;;
esac
# Messages the sources no longer have are left over in the translation.
if grep -q '^#~' "$merged"; then
  echo "$(basename "$po"): obsolete messages: drop them from $po" >&2
  rm -f "$mo"
  exit 1
fi
