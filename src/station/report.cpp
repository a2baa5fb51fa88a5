// SPDX-License-Identifier: MIT
// The report: the checks, the findings and the result, fitted to the screen.
#include "station/report.h"

#include <algorithm>
#include <cstdint>

#include "station/i18n.h"
#include "station/soak_words.h"
#include "station/wording.h"

namespace sccio::station {

using diagnose::Component;
using diagnose::ComponentState;
using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::fault_count;
using diagnose::Finding;
using diagnose::RunResult;
using diagnose::Status;
namespace {

// Writes the report of a run for a person to read. human_report either hands over to
// verbose_report, which prints everything unwrapped and uncut, or builds a short form: a heading,
// the failed checks, the component lines and the result. The short form is first made as whole
// lines, then wrapped to the screen's columns, and only then cut to its rows, because the cut has
// to count wrapped rows. Both forms share the helpers for checks, components and result, so a
// change of wording there shows in both.
std::string checks_heading(const RunInfo& info, unsigned passes) {
    const std::string n = number(passes);
    if (info.interrupted)
        return format(P_("Self-test checks (%1$s pass completed, interrupted):",
                         "Self-test checks (%1$s passes completed, interrupted):", passes),
                      {n});
    return format(P_("Self-test checks (%1$s pass):", "Self-test checks (%1$s passes):", passes),
                  {n});
}

// In place of the checks' heading and lines, in a quick run.
std::string quick_run_heading() {
    return _("Self-test checks: not part of a quick run (--quick runs the probes only)");
}

// The result as run_result has it: "no fault found" only for a pass, and
// for an interrupted run only when no read so far has differed.
std::string result_line(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    const RunResult result = run_result(info, e, d);
    const std::size_t faults = fault_count(d);
    const std::string n = number(faults);
    if (!info.interrupted) {
        if (result == RunResult::Pass) return _("Result: no fault found");
        return format(P_("Result: %1$s fault found", "Result: %1$s faults found", faults), {n});
    }
    // With until_fail the requested passes are only a ceiling, so they are not mentioned.
    // Otherwise the plural follows the requested number, the one next to the noun: 1 of 10 passes.
    // The sentence is finished by one of the two endings below, which bring their own leading
    // blank.
    const std::string after =
        info.until_fail
            ? format(P_("Result: interrupted after %1$s pass;",
                        "Result: interrupted after %1$s passes;", e.passes),
                     {number(e.passes)})
            : format(P_("Result: interrupted after %1$s of %2$s pass;",
                        "Result: interrupted after %1$s of %2$s passes;", info.passes_requested),
                     {number(e.passes), number(info.passes_requested)});
    if (faults == 0 && !e.any_read_differed()) return after + _(" no fault found so far");
    return after + format(P_(" %1$s fault found so far", " %1$s faults found so far", faults), {n});
}

// For each output, the inputs that follow it, where that is not each its own.
std::string wiring_line(const Diagnosis& d) {
    // straight survives only if each output j is followed by exactly input j; probed turns true as
    // soon as one output has any input. An empty result, for straight wiring or for nothing found
    // at all, tells component_lines to print no line.
    bool straight = true, probed = false;
    for (unsigned j = 0; j < 8; ++j) {
        straight = straight && d.wiring[j] == std::vector<unsigned>{j};
        probed = probed || !d.wiring[j].empty();
    }
    if (straight || !probed) return {};
    // "0>0 1>6 2>2+3 3>- ...": each output, then the inputs that follow it,
    // or "-" for none; it fits in 80 columns.
    std::string map;
    for (unsigned j = 0; j < 8; ++j) {
        // Each entry starts with a blank, which is why the message has none between its colon and
        // the map.
        map += " " + std::to_string(j) + ">";
        if (d.wiring[j].empty()) map += "-";
        for (std::size_t i = 0; i < d.wiring[j].size(); ++i) {
            if (i != 0) map += '+';
            map += std::to_string(d.wiring[j][i]);
        }
    }
    return "  " + format(_("Wiring found (output>inputs):%1$s"), {map});
}

// A finding's sentence, with where to look when a map says so.
std::string finding_line(const RunInfo& info, const Finding& f) {
    return "  " + (info.mapped ? located(sentence(f), places_of(info.map, f)) : sentence(f));
}

// The index i picks the name from the run order and the figures from the evidence arrays, so it
// must mean the same check in all of them.
std::string check_line(const Evidence& e, std::size_t i) {
    const std::string name(run_order()[i].name);
    if (!e.check_ran[i]) return "  " + format(_("%1$s: not run (interrupted)"), {name});
    // The verdict is the self-test's own word.
    const std::string_view verdict = verdict_word(e.check_counts[i]);
    // The plural follows the read-backs made, not those that differed: 1 of 256 takes the plural
    // form.
    return "  " + format(P_("%1$s: %2$s, %3$s of %4$s read-back differed",
                            "%1$s: %2$s, %3$s of %4$s read-backs differed", e.check_read_backs[i]),
                         {name, verdict, number(e.check_counts[i]), number(e.check_read_backs[i])});
}

// The table's order is the order of the groups in the report. N_ only marks a title for
// translation; the lookup happens through _ when the heading is printed, since the locale is not
// yet set when this constant is initialised.
const struct {
    Component component;
    const char* title;
} GROUPS[] = {{Component::Board, N_("Board")},
              {Component::Scc, N_("SCC channels")},
              {Component::Addressing, N_("Channel addressing")},
              {Component::Binio, N_("Binary loopback")}};

// The components, group by group: every one of them (verbose), or the
// findings and, for the channels, one line for those of a state.
std::vector<std::string> component_lines(const RunInfo& info, const Diagnosis& d, bool verbose) {
    std::vector<std::string> out;
    for (const auto& group : GROUPS) {
        std::vector<std::string> lines;
        // Indexed by the numeric value of Status, so those values must stay within 0 to 2; a new
        // status needs a larger array and a place in the loop that prints them.
        std::array<std::vector<unsigned>, 3> by_status;  // channels without a line of their own
        for (const ComponentState& c : d.components) {
            if (c.component != group.component) continue;
            // A component's findings in its place; each channel's under the
            // first channel it names.
            std::vector<std::string> found;
            // A finding that names channels 2 and 3 is printed under channel 2 alone. Channel 3,
            // if it has no finding of its own, then falls to the state lines below. A component
            // without a channel takes each finding of its kind.
            for (const Finding& f : d.findings)
                if (f.component == c.component &&
                    (!c.channel || (!f.channels.empty() && f.channels[0] == *c.channel)))
                    found.push_back(finding_line(info, f));
            const bool faulty = c.status == Status::Faulty;
            // A state is stated only where no finding already says it. In the short form a
            // channel's state is just noted, to be merged into one line per status.
            if (found.empty() || !faulty) {
                if (!verbose && c.channel)
                    by_status[static_cast<std::size_t>(c.status)].push_back(*c.channel);
                else
                    lines.push_back("  " + state_text(c));
            }
            if (faulty) lines.insert(lines.end(), found.begin(), found.end());
        }
        // Sets the order of the merged lines: faulty first, working last. A status that no channel
        // has gives no line.
        for (const Status status : {Status::Faulty, Status::NotProbed, Status::Working})
            if (const auto& channels = by_status[static_cast<std::size_t>(status)];
                !channels.empty())
                lines.push_back("  " + channels_state_text(channels, status));
        // Board findings are read straight from the diagnosis and need no entry in d.components.
        // Such an entry, if faulty, would also have its findings listed by the loop above.
        if (group.component == Component::Board)
            for (const Finding& f : d.findings)
                if (f.component == Component::Board) lines.push_back(finding_line(info, f));
        if (group.component == Component::Binio)
            if (std::string wiring = wiring_line(d); !wiring.empty()) lines.push_back(wiring);
        // A group with nothing to say loses its heading too.
        if (lines.empty()) continue;
        out.push_back(format(_("%1$s:"), {_(group.title)}));
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

std::string until_fail_line(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    // A read that differed counts as a fault here even if the diagnosis made no finding of it.
    const bool fault = !d.findings.empty() || e.any_read_differed();
    return until_fail_text(fault, e.passes, static_cast<double>(info.duration_ms) / 1000.0);
}

// Takes no ReportShape: nothing here is wrapped or cut, whatever the size of the screen.
std::string verbose_report(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    std::string out;
    if (info.quick)
        out += quick_run_heading() + "\n";
    else
        out += checks_heading(info, e.passes) + "\n";
    // The quick test sits in the loop condition, so a quick run prints its heading and no check
    // lines.
    for (std::size_t i = 0; i < RUN_ORDER_SIZE && !info.quick; ++i) out += check_line(e, i) + "\n";
    for (const std::string& line : component_lines(info, d, true)) out += line + "\n";
    if (info.until_fail && !info.interrupted) out += until_fail_line(info, e, d) + "\n";
    if (info.soak.on)
        for (const std::string& line : soak_report_lines(info.soak, e.passes)) out += line + "\n";
    out += result_line(info, e, d) + "\n";
    return out;
}

// rows is a number of screen rows after wrapping, which can be more than the number of report
// lines left out.
std::string more_lines(std::size_t rows) {
    return "  " + format(P_("(%1$s more line: --verbose or --json shows all)",
                            "(%1$s more lines: --verbose or --json shows all)", rows),
                         {number(rows)});
}

}  // namespace

// Greedy word wrap. Leading blanks are kept on the first line, later lines start with indent
// blanks, and runs of blanks between words shrink to one. With 7 columns and indent 4, "  aa bb
// cc" gives "  aa bb" (exactly 7) and "    cc". A word wider than the screen is never split; it
// overflows on a line of its own.
std::vector<std::string> wrapped(const std::string& text, unsigned columns, unsigned indent) {
    std::vector<std::string> out;
    std::string line;
    std::size_t lead = text.find_first_not_of(' ');
    // Text that is empty or all blanks has no word to place and comes back unchanged as one line.
    if (lead == std::string::npos) return {text};
    line = text.substr(0, lead);
    const std::string continuation(indent, ' ');
    bool fresh = true;  // nothing but the indent on the line yet
    for (std::size_t at = lead; at < text.size();) {
        const std::size_t blank = text.find(' ', at);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        const std::string word = text.substr(at, end - at);
        at = text.find_first_not_of(' ', end);
        // Trailing blanks leave no further word; moving to the end of the text stops the loop.
        if (at == std::string::npos) at = text.size();
        if (word.empty()) continue;
        const std::string joined = fresh ? line + word : line + " " + word;
        // Measured with display_width, not size(), because a translated character may take several
        // bytes. The first word is never moved down, as that would leave a line of indent only.
        if (!fresh && display_width(joined) > columns) {
            out.push_back(line);
            line = continuation + word;
        } else {
            line = joined;
        }
        fresh = false;
    }
    out.push_back(line);
    return out;
}

std::string human_report(const RunInfo& info, const Evidence& e, const Diagnosis& d,
                         const ReportShape& shape) {
    // Leaves before any wrapping or cutting, so shape.columns and shape.rows have no effect on a
    // verbose report.
    if (shape.verbose) return verbose_report(info, e, d);
    const auto& order = run_order();
    // The self-test: one line, and the failed checks under it.
    std::string head;
    std::vector<std::string> checks;
    if (info.quick) {
        head = quick_run_heading();
    } else {
        std::size_t failed = 0, not_run = 0;
        // Each check is counted once at most: one that did not run is never counted as failed,
        // whatever its count holds.
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
            if (!e.check_ran[i])
                ++not_run;
            else if (e.check_counts[i] != 0)
                ++failed;
        }
        head = checks_heading(info, e.passes) + " ";
        const std::string all = number(order.size());
        // "All" needs every check to have run as well as passed. If 2 of 12 checks were not run
        // and none failed, the heading gives 0 of 12 failed and the line about checks not run
        // explains the rest.
        if (failed == 0 && not_run == 0)
            head += format(_("all %1$s %2$s"), {all, VERDICT_OK});
        else
            head += format(_("%1$s of %2$s %3$s"), {number(failed), all, VERDICT_FAILED});
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i)
            if (e.check_ran[i] && e.check_counts[i] != 0) checks.push_back(check_line(e, i));
        // Comes after the failed checks and is therefore the first of these lines to go when the
        // report is cut.
        if (not_run != 0)
            checks.push_back("  " + format(P_("%1$s check not run (interrupted)",
                                              "%1$s checks not run (interrupted)", not_run),
                                           {number(not_run)}));
    }
    std::vector<std::string> body = component_lines(info, d, false);
    // The until-fail and soak lines join the end of the body, so a cut from the last line takes
    // them before the components' findings.
    if (info.until_fail && !info.interrupted) body.push_back(until_fail_line(info, e, d));
    if (info.soak.on)
        for (const std::string& line : soak_report_lines(info.soak, e.passes)) body.push_back(line);
    const std::string result = result_line(info, e, d);

    // Each line as the screen shows it, wrapped (columns 0: not wrapped).
    const unsigned columns = shape.columns == 0 ? 0 : std::max(shape.columns, 20u);
    // Here columns is either 0 or at least 20, so the indent of 4 always leaves room for words.
    // Continuation lines stand two blanks deeper than the usual start of a report line.
    const auto wrap = [&](const std::string& line) {
        return columns == 0 ? std::vector<std::string>{line} : wrapped(line, columns, 4);
    };
    // Keeps the rows of each report line together, so that the cut drops whole lines and never
    // leaves half of a wrapped sentence.
    const auto rows_of = [&](const std::vector<std::string>& lines) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : lines) out.push_back(wrap(line));
        return out;
    };
    // Counts the screen rows of the lines from first up to, but not including, last.
    const auto count = [](const std::vector<std::vector<std::string>>& lines, std::size_t first,
                          std::size_t last) {
        std::size_t n = 0;
        for (std::size_t i = first; i < last; ++i) n += lines[i].size();
        return n;
    };
    const auto head_rows = wrap(head);
    const auto check_rows = rows_of(checks);
    const auto body_rows = rows_of(body);
    const auto result_rows = wrap(result);
    // rows 0: as many as there are.
    const std::size_t budget = shape.rows == 0 ? SIZE_MAX : std::max(shape.rows, 5u);
    const std::size_t h = head_rows.size(), r = result_rows.size();
    const std::size_t c = count(check_rows, 0, check_rows.size());
    const std::size_t b = count(body_rows, 0, body_rows.size());

    // What does not fit is left out: the failed checks first, from the
    // last, then the findings, from the last; a line says how many rows.
    std::size_t keep_checks = check_rows.size(), keep_body = body_rows.size();
    // Height of the report with the first k check lines and the first m body lines kept; each
    // shortened part costs one row more for its notice. With one row each for heading and result,
    // 3 checks, 4 body rows and a budget of 7, the full 9 rows are too many. Dropping one check
    // still makes 9, since the notice takes its row, two make 8 and three make 7, so the body
    // stays whole.
    const auto rows = [&](std::size_t k, std::size_t m) {
        return h + count(check_rows, 0, k) + (k < check_rows.size() ? 1 : 0) +
               count(body_rows, 0, m) + (m < body_rows.size() ? 1 : 0) + r;
    };
    while (keep_checks > 0 && rows(keep_checks, keep_body) > budget) --keep_checks;
    while (keep_body > 0 && rows(keep_checks, keep_body) > budget) --keep_body;
    // The heading and the result are not subject to the cut: once no check or body line is left to
    // drop, they are printed even if they exceed the budget.
    std::string out;
    const auto put = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) out += line + "\n";
    };
    put(head_rows);
    for (std::size_t i = 0; i < keep_checks; ++i) put(check_rows[i]);
    // The notice gives the hidden rows, all minus kept: for lines of 1, 2 and 1 rows with only the
    // first kept, 4 - 1 = 3.
    if (keep_checks < check_rows.size())
        out += more_lines(c - count(check_rows, 0, keep_checks)) + "\n";
    for (std::size_t i = 0; i < keep_body; ++i) put(body_rows[i]);
    if (keep_body < body_rows.size()) out += more_lines(b - count(body_rows, 0, keep_body)) + "\n";
    put(result_rows);
    return out;
}

}  // namespace sccio::station
