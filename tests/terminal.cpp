// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sccio::testing {
namespace {

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The predicate is tested before the deadline, so a condition that already holds succeeds even
// with zero seconds. The steady clock keeps a change of the system time from stretching or cutting
// the wait.
template <typename Predicate>
bool wait_until(double seconds, Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A line of nothing but blanks becomes empty, which is what wait_for_line tests for.
std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

TempFolder::TempFolder(bool shared) {
    // A writable array, because mkdtemp puts the name it chose over the six X's.
    char pattern[] = "/tmp/sccio-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp makes the folder for its owner alone; chmod, unlike a creation mode, is not narrowed
    // by the umask.
    if (shared) ::chmod(path_.c_str(), 0777);
}

TempFolder::~TempFolder() {
    run_command("rm -rf " + shell_quote(path_));
}

std::string copy_program(const std::string& path, const TempFolder& folder) {
    const std::string copy = folder / std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    // Replaces the copied mode with 0755, whatever the source had.
    std::filesystem::permissions(
        copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    return copy;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// gives '', still one argument.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Reads the pipe to its end before pclose, so a command with much output cannot block on a full
// pipe. Only stdout is returned; stderr goes wherever the test's own goes.
std::string run_command(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int raw = ::pclose(pipe);
    // The shell's convention: an end by signal 9 gives 137.
    if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return output;
}

// Each tmux server has its socket in the test's own scratch folder, so
// nothing is left behind when the folder goes.
std::string tmux_in(const TempFolder& dir, const std::string& args) {
    return run_command("tmux -S " + shell_quote(dir / "tmux.sock") + " " + args);
}

// Returns once tmux has started the session, while the program may still be running. From then on
// the wrapper reports through files in the work folder (pid, stopped, status, typed), which the
// wait functions poll for.
Terminal::Terminal(const Launch& launch) {
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n"
                                         "set -g history-limit 0\n";
    // Unset explicitly, so that a value in the environment of the test run does not reach the
    // program.
    std::string sim = "unset SCCIO_SIM\n";
    if (!launch.sim.empty() || launch.sim_set)
        sim = "export SCCIO_SIM=" + shell_quote(launch.sim) + "\n";
    std::string typeahead;
    if (launch.read_typeahead) typeahead = "IFS= read -r typed; printf '%s' \"$typed\" > typed\n";
    // The inner bash writes its pid and then execs, so the pid stays that of the launched program;
    // "run" only fills $0. Job control (set -m) is what lets fg resume a stopped job. Status 148
    // is 128 + 20, SIGTSTP on Linux, and each such stop waits for the file "go". The status is
    // renamed into place after stty_after is written, so whoever sees it finds both complete.
    std::ofstream(dir_ / "wrap.sh")
        << "set -m\n"
           "cd "
        << shell_quote(folder()) << "\n"
        << "stty -g > stty_before\n"
        << sim << launch.prefix << " bash -c 'echo $$ > pid; exec \"$@\"' run "
        << shell_quote(launch.program) << " " << launch.arguments << " " << launch.redirections
        << "\n"
           "st=$?\n"
           "while [ \"$st\" = 148 ]; do\n"
           "  stty -g > stty_stopped; touch stopped\n"
           "  while [ ! -e go ]; do sleep 0.02; done\n"
           "  rm -f go stopped\n"
           "  fg > /dev/null 2>&1; st=$?\n"
           "done\n"
           "stty -g > stty_after\n"
           "echo \"$st\" > status.tmp && mv status.tmp status\n"
        << typeahead << "exec sleep 100000\n";
    // Quoted twice: the inner layer is for the shell that tmux starts, the outer one for the shell
    // of run_command.
    tmux("-f " + shell_quote(dir_ / "tmux.conf") + " new-session -d -s t -x 80 -y 25 " +
         shell_quote("bash " + shell_quote(dir_ / "wrap.sh")));
}

Terminal::~Terminal() {
    // Runs before dir_ is destroyed, while the socket is still there to reach the server.
    tmux("kill-server 2>/dev/null");
}

std::string Terminal::tmux(const std::string& args) const {
    return tmux_in(dir_, args);
}

std::vector<std::string> Terminal::screen() const {
    std::vector<std::string> lines;
    std::istringstream in(tmux("capture-pane -p -t t"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(trim_right(line));
    lines.resize(25);
    return lines;
}

// The keys are not quoted, so the shell splits them: "a b c Enter" is four keys.
void Terminal::send_keys(const std::string& keys) const {
    tmux("send-keys -t t " + keys);
}

bool Terminal::wait_for_line(int line, double seconds) const {
    return wait_until(seconds,
                      [&] { return !screen()[static_cast<std::size_t>(line - 1)].empty(); });
}

int Terminal::wait_status(double seconds) const {
    if (!wait_until(seconds, [&] { return exists(dir_ / "status"); })) return -1;
    return std::atoi(file("status").c_str());
}

bool Terminal::wait_for_file(const std::string& name, double seconds) const {
    return wait_until(seconds, [&] { return exists(dir_ / name); });
}

bool Terminal::wait_stopped(double seconds) const {
    return wait_until(seconds, [&] { return exists(dir_ / "stopped"); });
}

void Terminal::continue_program() const {
    std::ofstream(dir_ / "go") << "";
}

int Terminal::pid() const {
    // Waits for content, not mere existence, since the redirection creates the file before echo
    // fills it. After a time-out the result is 0.
    wait_until(10, [&] { return !file("pid").empty(); });
    return std::atoi(file("pid").c_str());
}

std::string Terminal::file(const std::string& name) const {
    return read_file(dir_ / name);
}

std::pair<int, int> Terminal::cursor() const {
    std::istringstream in(tmux("display-message -p -t t '#{cursor_x} #{cursor_y}'"));
    int x = 0, y = 0;
    in >> x >> y;
    // tmux counts columns and lines from 0.
    return {x + 1, y + 1};
}

void expect_terminal_as_found(const Terminal& t) {
    // A missing file reads as empty, so without this check two missing records would compare
    // equal.
    EXPECT_FALSE(t.file("stty_before").empty());
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
}

Shell::Shell() {
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n"
                                         "set -g history-limit 5000\n";
    tmux("-f " + shell_quote(dir_ / "tmux.conf") + " new-session -d -s t -x 80 -y 25 -c " +
         shell_quote(folder()) + " " +
         shell_quote("env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"));
    // The prompt shows that bash is ready for typed input.
    wait_for_text("$");
}

Shell::~Shell() {
    tmux("kill-server 2>/dev/null");
}

std::string Shell::tmux(const std::string& args) const {
    return tmux_in(dir_, args);
}

void Shell::run(const std::string& command) const {
    // With -l tmux types the text literally, so a word such as Enter in a command is not taken for
    // a key.
    tmux("send-keys -t t -l " + shell_quote(command));
    tmux("send-keys -t t Enter");
}

void Shell::send_keys(const std::string& keys) const {
    tmux("send-keys -t t " + keys);
}

bool Shell::bell_rang() const {
    // A bell in a session nobody is attached to flags its window.
    return tmux("display-message -p -t t '#{window_bell_flag}'") == "1\n";
}

std::vector<std::string> Shell::lines() const {
    std::vector<std::string> lines;
    std::istringstream in(tmux("capture-pane -p -S - -t t"));
    for (std::string line; std::getline(in, line);) lines.push_back(trim_right(line));
    return lines;
}

bool Shell::wait_for_text(const std::string& text, double seconds) const {
    // Each line is searched by itself, so text wrapped at column 80 is not found, while the echo
    // of a typed command does count.
    return wait_until(seconds, [&] {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

bool Shell::wait_for_file(const std::string& name, double seconds) const {
    return wait_until(seconds, [&] { return exists(dir_ / name); });
}

std::string Shell::file(const std::string& name) const {
    return read_file(dir_ / name);
}

#ifdef SCCIO_TEST_SUMMARY_BINARY
// The leading blank separates this assignment from the P= before it in run_bash_in.
const std::string SUMMARY = " S=" + shell_quote(SCCIO_TEST_SUMMARY_BINARY);
#else
const std::string SUMMARY;
#endif

// P and S are set in the environment of the inner bash, and the quoting leaves $P for that bash to
// expand. The output lands in "out" and "err" in dir, which each call overwrites.
Outcome run_bash_in(const TempFolder& dir, const std::string& program, const std::string& shell) {
    Outcome run;
    run_command("cd " + shell_quote(dir.path()) + " && P=" + shell_quote(program) + SUMMARY +
                    " bash -c " + shell_quote("set -m; " + shell) + " </dev/null >out 2>err",
                &run.status);
    run.out = read_file(dir / "out");
    run.err = read_file(dir / "err");
    return run;
}

}  // namespace sccio::testing
