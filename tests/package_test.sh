#!/bin/sh
# cmake --install and cpack -G DEB from the build folder: the programs, the
# manual page, the dependencies and the capability the package grants.
set -eu
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/inst" >/dev/null
for f in bin/sccio-test bin/sccio-test-sim share/man/man1/sccio-test.1.gz share/man/man1/sccio-test-sim.1.gz; do
  [ -f "$work/inst/$f" ] || fail "cmake --install did not put $f"
done
[ -x "$work/inst/bin/sccio-test-sim" ] || fail "sccio-test-sim is not executable"
warnings="$(MANWIDTH=80 man --warnings -l "$work/inst/share/man/man1/sccio-test.1.gz" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "the installed manual page renders with warnings: $warnings"
MANPATH="$work/inst/share/man" MANWIDTH=80 man sccio-test-sim 2>/dev/null | grep -q "FAULT DICTIONARY" ||
  fail "man sccio-test-sim does not show the manual page"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/sccio_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libc6 libtinfo6 libstdc++6; do
  echo "$depends" | grep -q "$d" || fail "Depends lacks $d: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q libcap2-bin || fail "Recommends lacks libcap2-bin"
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/sccio-test ./usr/bin/sccio-test-sim ./usr/share/man/man1/sccio-test.1.gz; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "no executable postinst"
grep -q 'setcap cap_sys_rawio+ep /usr/bin/sccio-test' "$work/control/postinst" || fail "postinst grants no capability"

# The packaged simulator runs as it is, from the unpacked tree.
dpkg-deb -x "$deb" "$work/root"
lines="$(SCCIO_SIM=absent setsid -w "$work/root/usr/bin/sccio-test-sim" </dev/null 2>&1 >/dev/null | grep -c NEFUNKCNI)"
[ "$lines" = 21 ] || fail "the packaged sccio-test-sim gave $lines failure lines, not 21"
echo "package: ok"
