// SPDX-License-Identifier: MIT
// The outputs of a run: the report, the JSON record and the OCP stream.
#include "station/run_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/write_all.h"
#include "station/record.h"
#include "station/report.h"

namespace sccio::station {

using diagnose::CheckObserver;
using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::RunError;
namespace {

// The report, for a run that ran: nothing for one that could not start
// (the line on standard error said why).
class ReportOutput final : public RunOutput {
public:
    ReportOutput(int fd, bool verbose) : fd_(fd), verbose_(verbose) {}

    bool deliver(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                 int& error_number) override {
        if (info.error != RunError::None) return true;
        if (write_all(fd_, human_report(info, evidence, diagnosis, shape()))) return true;
        error_number = errno;
        return false;
    }

private:
    // The screen the report is for: the terminal's, less the command's
    // line and the prompt's (at most 80 columns wide, as the console's own
    // screen). Into a file or a pipe nothing scrolls away: no line is left
    // out.
    ReportShape shape() const {
        ReportShape shape;
        shape.verbose = verbose_;
        winsize size{};
        if (isatty(fd_) == 1 && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 &&
            size.ws_row != 0) {
            shape.columns = std::min<unsigned>(size.ws_col, 80);
            shape.rows = size.ws_row > 2 ? size.ws_row - 2u : 1u;
        }
        return shape;
    }

    int fd_;
    bool verbose_;
};

// The JSON record, for every run, indented.
class JsonOutput final : public RunOutput {
public:
    explicit JsonOutput(int fd) : fd_(fd) {}

    bool deliver(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                 int& error_number) override {
        if (write_all(fd_, record_text(info, evidence, diagnosis, 2) + "\n")) return true;
        error_number = errno;
        return false;
    }

private:
    int fd_;
};

// The OCP stream, each artifact as it happens.
class OcpOutput final : public RunOutput, CheckObserver {
public:
    explicit OcpOutput(int fd) : stream_(fd) {}

    void start(const RunInfo& info) override { stream_.start(info); }
    void error(OcpError error, int error_number) override { stream_.error(error, error_number); }
    void soak_pass(const SoakError& error) override { stream_.soak_pass(error); }
    CheckObserver* checks(unsigned pass) override {
        pass_ = pass;
        return this;
    }
    void check_ended(std::size_t entry, MismatchCount count) override {
        stream_.check(pass_, entry, count);
    }
    void diagnosed(const RunInfo& info, const Diagnosis& diagnosis) override {
        stream_.diagnoses(info, diagnosis);
    }
    bool deliver(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                 int& error_number) override {
        stream_.end(info, evidence, diagnosis);
        error_number = stream_.write_error();
        return stream_.delivered();
    }

private:
    OcpStream stream_;
    unsigned pass_ = 0;
};

}  // namespace

std::unique_ptr<RunOutput> make_run_output(OutputFormat format, int fd, bool verbose) {
    switch (format) {
    case OutputFormat::Report:
        break;
    case OutputFormat::Json:
        return std::make_unique<JsonOutput>(fd);
    case OutputFormat::Ocp:
        return std::make_unique<OcpOutput>(fd);
    }
    return std::make_unique<ReportOutput>(fd, verbose);
}

}  // namespace sccio::station
