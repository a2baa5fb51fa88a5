#!/bin/sh
# SPDX-License-Identifier: MIT
# cmake --install into a scratch folder: the programs, the manual pages in
# English and Czech, the messages, the schema and the documents, each
# where it belongs. Nothing of this machine is touched.
set -eu
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

programs="sccio-test-sim sccio-diagnose-sim sccio-summary"
[ -x "$build/sccio-test" ] && programs="$programs sccio-test sccio-diagnose"

cmake --install "$build" --prefix "$work/inst" >/dev/null
for p in $programs; do
  [ -x "$work/inst/bin/$p" ] || fail "cmake --install did not put bin/$p"
done
for f in share/man/man1/sccio-test.1.gz share/man/man1/sccio-diagnose.1.gz \
         share/doc/sccio/copyright share/doc/sccio/changelog.gz share/doc/sccio/README.md \
         share/doc/sccio/board-map.example.toml \
         share/sccio/sccio-diagnose.schema.json share/locale/cs/LC_MESSAGES/sccio.mo \
         share/man/cs/man1/sccio-test.1.gz share/man/cs/man1/sccio-diagnose.1.gz \
         share/man/man1/sccio-summary.1.gz share/man/cs/man1/sccio-summary.1.gz \
         share/bash-completion/completions/sccio-summary \
         share/bash-completion/completions/sccio-diagnose \
         share/bash-completion/completions/sccio-diagnose-sim; do
  [ -f "$work/inst/$f" ] || fail "cmake --install did not put $f"
done
for page in man1/sccio-test-sim man1/sccio-diagnose-sim cs/man1/sccio-test-sim cs/man1/sccio-diagnose-sim; do
  [ -L "$work/inst/share/man/$page.1.gz" ] || fail "$page.1.gz is not a link"
done
for page in man1/sccio-test man1/sccio-diagnose man1/sccio-summary cs/man1/sccio-test \
            cs/man1/sccio-diagnose cs/man1/sccio-summary; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/inst/share/man/$page.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the installed $page page renders with warnings: $warnings"
done
# man finds each page by its name, the Czech one for a Czech reader.
for case in "C FAULT DICTIONARY" "cs SLOVNÍK ZÁVAD"; do
  lang=${case%% *} heading=${case#* }
  MANPATH="$work/inst/share/man" LC_ALL=C.UTF-8 MANWIDTH=80 man -L "$lang" sccio-test-sim 2>/dev/null |
    grep -q "$heading" || fail "man -L $lang sccio-test-sim does not show the page with $heading"
done

# The installed simulator runs as it is.
lines="$(SCCIO_SIM=absent setsid -w "$work/inst/bin/sccio-test-sim" </dev/null 2>&1 >/dev/null | grep -c NEFUNKCNI)"
[ "$lines" = 21 ] || fail "the installed sccio-test-sim gave $lines failure lines, not 21"
# The installed summary runs as it is.
"$work/inst/bin/sccio-summary" --version | grep -q '^sccio-summary ' ||
  fail "the installed sccio-summary does not run"
echo "install: ok"
