#!/bin/sh
# SPDX-License-Identifier: MIT
# In the Czech manual pages a number stays whole: its groups of digits and
# its unit are joined by roff's unbreakable space of fixed width (\ ), so
# that they never break across a line nor stretch when a line is adjusted.
# A plain space, a line end or \~ (unbreakable, but stretched) between them
# is refused; the pages are also rendered, and no number is split or
# stretched on the terminal.
#   man_numbers_test.sh PAGE.1...
set -eu
units='%|ms|µs|KiB|MiB|GiB|[kMG]B|bajt[a-zůy]*|sekund[a-zy]*|milisekund[a-zy]*|mikrosekund[a-zy]*|minut[a-zy]*|hodin[a-zy]*'
status=0
for page in "$@"; do
  # A line end in the source is a space where a line may break.
  found=$(tr '\n' ' ' < "$page" | grep -oE "[0-9,]*[0-9](\\\\~| )+([0-9]{3}([^0-9]|\$)|($units)([^a-zA-Z]|\$))" || true)
  if [ -n "$found" ]; then
    echo "$page: a number held by a breakable or stretching space:"; echo "$found"; status=1
  fi
  for width in 64 80; do
    shown=$(LC_ALL=C.UTF-8 MANWIDTH=$width man -l "$page" 2>/dev/null)
    split=$(printf '%s\n' "$shown" | awk -v units="^($units)" '
      prev ~ /[0-9]$/ && ($1 ~ /^[0-9][0-9][0-9]([^0-9]|$)/ || $1 ~ units) { print prev " / " $0 }
      { prev = $0 }')
    stretched=$(printf '%s\n' "$shown" | grep -E "[0-9]  +([0-9]{3}([^0-9]|\$)|($units)([^a-zA-Z]|\$))" || true)
    if [ -n "$split$stretched" ]; then
      echo "$page at $width columns: a number split or stretched:"
      printf '%s\n' "$split" "$stretched" | grep .
      status=1
    fi
  done
done
exit $status
