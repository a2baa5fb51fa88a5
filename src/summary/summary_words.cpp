// SPDX-License-Identifier: MIT
// The summary's words.
#include "summary/summary_words.h"

#include <cmath>
#include <cstdio>

#include "common/joined.h"
#include "station/i18n.h"
#include "station/wording.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::Kind;
using diagnose::RunResult;
using station::escaped_name;
using station::format;
using station::in_message_charset;
using station::number;
using station::percent;
using station::radix_point;
using station::undelivered_text;

// Builds the text of a summary of test runs, from one-word labels to whole sentences, out of
// patterns looked up in the message catalogue. Small labels feed larger ones: a component and a
// kind make a mode, and the texts for cells, findings and boards that never passed extend that
// mode with parts, places or dates. Where wording depends on a count, P_ takes the raw count to
// choose the form, while number writes the digits. Station names pass through escaped_name first
// and in_message_charset second. Nothing is kept between calls here, so the functions can be
// called in any order.
std::string component_label(Component c) {
    switch (c) {
    case Component::Board:
        return _("board");
    case Component::Scc:
        return _("SCC channel");
    case Component::Addressing:
        return _("channel addressing");
    case Component::Binio:
        return _("binary loopback");
    }
    // With no default in the switch, a compiler that checks enum switches can point out an
    // enumerator without a case. A value outside the enumerators, such as one cast from stored
    // data, ends here as an empty label.
    return {};
}

std::string kind_label(Kind k) {
    switch (k) {
    case Kind::NoBoard:
        return _("no board answers");
    case Kind::NoAnswer:
        return _("no answer");
    case Kind::Constant:
        return _("constant answer");
    case Kind::Stuck:
        return _("bit stuck at a level");
    case Kind::Inverted:
        return _("reads back the complement");
    case Kind::BitInverted:
        return _("bit reads back inverted");
    case Kind::Short:
        return _("bits shorted together");
    case Kind::WrongBits:
        return _("bits wrong, unexplained");
    case Kind::Intermittent:
        return _("fails now and then");
    case Kind::Shared:
        return _("channels share a register 13");
    case Kind::AddressLine:
        return _("address line stuck");
    case Kind::Unwired:
        return _("loopback not wired");
    case Kind::Open:
        return _("wire open");
    case Kind::Swapped:
        return _("wires swapped");
    case Kind::Crossed:
        return _("input follows another output");
    case Kind::InputInverted:
        return _("input inverted");
    case Kind::Slow:
        return _("input too slow");
    case Kind::Ambiguous:
        return _("fault that cannot be told apart");
    case Kind::NotLocalised:
        return _("checks failed, not localised");
    }
    return {};
}

// Both halves are translated before they enter the pattern, so the pattern itself holds nothing
// but their order and the punctuation, which a translation may change.
std::string mode_label(Mode m) {
    // TRANSLATORS: a failure mode: a component and what is wrong with it.
    return format(_("%1$s: %2$s"), {component_label(m.component), kind_label(m.kind)});
}

// Column words are lower case, while titles are whole phrases that carry their own closing colon
// where they have one, so a caller that adds a colon would double it. A new enumerator needs its
// case here, or its word comes out empty.
std::string summary_word(SummaryWord w) {
    switch (w) {
    case SummaryWord::Component:
        return _("component");
    case SummaryWord::Kind:
        return _("kind");
    case SummaryWord::FailureMode:
        return _("failure mode");
    case SummaryWord::Runs:
        return _("runs");
    case SummaryWord::Share:
        return _("share");
    case SummaryWord::Cumulative:
        return _("cumulative");
    case SummaryWord::Boards:
        return _("boards");
    case SummaryWord::Passed:
        return _("passed");
    case SummaryWord::Failed:
        return _("failed");
    case SummaryWord::Interrupted:
        return _("interrupted");
    case SummaryWord::Errors:
        return _("in error");
    case SummaryWord::FirstPassYield:
        return _("first-pass yield");
    case SummaryWord::FinalYield:
        return _("final yield");
    case SummaryWord::Retests:
        return _("retests");
    case SummaryWord::Serial:
        return _("serial number");
    case SummaryWord::LastFailure:
        return _("last failure");
    case SummaryWord::Station:
        return _("station");
    case SummaryWord::Time:
        return _("time");
    case SummaryWord::FailuresByRun:
        return _("Failures by component and kind, in runs and in boards:");
    case SummaryWord::RetestsTitle:
        return _("Retests per board:");
    case SummaryWord::YieldOverTime:
        return _("First-pass yield over time, per station");
    case SummaryWord::ParetoByRun:
        return _("Failure modes in runs");
    case SummaryWord::ParetoByBoard:
        return _("Failure modes in boards (each board once)");
    case SummaryWord::CumulativeLine:
        return _("cumulative share");
    case SummaryWord::ReportTitle:
        return _("Yield of the test stations");
    case SummaryWord::TheBoard:
        return _("The board");
    case SummaryWord::TheModel:
        return _("The board model");
    case SummaryWord::NoRuns:
        return _("No runs.");
    case SummaryWord::Part:
        return _("part");
    case SummaryWord::StationRuns:
        return _("runs at the station");
    case SummaryWord::Median:
        return _("median");
    case SummaryWord::Percentile90:
        return _("90th percentile");
    case SummaryWord::PerHour:
        return _("runs per hour");
    case SummaryWord::BoardsPerHour:
        return _("boards per hour");
    case SummaryWord::ClockHours:
        return _("hours with runs");
    case SummaryWord::RetestPasses:
        return _("retest passes");
    case SummaryWord::OfFailures:
        return _("of its failures");
    case SummaryWord::RepairedPasses:
        return _("passes after a repair");
    case SummaryWord::FailuresAtStation:
        return _("failures followed by a run");
    case SummaryWord::StationModes:
        return _("Failure modes by station (runs that showed the mode, of the station's runs):");
    case SummaryWord::StationParts:
        return _("Failures by station and part (runs that showed them):");
    case SummaryWord::FalseFailsTitle:
        // The adjacent literals join into one string before the lookup, so the catalogue key is
        // the whole sentence; moving the break changes nothing, changing a space does.
        return _(
            "Retest passes by station (failed, then passed the next run with no repair "
            "recorded):");
    case SummaryWord::CycleTimeTitle:
        return _("Cycle time by station (the duration of its complete runs):");
    case SummaryWord::StandsOut:
        return _("Stations far above the line (binomial test, see the manual):");
    case SummaryWord::Attempt:
        return _("run of the board");
    case SummaryWord::Start:
        return _("start");
    case SummaryWord::Result:
        return _("result");
    case SummaryWord::Duration:
        return _("duration");
    case SummaryWord::Findings:
        return _("findings");
    case SummaryWord::Where:
        return _("where");
    case SummaryWord::Repaired:
        return _("repaired before");
    case SummaryWord::NeverPassedTimelines:
        return _("The boards that never passed, run by run");
    case SummaryWord::Others:
        return _("other stations");
    }
    return {};
}

// The number means a bit or a wire depending on the kind, and a channel part ignores it, which is
// why finding_text can pass 0 for whatever a kind does not use. std::to_string writes plain digits
// without grouping, as suits identifiers rather than amounts.
std::string part_label(const Part& p) {
    const std::string channel = std::to_string(p.channel), n = std::to_string(p.number);
    switch (p.kind) {
    case PartKind::Channel:
        // TRANSLATORS: an SCC channel, %1$s its number.
        return format(_("SCC%1$s"), {channel});
    case PartKind::Bit:
        // TRANSLATORS: a data bit of an SCC channel: %1$s the channel, %2$s the bit.
        return format(_("SCC%1$s bit %2$s"), {channel, n});
    case PartKind::Wire:
        return format(_("wire %1$s"), {n});
    }
    return {};
}

// The cell holds its component and kind in another type, so they are cast back to the enums
// without a range check; a value no enumerator has gives an empty half in the label, not an error.
// The part is read only when part_given is set.
std::string cell_label(const StationCell& c) {
    const Mode m{static_cast<Component>(c.component), static_cast<Kind>(c.kind)};
    if (!c.part_given) return mode_label(m);
    // TRANSLATORS: a failure mode on a part: "binary loopback: wire open, on wire 5".
    return format(_("%1$s, on %2$s"), {mode_label(m), part_label(c.part)});
}

std::string outlier_text(const Outlier& o) {
    char p[32];
    // One digit, a point, one decimal and an exponent: 0.0000021 becomes 2.1e-06. Even the
    // smallest double needs fewer than a dozen characters, so 32 bytes hold it with its
    // terminator.
    std::snprintf(p, sizeof p, "%.1e", o.p_value);
    return format(
        // TRANSLATORS: %1$s a station, %2$s a failure mode (on a part), %3$s of %4$s runs
        // that showed it (%5$s a share), %6$s of the station's %7$s runs (%8$s), the other
        // stations' %9$s of %10$s runs (%11$s), %12$s the binomial test's p value.
        _("%1$s: %2$s in %3$s of the %4$s runs that showed it (%5$s); %6$s of its %7$s runs "
          "(%8$s), the other stations %9$s of %10$s (%11$s); p = %12$s"),
        {in_message_charset(escaped_name(o.cell.station)), cell_label(o.cell), number(o.cell.runs),
         number(o.line_runs), percent(o.cell.runs, o.line_runs), number(o.cell.runs),
         number(o.cell.station_runs), percent(o.cell.runs, o.cell.station_runs),
         number(o.other_runs), number(o.others), percent(o.other_runs, o.others), p});
}

// Gathers the parts the finding points at, then the recorded places, and puts them in brackets
// after the mode. Parts are separated by commas and the places follow a semicolon, so wire 5 with
// place J1:5 reads "(wire 5; J1:5)".
std::string finding_text(const RecordedFinding& f) {
    std::string where;
    const auto add = [&](const std::string& part) { append_joined(where, ", ", part); };
    // Each channel is paired with each bit: channel 2 with bits 3 and 5 gives "SCC2 bit 3, SCC2
    // bit 5". Without bits the channel stands alone; bits recorded without a channel add nothing,
    // as the inner loop is then not reached.
    for (const unsigned c : f.channels) {
        if (f.bits.empty()) add(part_label({PartKind::Channel, c, 0}));
        for (const unsigned b : f.bits) add(part_label({PartKind::Bit, c, b}));
    }
    for (const unsigned w : f.wires) add(part_label({PartKind::Wire, 0, w}));
    // The places are joined apart first, so that the semicolon comes once, between the two groups,
    // and not before each place.
    std::string places;
    for (const std::string& p : f.places) append_joined(places, ", ", p);
    if (!places.empty()) append_joined(where, "; ", places);
    const std::string mode = mode_label({f.component, f.kind});
    // Brackets are left out when there is nothing to put in them.
    return where.empty() ? mode : mode + " (" + where + ")";
}

std::string seconds_text(std::uint64_t ms) {
    // Rounds to the nearest tenth, halves up, before splitting, so that a carry reaches the whole
    // seconds: 1249 ms gives 12 tenths, "1.2", and 1960 ms gives 20 tenths, "2.0", never "1.10".
    const std::uint64_t tenths = (ms + 50) / 100;
    const std::string point = radix_point();
    // TRANSLATORS: a duration in seconds, %1$s the number ("1.5").
    return format(_("%1$s s"), {number(tenths / 10) + point + std::to_string(tenths % 10)});
}

std::string rate_text(double per_hour) {
    // Rounds to tenths as seconds_text does, here from a double: 12.46 becomes 125 tenths, "12.5".
    // The rate must be finite and not negative, since the result is converted to an unsigned
    // integer.
    const auto tenths = static_cast<std::uint64_t>(std::llround(per_hour * 10));
    const std::string point = radix_point();
    return number(tenths / 10) + point + std::to_string(tenths % 10);
}

std::string result_label(RunResult r) {
    switch (r) {
    case RunResult::Pass:
        return _("pass");
    case RunResult::Fail:
        return _("fail");
    case RunResult::Incomplete:
        // The same word as the column for SummaryWord::Interrupted, so a run's result and the
        // count it falls under read alike; keep the two together when rewording.
        return _("interrupted");
    case RunResult::Error:
        return _("error");
    }
    return {};
}

std::string timeline_title(const std::string& serial, std::size_t runs) {
    // No runs gets a sentence of its own, so the plural form below is never asked for zero.
    if (runs == 0)
        return format(_("Board %1$s: no run in the logs"),
                      {in_message_charset(escaped_name(serial))});
    return format(P_("Board %1$s: %2$s run", "Board %1$s: %2$s runs", runs),
                  {in_message_charset(escaped_name(serial)), number(runs)});
}

std::string period_text(std::int64_t first_ms, std::int64_t last_ms) {
    return format(_("Runs from %1$s to %2$s (local time)"),
                  {local_minute_text(first_ms), local_minute_text(last_ms)});
}

std::string made_text(std::int64_t now_ms) {
    return format(_("Made %1$s (local time)"), {local_minute_text(now_ms)});
}

std::string target_text(double target) {
    // The target is a percentage, not a fraction: 95.0 becomes 950 tenths, and 950 out of 1000 is
    // 95%. Going through percent writes the target in the same style as the yields it is compared
    // with. It must be finite and not negative.
    const auto tenths = static_cast<std::uint64_t>(std::llround(target * 10));
    return format(_("Target first-pass yield: %1$s"), {percent(tenths, 1000)});
}

std::string breakdown_title(Breakdown by) {
    switch (by) {
    case Breakdown::Station:
        return _("By station:");
    case Breakdown::Day:
        return _("By day (local time):");
    case Breakdown::Shift:
        return _("By shift (its start, local time):");
    case Breakdown::Serial:
        return _("By board:");
    case Breakdown::DayShift:
        return _("By day and shift (the day each shift began, local time):");
    }
    return {};
}

std::string section_heading(bool model, std::uint64_t runs, std::uint64_t boards) {
    // A message can follow one plural count, so runs and boards are each put in their own form
    // first and then set into the heading: "1 run" can stand beside "of 1 board" or "2 runs"
    // beside "of 1 board".
    const std::string r = format(P_("%1$s run", "%1$s runs", runs), {number(runs)});
    const std::string b = format(P_("of %1$s board", "of %1$s boards", boards), {number(boards)});
    return format(model ? _("On the board model: %1$s %2$s") : _("On the board: %1$s %2$s"),
                  {r, b});
}

std::string yield_text(bool first_pass, std::uint64_t passed, std::uint64_t boards) {
    const std::string share = percent(passed, boards);
    // The two yields are separate whole sentences rather than one with a word swapped in, which
    // leaves a translation free to inflect either. The plural follows the boards, the total, and
    // not those that passed.
    if (first_pass)
        return format(P_("first-pass yield: %1$s of %2$s board (%3$s)",
                         "first-pass yield: %1$s of %2$s boards (%3$s)", boards),
                      {number(passed), number(boards), share});
    return format(P_("final yield: %1$s of %2$s board (%3$s)",
                     "final yield: %1$s of %2$s boards (%3$s)", boards),
                  {number(passed), number(boards), share});
}

std::string unfinished_text(std::uint64_t interrupted, std::uint64_t errors) {
    // Two counts need two plural lookups, joined afterwards. Both halves appear even at zero, so a
    // caller that wants no line for a clean log must test the counts itself.
    return format(P_("%1$s run interrupted", "%1$s runs interrupted", interrupted),
                  {number(interrupted)}) +
           "; " + format(P_("%1$s run in error", "%1$s runs in error", errors), {number(errors)});
}

std::string without_serial_text(std::uint64_t runs) {
    return format(P_("%1$s run without a serial number", "%1$s runs without a serial number", runs),
                  {number(runs)});
}

// The list arrives already joined and is inserted as it stands; the flag chooses nothing but the
// sentence around it.
std::string most_failing_text(bool channels, const std::string& list) {
    return format(channels ? _("Channels that fail most: %1$s") : _("Wires that fail most: %1$s"),
                  {list});
}

std::string retest_text(std::uint64_t retests, std::uint64_t boards) {
    const std::string b = format(P_("%1$s board", "%1$s boards", boards), {number(boards)});
    // No retest means one test, and is worded so instead of as a count of zero. Otherwise the
    // sentence follows the retests, while the boards already have their own form: 2 and 15 give "2
    // retests: 15 boards".
    if (retests == 0) return format(_("tested once: %1$s"), {b});
    return format(P_("%1$s retest: %2$s", "%1$s retests: %2$s", retests), {number(retests), b});
}

std::string never_passed_title(std::uint64_t boards) {
    return format(P_("%1$s board never passed:", "%1$s boards never passed:", boards),
                  {number(boards)});
}

std::string never_passed_text(const NeverPassed& b) {
    std::string modes;
    // Modes are separated by semicolons because a mode's label already has a colon inside it.
    for (const Mode& m : b.modes) append_joined(modes, "; ", mode_label(m));
    // A board can be listed with no modes; the sentence then says so, rather than ending in a bare
    // colon.
    if (modes.empty()) modes = _("no finding recorded");
    return format(P_("%1$s: %2$s run, the last failed %3$s at %4$s: %5$s",
                     "%1$s: %2$s runs, the last failed %3$s at %4$s: %5$s", b.runs),
                  {b.serial, number(b.runs), local_minute_text(b.last_ms),
                   in_message_charset(escaped_name(b.station)), modes});
}

std::string more_text(std::uint64_t more) {
    // Both English forms are the same, but the count still goes to P_ because other languages may
    // need different forms here.
    return format(P_("... and %1$s more", "... and %1$s more", more), {number(more)});
}

std::string local_minute_text(std::int64_t utc_ms) {
    // Day and minute come from one conversion, so they belong to the same local moment even next
    // to midnight or a clock change.
    const LocalTime l = local_time(utc_ms);
    return day_text(l.day) + " " + minute_text(l.minute);
}

std::string window_text(const SummaryOptions& o) {
    // Both bounds are tested first, because either single test below would also match and drop the
    // other bound. The tests ask whether a bound was given, not whether it is zero, so a bound of
    // 0 ms still counts.
    if (o.since_ms && o.until_ms)
        return format(_("Runs started from %1$s until %2$s"),
                      {local_minute_text(*o.since_ms), local_minute_text(*o.until_ms)});
    if (o.since_ms) return format(_("Runs started from %1$s"), {local_minute_text(*o.since_ms)});
    if (o.until_ms) return format(_("Runs started until %1$s"), {local_minute_text(*o.until_ms)});
    // Without a window there is nothing to say, and the empty string lets the caller tell that
    // case apart.
    return {};
}

std::string not_records_text(std::uint64_t count, const std::string& where) {
    return format(P_("%1$s line is not a record: %2$s", "%1$s lines are not records: %2$s", count),
                  {number(count), where});
}

std::string duplicates_text(std::uint64_t count, const std::string& where) {
    return format(P_("%1$s run was read again (the same run_id) and counted once: %2$s",
                     "%1$s runs were read again (the same run_id) and counted once: %2$s", count),
                  {number(count), where});
}

std::string duplicate_place_text(const std::string& where, const std::string& first_file,
                                 bool conflict) {
    // A copy that differs names the file it was compared with; an identical one names the file
    // where the run was first read.
    if (conflict) return format(_("%1$s (differs from the copy in %2$s)"), {where, first_file});
    return format(_("%1$s (first in %2$s)"), {where, first_file});
}

std::string conflicts_text(std::uint64_t count) {
    // "Of them" refers back to the runs counted by duplicates_text, so this sentence makes sense
    // only after that one.
    return format(P_("%1$s of them says something else of its run than the copy read before: "
                     "a conflict, counted as the copy with the worst result",
                     "%1$s of them say something else of their runs than the copies read before: "
                     "conflicts, each counted as the copy with the worst result",
                     count),
                  {number(count)});
}

std::string page_refused_text(bool a_log) {
    return a_log ? _("it is one of the logs given")
                 : _("it exists and is not a summary page (was its name left out?)");
}

std::string repairs_text(std::uint64_t records, std::uint64_t bytes) {
    // The plural follows the records; the bytes are a total over all of them, which is why the
    // plural form adds "in all".
    return format(P_("%1$s record was appended after its writer cut a torn line off the end "
                     "of the log (%2$s bytes)",
                     "%1$s records were appended after their writer cut a torn line off the "
                     "end of the log (%2$s bytes in all)",
                     records),
                  {number(records), number(bytes)});
}

std::string summary_undelivered_text(const std::string& what, const char* error) {
    // An empty name stands for standard output, which has no page to speak of, so the general
    // wording is used.
    if (what.empty()) return undelivered_text(error);
    return format(_("%1$s: %2$s; the page was not written"), {what, error});
}

}  // namespace sccio::summary
