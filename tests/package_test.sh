#!/bin/sh
# SPDX-License-Identifier: MIT
# cmake --install and cpack -G DEB from the build folder: the programs, the
# manual pages and documents, a package lintian accepts, hardened binaries,
# and, as root, the package installed, reinstalled, overridden, removed and
# purged on this machine.
set -eu
build="$1"
work="$(mktemp -d)"
had_group=no
getent group sccio >/dev/null && had_group=yes
cleanup() {
  if [ "$(id -u)" = 0 ] && dpkg-query -W sccio >/dev/null 2>&1; then
    dpkg-statoverride --remove /usr/bin/sccio-test >/dev/null 2>&1 || true
    dpkg -P sccio >/dev/null 2>&1 || true
  fi
  [ "$had_group" = yes ] || groupdel sccio 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; }

# The program for the real board is built only for x86-64.
hardware=""
[ -x "$build/sccio-test" ] && hardware="sccio-test sccio-diagnose"
[ -n "$hardware" ] || skip "not an x86-64 build: no sccio-test, sccio-diagnose"
programs="sccio-test-sim sccio-diagnose-sim $hardware"

cmake --install "$build" --prefix "$work/inst" >/dev/null
for p in $programs; do
  [ -x "$work/inst/bin/$p" ] || fail "cmake --install did not put bin/$p"
done
for f in share/man/man1/sccio-test.1.gz share/man/man1/sccio-diagnose.1.gz \
         share/doc/sccio/copyright share/doc/sccio/changelog.gz share/doc/sccio/README.md; do
  [ -f "$work/inst/$f" ] || fail "cmake --install did not put $f"
done
for page in sccio-test-sim sccio-diagnose-sim; do
  [ -L "$work/inst/share/man/man1/$page.1.gz" ] || fail "$page.1.gz is not a link"
done
for page in sccio-test sccio-diagnose; do
  warnings="$(MANWIDTH=80 man --warnings -l "$work/inst/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the installed $page page renders with warnings: $warnings"
done
MANPATH="$work/inst/share/man" MANWIDTH=80 man sccio-test-sim 2>/dev/null | grep -q "FAULT DICTIONARY" ||
  fail "man sccio-test-sim does not show the manual page"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/sccio_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libc6 libtinfo6 libstdc++6 passwd; do
  echo "$depends" | grep -q "$d" || fail "Depends lacks $d: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q libcap2-bin || fail "Recommends lacks libcap2-bin"
contents="$(dpkg-deb -c "$deb")"
for p in $programs; do
  echo "$contents" | grep -q " ./usr/bin/$p\$" || fail "the package lacks /usr/bin/$p"
done

# What a Debian maintainer would ask of it.
tags="$(lintian --pedantic --no-tag-display-limit "$deb" 2>/dev/null || true)"
echo "$tags"
if echo "$tags" | grep -Eq '^[EW]: '; then fail "lintian: $(echo "$tags" | grep -E '^[EW]: ')"; fi
dpkg-deb -x "$deb" "$work/root"
for p in $programs; do
  file "$work/root/usr/bin/$p" | grep -q ", stripped" || fail "$p is not stripped"
  # The five features Debian's hardening=+all gives on this release;
  # control-flow protection is not among them (stack clash is only noted).
  hardening-check --nocfprotection "$work/root/usr/bin/$p" ||
    fail "hardening-check: $p"
done

# The packaged simulator runs as it is, from the unpacked tree.
lines="$(SCCIO_SIM=absent setsid -w "$work/root/usr/bin/sccio-test-sim" </dev/null 2>&1 >/dev/null | grep -c NEFUNKCNI)"
[ "$lines" = 21 ] || fail "the packaged sccio-test-sim gave $lines failure lines, not 21"

if [ "$(id -u)" != 0 ]; then
  skip "not root: the package is not installed here"
  echo "package: ok"
  exit 0
fi
if dpkg-query -W sccio >/dev/null 2>&1; then
  skip "sccio is installed on this machine already: not touching it"
  echo "package: ok"
  exit 0
fi

# state PROGRAM: owner:group mode and its capabilities
state() { echo "$(stat -c '%U:%G %a' "$1") $(getcap "$1" | sed 's/.* //')"; }
expect_group_right() {
  getent group sccio >/dev/null || fail "$1: no group sccio"
  for p in $hardware; do
    [ "$(state /usr/bin/$p)" = "root:sccio 750 cap_sys_rawio=ep" ] ||
      fail "$1: /usr/bin/$p is $(state /usr/bin/$p)"
  done
  [ "$(stat -c '%U:%G %a' /usr/bin/sccio-test-sim)" = "root:root 755" ] ||
    fail "$1: sccio-test-sim is $(stat -c '%U:%G %a' /usr/bin/sccio-test-sim)"
}
dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i failed"
expect_group_right install
dpkg -i "$deb" >/dev/null 2>&1 || fail "reinstalling failed"
expect_group_right reinstall
if [ -n "$hardware" ]; then
  dpkg-statoverride --update --add root root 0755 /usr/bin/sccio-test
  dpkg -i "$deb" >/dev/null 2>&1 || fail "reinstalling with an override failed"
  [ "$(state /usr/bin/sccio-test)" = "root:root 755 cap_sys_rawio=ep" ] ||
    fail "override: /usr/bin/sccio-test is $(state /usr/bin/sccio-test)"
  dpkg-statoverride --remove /usr/bin/sccio-test
fi
dpkg -r sccio >/dev/null 2>&1 || fail "dpkg -r failed"
for p in $programs; do [ ! -e "/usr/bin/$p" ] || fail "remove left /usr/bin/$p"; done
dpkg -P sccio >/dev/null 2>&1 || fail "dpkg -P failed"
dpkg-query -W sccio >/dev/null 2>&1 && fail "purge left the package known to dpkg"
[ ! -e /usr/share/doc/sccio ] || fail "purge left /usr/share/doc/sccio"
dpkg-statoverride --list | grep -q sccio && fail "purge left an override"
getent group sccio >/dev/null || fail "purge removed the group (system groups stay)"
echo "package: ok"
