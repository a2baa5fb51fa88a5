// SPDX-License-Identifier: MIT
#include "record.h"

#include "words.h"

namespace sccio::diagnose {
namespace {

// Turns a run's evidence and diagnosis into a text report or a JSON record. Both walk run_order(),
// whose entry i belongs with check_ran[i], check_counts[i] and check_steps[i], and then the
// findings and component states of the diagnosis. Findings outrank an interruption: an interrupted
// run with a finding is a "fail", and "incomplete" means that none had turned up when it stopped.
const char* result_of(const RunInfo& info, const Diagnosis& d) {
    if (fault_count(d) > 0) return "fail";
    return info.interrupted ? "incomplete" : "pass";
}

}  // namespace

std::size_t fault_count(const Diagnosis& diagnosis) {
    return diagnosis.findings.size();
}

std::string human_report(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    std::string out;
    const unsigned passes = e.passes;
    out += "Self-test checks (" + std::to_string(passes) + " pass" + (passes == 1 ? "" : "es") +
           (info.interrupted ? " completed, interrupted" : "") + "):\n";
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        out += "  " + std::string(check_name(order[i])) + ": ";
        // Tested before the count, so that a check that did not run is not shown as OK on a count
        // of zero.
        if (!e.check_ran[i]) {
            out += "not run (interrupted)\n";
            continue;
        }
        out += e.check_counts[i] == 0 ? "OK" : "NEFUNKCNI";
        out += ", " + thousands(e.check_counts[i]) + " of " + thousands(e.check_steps[i]) +
               " read-backs differed\n";
    }
    const struct {
        const char* component;
        const char* title;
    } groups[] = {{"board", "Board"},
                  {"scc", "SCC channels"},
                  {"addressing", "Channel addressing"},
                  {"binio", "Binary loopback"}};
    for (const auto& group : groups) {
        std::string lines;
        for (const ComponentState& c : d.components) {
            if (c.component != group.component) continue;
            // A component's findings in its place; each channel's under the
            // first channel it names.
            std::string found;
            // A state without a channel takes all findings of its component. A finding on channels
            // 2 and 5 is listed under channel 2 alone, so channel 5 gets nothing here and falls
            // back on its own text below.
            for (const Finding& f : d.findings)
                if (f.component == c.component &&
                    (c.channel < 0 ||
                     (!f.channels.empty() && f.channels[0] == static_cast<unsigned>(c.channel))))
                    found += "  " + f.text + "\n";
            // The state "not probed" is known only by these words in the text, here and in
            // json_record. Rewording them in the diagnosis would turn such components into faulty
            // ones in both outputs.
            const bool faulty_here = !c.working && c.text.find("not probed") == std::string::npos;
            lines += found.empty() || !faulty_here ? "  " + c.text + "\n" : "";
            if (faulty_here) lines += found;
        }
        // Both sides would be plain character pointers without the std::string, and the comparison
        // would be of addresses, not of text.
        if (group.component == std::string("board"))
            for (const Finding& f : d.findings)
                if (f.component == "board") lines += "  " + f.text + "\n";
        if (group.component == std::string("binio")) {
            // Straight wiring means that output j reaches input j and no other input; the map is
            // printed just for wiring that departs from this.
            bool straight = true;
            for (unsigned j = 0; j < 8; ++j)
                straight = straight && d.wiring[j] == std::vector<unsigned>{j};
            // When no output has an input recorded, there is no map to show, and eight entries of
            // "none" are left out.
            bool probed = false;
            for (const auto& inputs : d.wiring) probed = probed || !inputs.empty();
            if (!straight && probed) {
                std::string map = "  Wiring found:";
                for (unsigned j = 0; j < 8; ++j) {
                    map += " out" + std::to_string(j) + "->";
                    if (d.wiring[j].empty()) map += "none";
                    // An output that reaches two inputs reads, for example, "out3->in3+in4".
                    for (std::size_t i = 0; i < d.wiring[j].size(); ++i)
                        map += (i ? "+in" : "in") + std::to_string(d.wiring[j][i]);
                }
                lines += map + "\n";
            }
        }
        if (lines.empty()) continue;
        out += std::string(group.title) + ":\n" + lines;
    }
    const std::size_t faults = fault_count(d);
    out += "Result: ";
    // Three passes done out of ten without a finding give "interrupted after 3 of 10 passes; no
    // fault found so far".
    if (info.interrupted)
        out += "interrupted after " + std::to_string(passes) + " of " +
               std::to_string(info.passes_requested) + " passes; ";
    if (faults == 0) {
        out += info.interrupted ? "no fault found so far\n" : "no fault found\n";
    } else {
        out += std::to_string(faults) + (faults == 1 ? " fault found" : " faults found") +
               (info.interrupted ? " so far" : "") + "\n";
    }
    return out;
}

nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    using json = nlohmann::ordered_json;
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the keys in the record.
    json record;
    // add_record_line takes schemas 1 and 2; with another number here the summary would refuse the
    // record.
    record["schema"] = 1;
    record["program"] = info.program;
    record["version"] = info.version;
    record["board"] = info.board;
    // A record of the model has this key even when the string is empty, a record of the board only
    // when there is something in it.
    if (!info.simulation.empty() || info.board == "model") record["simulation"] = info.simulation;
    record["host"] = info.host;
    // The key is left out rather than written empty, because the summary goes by its presence: a
    // run without it is counted, but belongs to no board.
    if (!info.serial.empty()) record["serial"] = info.serial;
    record["start"] = info.start;
    record["end"] = info.end;
    record["passes"] = {{"requested", info.passes_requested}, {"completed", e.passes}};
    record["interrupted"] = info.interrupted;
    json checks = json::array();
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        json check = {{"name", std::string(check_name(order[i]))},
                      {"ran", e.check_ran[i]},
                      {"count", e.check_counts[i]},
                      {"read_backs", e.check_steps[i]}};
        check["verdict"] = !e.check_ran[i]          ? "not run"
                           : e.check_counts[i] == 0 ? "OK"
                                                    : "NEFUNKCNI";
        checks.push_back(check);
    }
    record["checks"] = checks;
    json findings = json::array();
    for (const Finding& f : d.findings) {
        json item = {{"component", f.component}, {"kind", f.kind}, {"text", f.text}};
        if (!f.channels.empty()) item["channels"] = f.channels;
        // The summary reads its tallies from "channels" and "wires", so the bits of a binio
        // finding must keep the second name. A negative level or value below means that there is
        // none.
        if (!f.bits.empty()) item[f.component == "binio" ? "wires" : "bits"] = f.bits;
        if (f.level >= 0) item["level"] = f.level;
        if (f.value >= 0) item["value"] = f.value;
        if (!f.lines.empty()) item["address_lines"] = f.lines;
        if (f.kind == "intermittent") {
            item["bad"] = f.bad;
            item["total"] = f.total;
            item["flipped_bits"] = bits_of(f.flipped);
        }
        findings.push_back(item);
    }
    record["findings"] = findings;
    json components = json::array();
    for (const ComponentState& c : d.components) {
        json item = {{"component", c.component}, {"text", c.text}};
        if (c.channel >= 0) item["channel"] = c.channel;
        item["status"] = c.working                                        ? "working"
                         : c.text.find("not probed") != std::string::npos ? "not probed"
                                                                          : "faulty";
        components.push_back(item);
    }
    record["components"] = components;
    json wiring = json::array();
    for (const auto& inputs : d.wiring) wiring.push_back(inputs);
    record["wiring"] = wiring;
    record["port_accesses"] = {{"probes", e.probe_accesses}};
    record["faults"] = fault_count(d);
    record["result"] = result_of(info, d);
    return record;
}

}  // namespace sccio::diagnose
