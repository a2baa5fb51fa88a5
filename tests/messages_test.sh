#!/bin/sh
# SPDX-License-Identifier: MIT
# Every message marked in the tree's sources (any .cpp or .h under src and
# tools) is in the template the build extracted, so that none goes out
# untranslated: a marked message the template misses fails.
#   messages_test.sh POT ROOT XGETTEXT-OPTION...
set -eu
pot=$1 root=$2
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$root"
find src tools -name '*.cpp' -o -name '*.h' | sort > "$work/files"
xgettext "$@" --omit-header --files-from="$work/files" -o "$work/marked.pot"
[ -f "$work/marked.pot" ] || { echo "no marked message in $root"; exit 1; }
if ! msgcmp --use-untranslated "$pot" "$work/marked.pot"; then
  echo "FAIL: marked messages are missing from $pot" >&2
  exit 1
fi
echo "every marked message of the sources is in the template"
