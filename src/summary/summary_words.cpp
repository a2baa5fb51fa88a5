// SPDX-License-Identifier: MIT
// The summary's words.
#include "summary/summary_words.h"

#include "station/i18n.h"
#include "station/wording.h"

namespace sccio::diagnose {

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

std::string mode_label(Mode m) {
    // TRANSLATORS: a failure mode: a component and what is wrong with it.
    return format(_("%1$s: %2$s"), {component_label(m.component), kind_label(m.kind)});
}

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
    }
    return {};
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
    }
    return {};
}

std::string section_heading(bool model, std::uint64_t runs, std::uint64_t boards) {
    const std::string r = format(P_("%1$s run", "%1$s runs", runs), {number(runs)});
    const std::string b = format(P_("of %1$s board", "of %1$s boards", boards), {number(boards)});
    return format(model ? _("On the board model: %1$s %2$s") : _("On the board: %1$s %2$s"),
                  {r, b});
}

std::string yield_text(bool first_pass, std::uint64_t passed, std::uint64_t boards) {
    const std::string share = percent(passed, boards);
    if (first_pass)
        return format(P_("first-pass yield: %1$s of %2$s board (%3$s)",
                         "first-pass yield: %1$s of %2$s boards (%3$s)", boards),
                      {number(passed), number(boards), share});
    return format(P_("final yield: %1$s of %2$s board (%3$s)",
                     "final yield: %1$s of %2$s boards (%3$s)", boards),
                  {number(passed), number(boards), share});
}

std::string unfinished_text(std::uint64_t interrupted, std::uint64_t errors) {
    return format(P_("%1$s run interrupted", "%1$s runs interrupted", interrupted),
                  {number(interrupted)}) +
           "; " + format(P_("%1$s run in error", "%1$s runs in error", errors), {number(errors)});
}

std::string without_serial_text(std::uint64_t runs) {
    return format(P_("%1$s run without a serial number", "%1$s runs without a serial number", runs),
                  {number(runs)});
}

std::string most_failing_text(bool channels, const std::string& list) {
    return format(channels ? _("Channels that fail most: %1$s") : _("Wires that fail most: %1$s"),
                  {list});
}

std::string retest_text(std::uint64_t retests, std::uint64_t boards) {
    const std::string b = format(P_("%1$s board", "%1$s boards", boards), {number(boards)});
    if (retests == 0) return format(_("tested once: %1$s"), {b});
    return format(P_("%1$s retest: %2$s", "%1$s retests: %2$s", retests), {number(retests), b});
}

std::string never_passed_title(std::uint64_t boards) {
    return format(P_("%1$s board never passed:", "%1$s boards never passed:", boards),
                  {number(boards)});
}

std::string never_passed_text(const NeverPassed& b) {
    std::string modes;
    for (const Mode& m : b.modes) modes += (modes.empty() ? "" : "; ") + mode_label(m);
    if (modes.empty()) modes = _("no finding recorded");
    return format(P_("%1$s: %2$s run, the last failed %3$s at %4$s: %5$s",
                     "%1$s: %2$s runs, the last failed %3$s at %4$s: %5$s", b.runs),
                  {b.serial, number(b.runs), local_minute_text(b.last_ms),
                   in_message_charset(escaped_name(b.station)), modes});
}

std::string more_text(std::uint64_t more) {
    return format(P_("... and %1$s more", "... and %1$s more", more), {number(more)});
}

std::string local_minute_text(std::int64_t utc_ms) {
    const LocalTime l = local_time(utc_ms);
    return day_text(l.day) + " " + minute_text(l.minute);
}

std::string window_text(const SummaryOptions& o) {
    if (o.since_ms && o.until_ms)
        return format(_("Runs started from %1$s until %2$s"),
                      {local_minute_text(*o.since_ms), local_minute_text(*o.until_ms)});
    if (o.since_ms) return format(_("Runs started from %1$s"), {local_minute_text(*o.since_ms)});
    if (o.until_ms) return format(_("Runs started until %1$s"), {local_minute_text(*o.until_ms)});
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

std::string duplicate_place_text(const std::string& where, const std::string& first_file) {
    return format(_("%1$s (first in %2$s)"), {where, first_file});
}

std::string repairs_text(std::uint64_t records, std::uint64_t bytes) {
    return format(P_("%1$s record was appended after its writer cut a torn line off the end "
                     "of the log (%2$s bytes)",
                     "%1$s records were appended after their writer cut a torn line off the "
                     "end of the log (%2$s bytes in all)",
                     records),
                  {number(records), number(bytes)});
}

std::string summary_undelivered_text(const std::string& what, const char* error) {
    if (what.empty()) return undelivered_text(error);
    return format(_("%1$s: %2$s; the page was not written"), {what, error});
}

}  // namespace sccio::diagnose
