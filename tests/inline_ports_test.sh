#!/bin/sh
# SPDX-License-Identifier: MIT
# In the shipped program's own machine code, each check's loop makes its
# port accesses itself: in/out instructions in the routine, and no call,
# to port_write/port_read or anything else, between two of them.
#   inline_ports_test.sh PROGRAM ROUTINE...
# ROUTINE is an extended regular expression for the name; a check the
# compiler has put inside its caller is found under the caller's name. In
# 32-bit position-independent code a routine may begin by calling
# __x86.get_pc_thunk for its base address: before its first port access,
# that call is no call between two of them.
set -eu
program="$1"
shift
listing="$(objdump -d --no-show-raw-insn -C "$program")"
fail() { echo "FAIL: $*" >&2; exit 1; }

if echo "$listing" | grep -Eq 'call.*<sccio::port_(write|read)\('; then
  fail "$program calls port_write/port_read: $(echo "$listing" | grep -E 'call.*<sccio::port_(write|read)\(' | head -n 3)"
fi
for routine in "$@"; do
  body="$(echo "$listing" | awk -v name="^[0-9a-f]+ <sccio::((\\(anonymous namespace\\)::)?)($routine)\\(" '
    $0 ~ name { inside = 1; next }
    inside && /^$/ { exit }
    inside { print }')"
  [ -n "$body" ] || fail "no routine $routine in $program"
  body="$(echo "$body" | awk '/	(in +\(%dx\),%al|out +%al,\(%dx\))/ { seen = 1 }
    !seen && /	call +[0-9a-f]+ <__x86\.get_pc_thunk\.[a-z]+>/ { next } { print }')"
  ins="$(echo "$body" | grep -Ec '	in +\(%dx\),%al' || true)"
  outs="$(echo "$body" | grep -Ec '	out +%al,\(%dx\)' || true)"
  calls="$(echo "$body" | grep -Ec '	call' || true)"
  [ "$ins" -ge 1 ] && [ "$outs" -ge 1 ] || fail "$routine holds $ins in and $outs out instructions of its own"
  [ "$calls" -eq 0 ] || fail "$routine makes $calls calls: $(echo "$body" | grep call | head -n 3)"
  echo "$routine: $outs out, $ins in, no call"
done
