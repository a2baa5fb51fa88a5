#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An independent count of station logs, by the manual's definitions of the
summary's figures, to hold the summary's JSON against.

  summary_count.py count [--since MS] [--until MS] LOG...   the figures of the logs
  summary_count.py shape SUMMARY.json                        the summary's, in the same shape

Local time is the zone of $TZ, from Python's own zoneinfo. Times are
milliseconds since 1970 (UTC). The shifts are the default ones (06:00,
14:00, 22:00)."""

import calendar
import datetime
import json
import os
import sys
import zoneinfo

SHIFTS = [6 * 60, 14 * 60, 22 * 60]
# Which copy of a run counts when copies differ: the worst result first.
RANK = {"fail": 0, "error": 1, "incomplete": 2, "pass": 3}


def start_ms(record):
    t = datetime.datetime.strptime(record["start"], "%Y-%m-%dT%H:%M:%S.%fZ")
    return calendar.timegm(t.timetuple()) * 1000 + t.microsecond // 1000


def local(ms, zone):
    t = datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc).astimezone(zone)
    return t.strftime("%Y-%m-%d"), t.hour * 60 + t.minute


def shift_key(minute):
    at = len(SHIFTS) - 1
    for i, s in enumerate(SHIFTS):
        if s <= minute:
            at = i
    return "%02d:%02d" % divmod(SHIFTS[at], 60)


def counts(runs):
    return {
        "runs": len(runs),
        "passed": sum(r["result"] == "pass" for r in runs),
        "failed": sum(r["result"] == "fail" for r in runs),
        "interrupted": sum(r["result"] == "incomplete" for r in runs),
        "errors": sum(r["result"] == "error" for r in runs),
    }


def modes(record):
    return {(f["component"], f["kind"]) for f in record["findings"]}


def count(args):
    since = until = None
    logs = []
    while args:
        a = args.pop(0)
        if a == "--since":
            since = int(args.pop(0))
        elif a == "--until":
            until = int(args.pop(0))
        else:
            logs.append(a)
    zone = zoneinfo.ZoneInfo(os.environ["TZ"])
    copies = {}
    for name in logs:
        with open(name, encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict):
                    copies.setdefault(record["run_id"], []).append(record)
    runs = [min(c, key=lambda r: RANK[r["result"]]) for c in copies.values()]
    for r in runs:
        r["ms"] = start_ms(r)

    def in_window(ms):
        return (since is None or ms >= since) and (until is None or ms < until)

    out = {}
    for section in ("board", "model"):
        mine = [r for r in runs if r["board"] == section]
        window = [r for r in mine if in_window(r["ms"])]
        boards = {}
        for r in mine:
            if "serial" in r:
                boards.setdefault(r["serial"], []).append(r)
        tested, cohort = {}, {}
        for serial, own in boards.items():
            complete = sorted((r for r in own if r["result"] in ("pass", "fail")),
                              key=lambda r: (r["ms"], r["run_id"]))
            in_it = [r for r in own if in_window(r["ms"])]
            if in_it:
                tested[serial] = in_it
            if complete and in_window(complete[0]["ms"]):
                cohort[serial] = (complete[0], complete[-1])
        failures = {}
        for r in window:
            for m in modes(r):
                failures.setdefault(m, [0, set()])
                failures[m][0] += 1
                if "serial" in r:
                    failures[m][1].add(r["serial"])
        channels, wires = [0] * 8, [0] * 8
        for r in window:
            cs = {c for f in r["findings"] if f["component"] == "scc" for c in f.get("channels", [])}
            ws = {w for f in r["findings"] if f["component"] == "binio" for w in f.get("wires", [])}
            for c in cs:
                channels[c] += 1
            for w in ws:
                wires[w] += 1
        retests = {}
        for serial in cohort:
            n = len(boards[serial]) - 1
            retests[n] = retests.get(n, 0) + 1
        never = sorted(s for s in tested
                       if not any(r["result"] == "pass" for r in boards[s])
                       and any(r["result"] == "fail" for r in boards[s]))

        def rows(key_of_run, cohort_key, all_keys=()):
            table = {k: {"key": k, **counts([]), "boards": 0, "first_pass_passed": 0,
                         "final_passed": 0} for k in all_keys}
            for r in window:
                k = key_of_run(r)
                table.setdefault(k, {"key": k, **counts([]), "boards": 0,
                                     "first_pass_passed": 0, "final_passed": 0})
            for k in table:
                table[k].update(counts([r for r in window if key_of_run(r) == k]))
            for serial, (first, last) in cohort.items():
                k = cohort_key(serial, first)
                row = table.setdefault(k, {"key": k, **counts([]), "boards": 0,
                                           "first_pass_passed": 0, "final_passed": 0})
                row["boards"] += 1
                row["first_pass_passed"] += first["result"] == "pass"
                row["final_passed"] += last["result"] == "pass"
            return sorted(table.values(), key=lambda g: g["key"])

        serial_rows = {}
        for serial in set(tested) | set(cohort):
            row = {"key": serial, **counts(tested.get(serial, [])), "boards": 0,
                   "first_pass_passed": 0, "final_passed": 0}
            if serial in cohort:
                first, last = cohort[serial]
                row.update(boards=1, first_pass_passed=int(first["result"] == "pass"),
                           final_passed=int(last["result"] == "pass"))
            serial_rows[serial] = row
        first_passed = sum(f["result"] == "pass" for f, _ in cohort.values())
        final_passed = sum(l["result"] == "pass" for _, l in cohort.values())
        out[section] = {
            **counts(window),
            "boards": len(tested),
            "runs_without_serial": sum("serial" not in r for r in window),
            "first_pass_yield": {"passed": first_passed, "boards": len(cohort)},
            "final_yield": {"passed": final_passed, "boards": len(cohort)},
            "failures": sorted([c, k, n, len(b)] for (c, k), (n, b) in failures.items()),
            "channels": [[i, n] for i, n in enumerate(channels) if n],
            "wires": [[i, n] for i, n in enumerate(wires) if n],
            "retests": sorted([n, b] for n, b in retests.items()),
            "never_passed": never,
            "by": {
                "station": rows(lambda r: r["station"], lambda s, f: f["station"]),
                "day": rows(lambda r: local(r["ms"], zone)[0], lambda s, f: local(f["ms"], zone)[0]),
                "shift": rows(lambda r: shift_key(local(r["ms"], zone)[1]),
                              lambda s, f: shift_key(local(f["ms"], zone)[1]),
                              ["%02d:%02d" % divmod(s, 60) for s in SHIFTS]),
                "serial": sorted(serial_rows.values(), key=lambda g: g["key"]),
            },
        }
    return out


def shape(name):
    with open(name, encoding="utf-8") as f:
        summary = json.load(f)
    out = {}
    for section in ("board", "model"):
        s = summary[section]
        out[section] = {
            **{k: s[k] for k in ("runs", "passed", "failed", "interrupted", "errors")},
            "boards": s["boards"],
            "runs_without_serial": s["runs_without_serial"],
            "first_pass_yield": s["first_pass_yield"],
            "final_yield": s["final_yield"],
            "failures": sorted([f["component"], f["kind"], f["count"], f["boards"]]
                               for f in s["failures"]),
            "channels": sorted([c["channel"], c["count"]] for c in s["channels"]),
            "wires": sorted([w["wire"], w["count"]] for w in s["wires"]),
            "retests": sorted([r["retests"], r["boards"]] for r in s["retests"]),
            "never_passed": sorted(b["serial"] for b in s["never_passed"]),
            "by": {k: sorted(v, key=lambda g: g["key"]) for k, v in s["by"].items()},
        }
    return out


if __name__ == "__main__":
    what = count(sys.argv[2:]) if sys.argv[1] == "count" else shape(sys.argv[2])
    json.dump(what, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")
