// SPDX-License-Identifier: MIT
#include "record.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "wording.h"

namespace sccio::diagnose {

const char* run_result(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    if (info.error != RunError::None) return "error";
    if (info.interrupted) return "incomplete";
    const bool sound = d.findings.empty() && !e.any_read_differed();
    return sound ? "pass" : "fail";
}

std::string utf8_escaped(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t length = 0;
        unsigned lowest = 0;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2, lowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, lowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, lowest = 0x10000;
        bool valid = length != 0 && i + length <= n;
        unsigned code = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3Fu);
        }
        valid = valid && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

std::string utc_text(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

std::string random_uuid() {
    unsigned char b[16] = {};
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    using json = nlohmann::ordered_json;
    const EnglishWords english;
    json record;
    record["schema"] = RECORD_SCHEMA;
    record["run_id"] = info.run_id;
    record["program"] = utf8_escaped(info.program);
    record["version"] = info.version;
    record["board"] = info.board;
    if (!info.simulation.empty() || info.board == "model")
        record["simulation"] = utf8_escaped(info.simulation);
    record["host"] = utf8_escaped(info.host);
    record["station"] = utf8_escaped(info.station);
    if (!info.serial.empty()) record["serial"] = utf8_escaped(info.serial);
    record["start"] = info.start;
    record["end"] = info.end;
    record["duration_ms"] = info.duration_ms;
    record["passes"] = {{"requested", info.passes_requested}, {"completed", e.passes}};
    record["quick"] = info.quick;
    record["interrupted"] = info.interrupted;
    if (info.interrupted && info.signal > 0) {
        const char* abbrev = sigabbrev_np(info.signal);
        record["signal"] = std::string("SIG") + (abbrev != nullptr ? abbrev : "?");
    }
    if (info.error != RunError::None) {
        const char* name = strerrorname_np(info.error_number);
        record["error"] = {
            {"cause", info.error == RunError::PortsRefused ? "ports_refused" : "log_unusable"},
            {"errno", name != nullptr ? name : std::to_string(info.error_number)}};
    }
    if (info.log_cut_bytes != 0) record["log_repair"] = {{"cut_bytes", info.log_cut_bytes}};
    json checks = json::array();
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        json check = {{"name", std::string(order[i].name)},
                      {"id", std::string(order[i].id)},
                      {"ran", e.check_ran[i]},
                      {"count", e.check_counts[i]},
                      {"read_backs", e.check_read_backs[i]}};
        check["verdict"] =
            !e.check_ran[i] ? std::string("not run") : std::string(verdict_word(e.check_counts[i]));
        checks.push_back(check);
    }
    record["checks"] = checks;
    json findings = json::array();
    for (const Finding& f : d.findings) {
        json item = {{"component", component_name(f.component)},
                     {"kind", kind_name(f.kind)},
                     {"text", sentence(f)}};
        if (!f.channels.empty()) item["channels"] = f.channels;
        if (!f.bits.empty()) item[f.component == Component::Binio ? "wires" : "bits"] = f.bits;
        if (f.level >= 0) item["level"] = f.level;
        if (f.value >= 0) item["value"] = f.value;
        if (!f.lines.empty()) item["address_lines"] = f.lines;
        if (f.kind == Kind::Intermittent) {
            item["bad"] = f.bad;
            item["total"] = f.total;
            item["flipped_bits"] = bits_of(f.flipped);
            if (f.seen == Seen::Comparison) item["seen"] = "comparison";
        }
        if (f.kind == Kind::NotLocalised) {
            json where = json::array();
            for (const unsigned entry : f.checks)
                where.push_back(std::string(order.at(entry).name));
            item["checks"] = where;
            if (f.in_probes) item["in_probes"] = true;
            if (f.total != 0) {
                item["bad"] = f.bad;
                item["total"] = f.total;
            }
            item["reason"] = f.unexplained ? "unexplained" : "probes_not_run";
        }
        findings.push_back(item);
    }
    record["findings"] = findings;
    json components = json::array();
    for (const ComponentState& c : d.components) {
        json item = {{"component", component_name(c.component)}, {"text", state_text(c)}};
        if (c.channel >= 0) item["channel"] = c.channel;
        item["status"] = status_name(c.status);
        components.push_back(item);
    }
    record["components"] = components;
    json wiring = json::array();
    for (const auto& inputs : d.wiring) wiring.push_back(inputs);
    record["wiring"] = wiring;
    record["port_accesses"] = {{"probes", e.probe_accesses}};
    record["faults"] = fault_count(d);
    record["result"] = run_result(info, e, d);
    return record;
}

}  // namespace sccio::diagnose
