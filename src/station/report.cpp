// SPDX-License-Identifier: MIT
#include "report.h"

#include "i18n.h"
#include "wording.h"

namespace sccio::diagnose {
namespace {

std::string checks_heading(const RunInfo& info, unsigned passes) {
    const std::string n = number(passes);
    if (info.interrupted)
        return format(P_("Self-test checks (%1$s pass completed, interrupted):",
                         "Self-test checks (%1$s passes completed, interrupted):", passes),
                      {n});
    return format(P_("Self-test checks (%1$s pass):", "Self-test checks (%1$s passes):", passes),
                  {n});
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
    const std::string after =
        format(P_("Result: interrupted after %1$s of %2$s pass;",
                  "Result: interrupted after %1$s of %2$s passes;", info.passes_requested),
               {number(e.passes), number(info.passes_requested)});
    if (faults == 0 && !e.any_read_differed()) return after + _(" no fault found so far");
    return after + format(P_(" %1$s fault found so far", " %1$s faults found so far", faults), {n});
}

// For each output, the inputs that follow it, where that is not each its own.
std::string wiring_line(const Diagnosis& d) {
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
        map += " " + std::to_string(j) + ">";
        if (d.wiring[j].empty()) map += "-";
        for (std::size_t i = 0; i < d.wiring[j].size(); ++i) {
            if (i != 0) map += '+';
            map += std::to_string(d.wiring[j][i]);
        }
    }
    return "  " + format(_("Wiring found (output>inputs):%1$s"), {map}) + "\n";
}

}  // namespace

std::string human_report(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    std::string out;
    const auto& order = run_order();
    if (info.quick)
        out += std::string(_("Self-test checks: not part of a quick run (--quick runs the probes "
                             "only)")) +
               "\n";
    else
        out += checks_heading(info, e.passes) + "\n";
    for (std::size_t i = 0; i < RUN_ORDER_SIZE && !info.quick; ++i) {
        const std::string name(order[i].name);
        if (!e.check_ran[i]) {
            out += "  " + format(_("%1$s: not run (interrupted)"), {name}) + "\n";
            continue;
        }
        // The verdict is the self-test's own word.
        const std::string_view verdict = verdict_word(e.check_counts[i]);
        out += "  " +
               format(P_("%1$s: %2$s, %3$s of %4$s read-back differed",
                         "%1$s: %2$s, %3$s of %4$s read-backs differed", e.check_read_backs[i]),
                      {name, verdict, number(e.check_counts[i]), number(e.check_read_backs[i])}) +
               "\n";
    }
    const struct {
        Component component;
        const char* title;
    } groups[] = {{Component::Board, N_("Board")},
                  {Component::Scc, N_("SCC channels")},
                  {Component::Addressing, N_("Channel addressing")},
                  {Component::Binio, N_("Binary loopback")}};
    for (const auto& group : groups) {
        std::string lines;
        for (const ComponentState& c : d.components) {
            if (c.component != group.component) continue;
            // A component's findings in its place; each channel's under the
            // first channel it names.
            std::string found;
            for (const Finding& f : d.findings)
                if (f.component == c.component &&
                    (!c.channel || (!f.channels.empty() && f.channels[0] == *c.channel)))
                    found += "  " + sentence(f) + "\n";
            const bool faulty = c.status == Status::Faulty;
            lines += found.empty() || !faulty ? "  " + state_text(c) + "\n" : "";
            if (faulty) lines += found;
        }
        if (group.component == Component::Board)
            for (const Finding& f : d.findings)
                if (f.component == Component::Board) lines += "  " + sentence(f) + "\n";
        if (group.component == Component::Binio) lines += wiring_line(d);
        if (lines.empty()) continue;
        out += format(_("%1$s:"), {_(group.title)}) + "\n" + lines;
    }
    out += result_line(info, e, d) + "\n";
    return out;
}

}  // namespace sccio::diagnose
