#!/bin/sh
# SPDX-License-Identifier: MIT
# The build's translation of sccio-test(1) follows its fault dictionary: a
# row changed, or a row added, in the English page is refused until the
# Czech has it too; the page as it is translates whole.
#   man_translation_test.sh TRANSLATE PAGE.1.in PO
set -eu
translate=$1 page=$2 po=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Each case edits the first row of the dictionary (its tag, its fault or
# the report lines it fails), or adds a row after it.
for case in tag fault fails new; do
  awk -v case="$case" '
    /fault-dictionary begin/ { inside = 1 }
    /fault-dictionary end/ { inside = 0 }
    inside && !done && /^\.B / { row = 1 }
    row == 1 && case == "tag" && /^\.B / { $0 = $0 "x"; done = 1 }
    row == 1 && case == "fault" && !/^\./ { $0 = $0 " Or not."; done = 1 }
    row == 1 && case == "fails" && /^Fails: / { sub(/^Fails: /, "Fails: Test datove casti SCC7, "); done = 1 }
    { print }
    row == 1 && case == "new" && /^Fails: / {
      print ".TP\n.B scc7:const=0xAA\nSCC7 answers 0xAA whatever is written.\n.br\nFails: none: every line reads OK."
      done = 1
    }
    done { row = 0 }
  ' "$page" > "$dir/$case.1.in"
  if cmp -s "$page" "$dir/$case.1.in"; then echo "the $case case changed nothing"; exit 1; fi
  if sh "$translate" "$dir/$case.1.in" "$po" 2026-01-01 0 "$dir/$case.1" > "$dir/said" 2>&1; then
    echo "a page with its dictionary's $case changed was translated:"; cat "$dir/said"; exit 1
  fi
  test ! -e "$dir/$case.1" || { echo "a page was left for the $case case"; exit 1; }
done
sh "$translate" "$page" "$po" 2026-01-01 0 "$dir/whole.1" 2>/dev/null
grep -qF 'NEFUNKCNI: Test datove casti SCC2, Porovnavaci test SCC2\-3.' "$dir/whole.1"
