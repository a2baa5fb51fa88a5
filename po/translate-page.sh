#!/bin/sh
# SPDX-License-Identifier: MIT
# Translates the source of a manual page with po4a and fills in its date
# and version. Fails, and leaves no page, while the translation misses any
# paragraph of the page (po4a itself then only says so, and writes nothing).
#   translate-page.sh PAGE.1.in PO DATE VERSION OUT.1
set -eu
page=$1 po=$2 date=$3 version=$4 out=$5
rm -f "$out" "$out.in"
# (Debian's po4a 0.69 says its one-file commands are deprecated, on stdout.)
po4a-translate -f man -M UTF-8 -L UTF-8 -k 100 -m "$page" -p "$po" -l "$out.in" 2>&1 |
  grep -v '^po4a-translate is deprecated' >&2 || true
if ! test -s "$out.in"; then
  echo "$(basename "$po"): every paragraph of $(basename "$page") must be translated" >&2
  exit 1
fi
sed -e "s/@SCCIO_MAN_DATE@/$date/" -e "s/@PROJECT_VERSION@/$version/" "$out.in" > "$out"
rm -f "$out.in"
