// SPDX-License-Identifier: MIT
// The JSON record of a run, in the record's own names.
#include "station/record.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "common/bits.h"
#include "station/wording.h"

namespace sccio::station {

using diagnose::bits_from_name;
using diagnose::board_name;
using diagnose::component_name;
using diagnose::ComponentState;
using diagnose::Diagnosis;
using diagnose::error_name;
using diagnose::Evidence;
using diagnose::fault_count;
using diagnose::Finding;
using diagnose::Kind;
using diagnose::kind_name;
using diagnose::name_in;
using diagnose::RECORD_CHECKS;
using diagnose::RECORD_SCHEMA;
using diagnose::recorded_signal;
using diagnose::result_name;
using diagnose::RunError;
using diagnose::Seen;
using diagnose::SIGNAL_NAMES;
using diagnose::status_name;
using diagnose::VERDICT_NOT_RUN;
namespace {

// Turns one run into its JSON record: json_record copies the run's settings, evidence and
// diagnosis into one JSON object, and record_text, the way in from outside, serialises it. The
// object type keeps keys in the order they are first assigned, so the order of statements here is
// the order of keys in the text. Many keys are written only when they apply, so a missing key
// carries meaning. The wording and the result come from the same functions as the printed report,
// so the two agree.
nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    using json = nlohmann::ordered_json;
    // Has to live until the function returns: sentence() and state_text() below are called while
    // it is in force, which keeps the record in English under every locale.
    const EnglishWords english;
    json record;
    record["schema"] = RECORD_SCHEMA;
    record["run_id"] = info.run_id;
    record["program"] = info.program;
    record["version"] = info.version;
    record["board"] = board_name(info.simulated);
    // A simulated board gets this key even when the text is empty; otherwise only a text that is
    // set brings it in.
    if (!info.simulation.empty() || info.simulated) record["simulation"] = info.simulation;
    record["host"] = info.host;
    record["station"] = info.station;
    if (!info.serial.empty()) record["serial"] = info.serial;
    if (info.repaired) record["repaired"] = true;
    record["start"] = info.start;
    record["end"] = info.end;
    record["duration_ms"] = info.duration_ms;
    // A braced list becomes a JSON object only because each element is a pair that starts with a
    // string. A run asked for 10 passes and stopped after 4 gives requested 10, completed 4.
    record["passes"] = {{"requested", info.passes_requested}, {"completed", e.passes}};
    record["quick"] = info.quick;
    if (info.until_fail) record["until_fail"] = true;
    if (info.soak.on) {
        // Set to an array explicitly: a default json value is null, and a soak without errors
        // would then be recorded as null instead of [].
        json errors = json::array();
        for (const SoakError& s : info.soak.errors)
            errors.push_back({{"pass", s.pass},
                              {"ms", s.ms},
                              {"where", soak_place_id(s)},
                              {"bad", s.bad},
                              {"bits", bits_of(s.bits)},
                              {"others", s.others}});
        json bits = json::object();
        // The channel number is part of the key, so index 2 of scc_bits is found under "scc2".
        for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n)
            bits["scc" + std::to_string(n)] = info.soak.scc_bits[n];
        bits["binio"] = info.soak.binio_bits;
        record["soak"] = {{"bad_passes", info.soak.bad_passes},
                          {"bad_reads", info.soak.bad_reads},
                          {"errors", errors},
                          {"errors_left_out", info.soak.left_out},
                          {"bit_counts", bits}};
    }
    if (info.mapped) {
        json map = {{"file", info.map.file}};
        if (!info.map.board.empty()) map["board"] = info.map.board;
        record["board_map"] = map;
    }
    record["interrupted"] = info.interrupted;
    // An interrupted run with no signal number keeps "interrupted" true and has no "signal" key.
    if (info.interrupted && info.signal > 0)
        record["signal"] = std::string(name_in(SIGNAL_NAMES, recorded_signal(info.signal)));
    if (info.error != RunError::None) {
        // strerrorname_np returns null for a number it does not know, and the number itself is
        // then written as text: EIO has a name, while 9999 would appear as "9999".
        const char* name = strerrorname_np(info.error_number);
        record["error"] = {{"cause", error_name(info.error)},
                           {"errno", name != nullptr ? name : std::to_string(info.error_number)}};
    }
    // The first assignment creates the log_repair object, so it is absent when both byte counts
    // are 0 and holds just the counts that are not.
    if (info.log_cut_bytes != 0) record["log_repair"]["cut_bytes"] = info.log_cut_bytes;
    if (info.log_kept_bytes != 0) record["log_repair"]["kept_bytes"] = info.log_kept_bytes;
    json checks = json::array();
    const auto& order = run_order();
    // One index serves the run order and the three evidence arrays, so all four must stay in the
    // same order.
    for (std::size_t i = 0; i < RECORD_CHECKS; ++i) {
        json check = {{"name", std::string(order[i].name)},
                      {"id", std::string(order[i].id)},
                      {"ran", e.check_ran[i]},
                      {"count", e.check_counts[i]},
                      {"read_backs", e.check_read_backs[i]}};
        // A check that did not run is still listed, and its verdict is chosen before its count is
        // looked at, so that a count of 0 is not taken for a pass.
        check["verdict"] =
            std::string(!e.check_ran[i] ? VERDICT_NOT_RUN : verdict_word(e.check_counts[i]));
        checks.push_back(check);
    }
    record["checks"] = checks;
    json findings = json::array();
    for (const Finding& f : d.findings) {
        json item = {{"component", component_name(f.component)},
                     {"kind", kind_name(f.kind)},
                     {"text", sentence(f)}};
        if (!f.channels.empty()) item["channels"] = f.channels;
        if (!f.bits.empty()) item["bits"] = f.bits;
        if (!f.wires.empty()) item["wires"] = f.wires;
        // These two test whether a value is present, not what it is: a level or value of 0 is
        // still recorded.
        if (f.level) item["level"] = *f.level;
        if (f.value) item["value"] = *f.value;
        if (!f.lines.empty()) item["address_lines"] = f.lines;
        if (f.kind == Kind::Intermittent) {
            item["bad"] = f.bad;
            item["total"] = f.total;
            item["flipped_bits"] = bits_of(f.flipped.value_or(0));
            item["bit_counts"] = f.bit_counts;
            item["bits_from"] = bits_from_name(f.bits_from);
            if (f.seen == Seen::Comparison) item["seen"] = "comparison";
        }
        if (f.kind == Kind::NotLocalised) {
            json where = json::array();
            // The entries are indexes into the run order; at() throws on one out of range instead
            // of reading past the end.
            for (const unsigned entry : f.checks)
                where.push_back(std::string(order.at(entry).name));
            item["checks"] = where;
            if (f.in_probes) item["in_probes"] = true;
            // Without any reads counted, "bad" and "total" are left out rather than written as 0
            // of 0.
            if (f.total != 0) {
                item["bad"] = f.bad;
                item["total"] = f.total;
            }
            item["reason"] = f.unexplained ? "unexplained" : "probes_not_run";
        }
        if (info.mapped) {
            json where = json::array();
            for (const Place& place : places_of(info.map, f)) {
                json at = {{"part", place.part},
                           {"role", std::string(name_in(PLACE_ROLE_NAMES, place.role))}};
                // Pin and signal go together: a place without a pin has neither key.
                if (!place.pin.empty()) {
                    at["pin"] = place.pin;
                    at["signal"] = place.signal;
                }
                where.push_back(at);
            }
            if (!where.empty()) item["where"] = where;
        }
        findings.push_back(item);
    }
    record["findings"] = findings;
    json components = json::array();
    for (const ComponentState& c : d.components) {
        json item = {{"component", component_name(c.component)}, {"text", state_text(c)}};
        if (c.channel) item["channel"] = *c.channel;
        item["status"] = status_name(c.status);
        components.push_back(item);
    }
    record["components"] = components;
    json wiring = json::array();
    // The position in the outer array is the output and the inner list holds the inputs that
    // follow it, so straight wiring reads [[0],[1],[2]] and so on. An output that no input follows
    // must keep its empty list, or the later ones would shift.
    for (const auto& inputs : d.wiring) wiring.push_back(inputs);
    record["wiring"] = wiring;
    record["port_accesses"] = {{"probes", e.probe_accesses}};
    record["faults"] = fault_count(d);
    record["result"] = result_name(run_result(info, e, d));
    return record;
}

}  // namespace

std::string record_text(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                        int indent) {
    // The false keeps text beyond ASCII as UTF-8 instead of escapes. Under the default error
    // handler dump would throw at a byte that is not valid UTF-8, and there would be no record at
    // all. Line breaks inside strings are escaped, so indent -1 does give a single line.
    return json_record(info, evidence, diagnosis)
        .dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sccio::station
