#!/bin/sh
# SPDX-License-Identifier: MIT
# CI's closing line: tools/test-summary counts what ctest's JUnit files say,
# names each skipped test with its reason, and fails on a failed test, on a
# file that holds no test and on one that is missing.
#   test_summary_test.sh TEST-SUMMARY
set -u
summary="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cat > "$dir/some.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="3" failures="1" disabled="0" skipped="1">
	<testcase name="A.Passes" classname="A.Passes" time="0.1" status="run">
		<system-out>[       OK ] A.Passes (0 ms)</system-out>
	</testcase>
	<testcase name="A.NeedsRoot" classname="A.NeedsRoot" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>a_tests.cpp:80: Skipped
needs root for a mount namespace

[  SKIPPED ] A.NeedsRoot (0 ms)</system-out>
	</testcase>
	<testcase name="A.Fails" classname="A.Fails" time="0.1" status="fail">
		<failure message=""/>
		<system-out></system-out>
	</testcase>
</testsuite>
XML
cat > "$dir/none.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="0" failures="0" disabled="0" skipped="0">
</testsuite>
XML
sed -e '/A.Fails/,/<\/testcase>/d' "$dir/some.xml" > "$dir/passing.xml"

out=$("$summary" "$dir/some.xml") && fail "a failed test passed"
[ "$(echo "$out" | tail -1)" = "tests: 1 passed, 1 failed, 1 skipped" ] || fail "closing line: $out"
echo "$out" | grep -qx "$dir/some.xml: skipped: A.NeedsRoot: needs root for a mount namespace" ||
  fail "no reason for the skip: $out"
echo "$out" | grep -qx "$dir/some.xml: failed: A.Fails" || fail "the failure not named: $out"

out=$("$summary" "$dir/passing.xml") || fail "passing suite failed: $out"
[ "$(echo "$out" | tail -1)" = "tests: 1 passed, 0 failed, 1 skipped" ] || fail "closing line: $out"

out=$("$summary" "$dir/passing.xml" "$dir/none.xml") && fail "a suite that ran nothing passed"
[ "$(echo "$out" | tail -1)" = "tests: 1 passed, 0 failed, 1 skipped" ] || fail "closing line: $out"
"$summary" "$dir/passing.xml" "$dir/missing.xml" >/dev/null && fail "a missing suite passed"
exit $status
