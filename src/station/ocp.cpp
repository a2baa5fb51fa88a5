// SPDX-License-Identifier: MIT
// The OCP stream's artifacts, each written as the run makes it.
#include "station/ocp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/bits.h"
#include "common/hex.h"
#include "common/joined.h"
#include "common/write_all.h"
#include "station/log_file.h"
#include "station/wording.h"

namespace sccio::station {

using diagnose::board_name;
using diagnose::Component;
using diagnose::component_name;
using diagnose::ComponentState;
using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::Finding;
using diagnose::kind_name;
using diagnose::RECORD_SCHEMA;
using diagnose::RunError;
using diagnose::RunResult;
using diagnose::Status;
namespace {

using json = nlohmann::ordered_json;

// The hardwareInfoId of a channel: "scc2"; of the board, its addressing
// or the loopback: the record's name of the component.
std::string hardware_id(unsigned channel) {
    return "scc" + std::to_string(channel);
}

// A finding on several channels is put under the first of them alone; part_of then names them all.
// An Scc finding without a channel falls back to the component's name.
std::string hardware_id(const Finding& f) {
    if (f.component == Component::Scc && !f.channels.empty()) return hardware_id(f.channels[0]);
    return std::string(component_name(f.component));
}

// The part of the component a finding is about: the bits, the wires, the
// address lines, or the channels that share.
std::string part_of(const Finding& f) {
    std::string part;
    // The word is repeated before each number, and a space goes in only once part holds something.
    const auto list = [&](const char* word, const std::vector<unsigned>& items) {
        for (unsigned i : items) {
            if (!part.empty()) part += ' ';
            part += std::string(word) + std::to_string(i);
        }
    };
    // The order of the tests matters: address lines win over channels, and bits are listed only
    // when neither wires, lines nor several channels apply.
    if (f.component == Component::Binio)
        list("wire ", f.wires);
    else if (f.component == Component::Addressing && !f.lines.empty())
        list("A", f.lines);
    else if (f.component == Component::Addressing || f.channels.size() > 1)
        list("SCC", f.channels);
    else
        list("bit ", f.bits);
    // An empty list still needs a name: an Scc finding with no bits is about register 13, and any
    // other is about the whole component.
    return part.empty() ? std::string(f.component == Component::Scc ? "register 13" : "all") : part;
}

}  // namespace

// Every artifact of the stream leaves through here, so numbering, time and the handling of a
// failed write are kept in one place.
void OcpStream::emit(json payload) {
    json artifact;
    // The number is used up even when the line is not delivered. json is the ordered kind, so
    // these two keys come before the payload's in the written line.
    artifact["sequenceNumber"] = sequence_++;
    artifact["timestamp"] = utc_text(std::chrono::system_clock::now());
    for (auto& [k, v] : payload.items()) artifact[k] = v;
    // An indent of -1 keeps the artifact on one line, and newlines inside texts are escaped. Bytes
    // that are not valid UTF-8, as a command line may hold, are replaced; the default handler
    // would throw instead.
    const std::string line =
        artifact.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // After one failed write no other is tried: a line cut short gets nothing appended to it, and
    // write_error_ keeps the errno of the first failure.
    if (delivered_ && !write_all(fd_, line)) {
        delivered_ = false;
        write_error_ = errno;
    }
}

void OcpStream::start(const RunInfo& info) {
    // The schema version goes out before the run's start, so a reader knows the format before it
    // meets anything else.
    emit({{"schemaVersion", {{"major", 2}, {"minor", 0}}}});
    // Every hardwareInfoId a diagnosis may name: the board as a whole, its
    // channels, their addressing and the loopback.
    json hardware = json::array({{{"hardwareInfoId", "board"}, {"name", "the board as a whole"}}});
    // The ids come from the same hardware_id that check and diagnoses use, so a later reference
    // matches an entry declared here.
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n)
        hardware.push_back({{"hardwareInfoId", hardware_id(n)},
                            {"name", channel_name(n)},
                            {"location", "I/O port " + hex(SCC_BASE_PORT + n, 3)}});
    hardware.push_back({{"hardwareInfoId", "addressing"}, {"name", "channel addressing"}});
    hardware.push_back({{"hardwareInfoId", "binio"},
                        {"name", "binary loopback"},
                        {"location", "I/O ports 0x30A and 0x30C"}});
    // Without a serial number the run's id takes its place as the id of the board under test.
    json dut = {{"dutInfoId", info.serial.empty() ? info.run_id : info.serial},
                {"name", "SCC and binary I/O board"},
                {"hardwareInfos", hardware}};
    json about = json::object();
    if (info.simulated) about["simulation"] = info.simulation;
    if (info.mapped) {
        about["board_map"] = info.map.file;
        if (!info.map.board.empty()) about["board_revision"] = info.map.board;
    }
    // The metadata key is left out altogether when the run is neither simulated nor mapped.
    if (!about.empty()) dut["metadata"] = about;
    json parameters = {
        {"repeat", info.passes_requested}, {"quick", info.quick}, {"station", info.station}};
    // until_fail and serial are present only when set; a missing key means false or not given.
    if (info.until_fail) parameters["until_fail"] = true;
    if (!info.serial.empty()) parameters["serial"] = info.serial;
    emit({{"testRunArtifact",
           {{"testRunStart",
             {{"name", "sccio-diagnose"},
              {"version", info.version},
              {"commandLine", info.command_line},
              {"parameters", parameters},
              {"dutInfo", dut},
              {"metadata",
               {{"run_id", info.run_id},
                {"board", board_name(info.simulated)},
                {"record_schema", RECORD_SCHEMA}}}}}}}});
}

// One check makes one whole step: start, measurement and end under the same id. entry must be a
// valid index into run_order(). steps_ is shared with soak_pass and diagnoses, so no two steps get
// the same id.
void OcpStream::check(unsigned pass, std::size_t entry, std::uint64_t count) {
    const RunEntry& e = run_order()[entry];
    const std::string id = std::to_string(steps_++);
    const std::string name(e.name);
    const std::string hardware = e.kind == CheckKind::Binary ? "binio" : hardware_id(e.channel);
    emit({{"testStepArtifact",
           {{"testStepId", id},
            {"testStepStart", {{"name", name + " (pass " + std::to_string(pass) + ")"}}}}}});
    // The validator carries the judgement: a count of 0 meets EQUAL 0 and a count of 3 does not,
    // while the step ends as COMPLETE either way. json::array is spelled out because nlohmann
    // reads bare braces as an object or an array according to their contents.
    json measurement = {{"name", "read-backs that differed"},
                        {"value", count},
                        {"unit", "read-backs"},
                        {"validators", json::array({{{"type", "EQUAL"}, {"value", 0}}})},
                        {"hardwareInfoId", hardware},
                        {"metadata", {{"check", std::string(e.id)}}}};
    // A pair is recorded under its first channel, and the subcomponent names both: for channel 2,
    // that channel's name followed by "-3".
    if (e.kind == CheckKind::Pair)
        measurement["subcomponent"] = {
            {"name", channel_name(e.channel) + "-" + std::to_string(e.channel + 1)}};
    emit({{"testStepArtifact", {{"testStepId", id}, {"measurement", measurement}}}});
    emit({{"testStepArtifact", {{"testStepId", id}, {"testStepEnd", {{"status", "COMPLETE"}}}}}});
}

namespace {
// A measurement's metadata holds only single values: the bits as "0,3".
std::string listed_bits(unsigned mask) {
    // A mask of 0x9 gives "0,3"; a mask with no bit set gives an empty text.
    std::string text;
    for (const unsigned k : bits_of(mask)) append_joined(text, ",", std::to_string(k));
    return text;
}
}  // namespace

// Each call makes a complete step of its own, with the pass number in both its name and its
// metadata.
void OcpStream::soak_pass(const SoakError& s) {
    const std::string id = std::to_string(steps_++);
    emit({{"testStepArtifact",
           {{"testStepId", id},
            {"testStepStart", {{"name", "soak loop (pass " + std::to_string(s.pass) + ")"}}}}}});
    json measurement = {{"name", "bad reads in the pass"},
                        {"value", s.bad},
                        {"unit", "reads"},
                        {"validators", json::array({{{"type", "EQUAL"}, {"value", 0}}})},
                        {"metadata",
                         {{"pass", s.pass},
                          {"ms", s.ms},
                          {"where", soak_place_id(s)},
                          {"bits", listed_bits(s.bits)},
                          {"others", s.others}}}};
    emit({{"testStepArtifact", {{"testStepId", id}, {"measurement", measurement}}}});
    emit({{"testStepArtifact", {{"testStepId", id}, {"testStepEnd", {{"status", "COMPLETE"}}}}}});
}

void OcpStream::error(OcpError error, int error_number) {
    // The stream is in English in every locale, the system's error texts too.
    const EnglishWords english;
    // glibc gives the symbolic name, such as EACCES, which no locale changes, and null for a
    // number it does not know.
    const char* name = strerrorname_np(error_number);
    const std::string errno_name = name != nullptr ? name : "?";
    // The symptom set here serves the three cases below that do not replace it: both lock cases
    // and the failed write.
    std::string symptom = "record-not-kept", message;
    switch (error) {
    case OcpError::PortsRefused:
        symptom = "ports-refused";
        message = "no access to the board's I/O ports: " + errno_name;
        break;
    case OcpError::LogUnusable:
        symptom = "log-unusable";
        // strerror follows the locale, so this has to run while the english object lives.
        message = std::string("--log: ") + std::strerror(error_number);
        break;
    case OcpError::LockWaitEnded:
        message = "--log: ended by a signal while waiting for the log's lock";
        break;
    case OcpError::LockNotFree:
        // The figure is taken from the constant itself, now 30, so the message follows a change of
        // the wait.
        message = "--log: the log's lock was not free within " +
                  std::to_string(LOG_LOCK_WAIT.count()) + " s";
        break;
    case OcpError::LogNotWritten:
        message = "--log: the log could not be written: " + errno_name;
        break;
    }
    // The error belongs to the run and not to a step, so it can be sent when no step was ever
    // started.
    emit({{"testRunArtifact", {{"error", {{"symptom", symptom}, {"message", message}}}}}});
}

void OcpStream::diagnoses(const RunInfo& info, const Diagnosis& d) {
    const EnglishWords english;
    // A run that ended in an error has nothing to diagnose: it gets no step here and uses up no
    // id.
    if (info.error == RunError::None) {
        const std::string id = std::to_string(steps_++);
        emit({{"testStepArtifact",
               {{"testStepId", id}, {"testStepStart", {{"name", "probes and diagnosis"}}}}}});
        for (const Finding& f : d.findings) {
            // Where on the board, when a map says so: "U12 pin 13 (D1)".
            json subcomponent = {{"name", part_of(f)}};
            if (info.mapped)
                if (const std::vector<Place> places = places_of(info.map, f); !places.empty()) {
                    // The location, and with it the connector type, is given only when the map
                    // yields at least one place for the finding.
                    subcomponent["location"] = places_text(places);
                    if (f.component == Component::Binio) subcomponent["type"] = "CONNECTOR";
                }
            emit({{"testStepArtifact",
                   {{"testStepId", id},
                    {"diagnosis",
                     {{"verdict", kind_name(f.kind)},
                      {"type", "FAIL"},
                      {"message", sentence(f)},
                      {"hardwareInfoId", hardware_id(f)},
                      {"subcomponent", subcomponent}}}}}});
        }
        // Only working components are reported as PASS; those in another state get no entry from
        // this loop.
        for (const ComponentState& c : d.components) {
            if (c.status != Status::Working) continue;
            const std::string hardware = c.component == Component::Scc
                                             ? hardware_id(c.channel.value_or(0))
                                             : std::string(component_name(c.component));
            emit({{"testStepArtifact",
                   {{"testStepId", id},
                    {"diagnosis",
                     {{"verdict", "working"},
                      {"type", "PASS"},
                      {"message", state_text(c)},
                      {"hardwareInfoId", hardware}}}}}});
        }
        // An interrupted run keeps the diagnoses already sent, but its step is closed as SKIP.
        emit({{"testStepArtifact",
               {{"testStepId", id},
                {"testStepEnd", {{"status", info.interrupted ? "SKIP" : "COMPLETE"}}}}}});
    }
}

void OcpStream::end(const RunInfo& info, const Evidence& evidence, const Diagnosis& d) {
    // A run that completed passes or fails; one that a signal ended is
    // skipped, one that could not start is an error; neither has a verdict.
    const char* status = "COMPLETE";
    // This stays for Incomplete and Error, which change the status alone. Pass and Fail change
    // only the verdict, so a failed board still ends with the status COMPLETE.
    const char* verdict = "NOT_APPLICABLE";
    switch (run_result(info, evidence, d)) {
    case RunResult::Pass:
        verdict = "PASS";
        break;
    case RunResult::Fail:
        verdict = "FAIL";
        break;
    case RunResult::Incomplete:
        status = "SKIP";
        break;
    case RunResult::Error:
        status = "ERROR";
        break;
    }
    // This closes the run, so it has to come after every check, soak pass, error and diagnosis.
    emit({{"testRunArtifact", {{"testRunEnd", {{"status", status}, {"result", verdict}}}}}});
}

}  // namespace sccio::station
