// SPDX-License-Identifier: MIT
// The record's vocabulary: the names that the JSON record of a run, the
// reader of station logs, the OCP stream and the record's schema give the
// components, the kinds of finding, the results, the states, the errors
// and signals of a run, the boards and the verdicts, and the counts the
// record holds. The same in every language.
//
// Each enum and its names are one list: an enumerator cannot be added
// without its name, nor a name without its enumerator.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks/run_order.h"

// X(enumerator, "name")
#define SCCIO_COMPONENTS(X) \
    X(Board, "board") X(Scc, "scc") X(Addressing, "addressing") X(Binio, "binio")

#define SCCIO_KINDS(X)                                                    \
    X(NoBoard, "no_board")                                                \
    X(NoAnswer, "no_answer")                                              \
    X(Constant, "constant")                                               \
    X(Stuck, "stuck")                                                     \
    X(Inverted, "inverted")                                               \
    X(BitInverted, "bit_inverted")                                        \
    X(Short, "short")                                                     \
    X(WrongBits, "wrong_bits")                                            \
    X(Intermittent, "intermittent")                                       \
    X(Shared, "shared")                                                   \
    X(AddressLine, "address_line")                                        \
    X(Unwired, "unwired")                                                 \
    X(Open, "open")                                                       \
    X(Swapped, "swapped")                                                 \
    X(Crossed, "crossed")                                                 \
    X(InputInverted, "input_inverted")                                    \
    X(Slow, "slow")                                                       \
    /* equally simple explanations that the reads cannot tell apart */    \
    X(Ambiguous, "ambiguous")                                             \
    /* checks counted read-backs that differed, and nothing says where */ \
    X(NotLocalised, "not_localised")

#define SCCIO_RUN_RESULTS(X) \
    X(Pass, "pass") X(Fail, "fail") X(Incomplete, "incomplete") X(Error, "error")

#define SCCIO_STATUSES(X) X(Working, "working") X(Faulty, "faulty") X(NotProbed, "not probed")

// Why a run ended without a result (None has no name: the record then has
// no "error").
#define SCCIO_RUN_ERRORS(X) \
    X(None, "") X(PortsRefused, "ports_refused") X(LogUnusable, "log_unusable")

// The board a run drove: the real one, or the model.
#define SCCIO_BOARDS(X) X(Board, "board") X(Model, "model")

// For a list X(enumerator, "name"): the enum's enumerators, and its names
// in the same order. Other folders' lists of names use them too.
#define SCCIO_VOCABULARY_ENUMERATOR(enumerator, name) enumerator,
#define SCCIO_VOCABULARY_NAME(enumerator, name) std::string_view(name),

namespace sccio::diagnose {

// The version of the record's schema (schema/sccio-diagnose.schema.json),
// which the OCP stream names too.
inline constexpr int RECORD_SCHEMA = 2;

enum class Component : std::uint8_t { SCCIO_COMPONENTS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array COMPONENT_NAMES = {SCCIO_COMPONENTS(SCCIO_VOCABULARY_NAME)};

enum class Kind : std::uint8_t { SCCIO_KINDS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array KIND_NAMES = {SCCIO_KINDS(SCCIO_VOCABULARY_NAME)};

// The result of a run.
enum class RunResult : std::uint8_t { SCCIO_RUN_RESULTS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array RUN_RESULT_NAMES = {SCCIO_RUN_RESULTS(SCCIO_VOCABULARY_NAME)};

// A component's state.
enum class Status : std::uint8_t { SCCIO_STATUSES(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array STATUS_NAMES = {SCCIO_STATUSES(SCCIO_VOCABULARY_NAME)};

enum class RunError : std::uint8_t { SCCIO_RUN_ERRORS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array RUN_ERROR_NAMES = {SCCIO_RUN_ERRORS(SCCIO_VOCABULARY_NAME)};

enum class RecordedBoard : std::uint8_t { SCCIO_BOARDS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array BOARD_NAMES = {SCCIO_BOARDS(SCCIO_VOCABULARY_NAME)};

// The signals that end a run early, as the record names them, and their
// numbers, in the order of RecordedSignal (None: no signal).
enum class RecordedSignal : std::uint8_t { None, Int, Term, Hup, Quit };
inline constexpr std::array<std::string_view, 5> SIGNAL_NAMES = {"", "SIGINT", "SIGTERM", "SIGHUP",
                                                                 "SIGQUIT"};
inline constexpr std::array<int, 5> SIGNAL_NUMBERS = {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static_assert(SIGNAL_NAMES.size() == static_cast<std::size_t>(RecordedSignal::Quit) + 1);

// A check's verdict in the record: the self-test's own words, or that it
// did not run.
inline constexpr std::string_view VERDICT_NOT_RUN = "not run";
inline constexpr std::array<std::string_view, 3> VERDICT_NAMES = {VERDICT_OK, VERDICT_FAILED,
                                                                  VERDICT_NOT_RUN};

// The counts of the record's arrays: a check entry for each check of the
// run order, the inputs that follow each of the binary outputs.
inline constexpr std::size_t RECORD_CHECKS = RUN_ORDER_SIZE;
inline constexpr std::size_t RECORD_OUTPUTS = 8;

template <typename Enum, std::size_t N>
constexpr std::string_view name_in(const std::array<std::string_view, N>& names, Enum e) {
    return names[static_cast<std::size_t>(e)];
}

constexpr std::string_view kind_name(Kind kind) {
    return name_in(KIND_NAMES, kind);
}
constexpr std::string_view component_name(Component component) {
    return name_in(COMPONENT_NAMES, component);
}
constexpr std::string_view result_name(RunResult result) {
    return name_in(RUN_RESULT_NAMES, result);
}
constexpr std::string_view status_name(Status status) {
    return name_in(STATUS_NAMES, status);
}
constexpr std::string_view error_name(RunError error) {
    return name_in(RUN_ERROR_NAMES, error);
}
constexpr std::string_view board_name(bool simulated) {
    return name_in(BOARD_NAMES, simulated ? RecordedBoard::Model : RecordedBoard::Board);
}

// The record's signal of a signal number; None for one that ends no run.
constexpr RecordedSignal recorded_signal(int signal) {
    for (std::size_t i = 1; i < SIGNAL_NUMBERS.size(); ++i)
        if (SIGNAL_NUMBERS[i] == signal) return static_cast<RecordedSignal>(i);
    return RecordedSignal::None;
}

}  // namespace sccio::diagnose
