// SPDX-License-Identifier: MIT
// A real terminal for the tests: tmux, 80 columns by 25 lines. The program
// runs under a small bash wrapper that records the terminal settings before
// and after, the exit status and the program's pid, and then stays alive,
// so the screen can be read after the program has ended.
#pragma once

#include <string>
#include <vector>

namespace sccio::testing {

// The simulated self-test, as built.
inline const std::string SIM = SCCIO_TEST_SIM_BINARY;

// A scratch folder under /tmp, removed with all it holds. A shared one is
// open to every user, for a program the test runs as another user.
class TempFolder {
public:
    explicit TempFolder(bool shared = false);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Copies a program (or library) into folder, readable and executable by
// every user; returns the copy's path.
std::string copy_program(const std::string& path, const TempFolder& folder);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

struct Launch {
    std::string program;          // path of the program to run
    std::string sim;              // SCCIO_SIM for the run; unset when empty
    bool sim_set = false;         // set SCCIO_SIM even when empty
    std::string arguments;        // appended to the command line as they are
    std::string redirections;     // e.g. "> out.txt"; relative to the work folder
    std::string prefix;           // e.g. "setpriv ...", put before the program
    bool read_typeahead = false;  // after the run, read one line of typed-ahead keys
};

class Terminal {
public:
    explicit Terminal(const Launch& launch);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The 25 lines of the screen, trailing blanks removed.
    std::vector<std::string> screen() const;
    // tmux key names, as for send-keys (e.g. "C-c", "a").
    void send_keys(const std::string& keys) const;
    // Waits until screen line `line` (1-based) is not empty; false on time-out.
    bool wait_for_line(int line, double seconds = 30) const;
    // Waits for the program to end and returns its exit status as the shell
    // saw it (128 + N when killed by signal N); -1 on time-out.
    int wait_status(double seconds = 120) const;
    // Waits until the work folder holds a file of that name; false on time-out.
    bool wait_for_file(const std::string& name, double seconds = 30) const;
    // Waits until the program has stopped (Ctrl+Z); then continue_program()
    // puts it back in the foreground.
    bool wait_stopped(double seconds = 30) const;
    void continue_program() const;
    int pid() const;
    std::string file(const std::string& name) const;  // a file of the work folder
    const std::string& folder() const { return dir_.path(); }
    std::pair<int, int> cursor() const;  // (column, line), both 1-based

private:
    std::string tmux(const std::string& args) const;
    TempFolder dir_;
};

// The terminal settings recorded before the run are those after it.
void expect_terminal_as_found(const Terminal& t);

// An interactive bash, job control on, in tmux at 80x25, typed into as a
// user would. Its scrollback keeps whatever scrolls off the screen.
class Shell {
public:
    Shell();
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Types a command line and Enter.
    void run(const std::string& command) const;
    // tmux key names, as for send-keys (e.g. "C-z").
    void send_keys(const std::string& keys) const;
    // The screen and the scrollback above it, trailing blanks removed.
    std::vector<std::string> lines() const;
    // Waits until text shows on any line; false on time-out.
    bool wait_for_text(const std::string& text, double seconds = 30) const;
    bool wait_for_file(const std::string& name, double seconds = 60) const;
    std::string file(const std::string& name) const;
    const std::string& folder() const { return dir_.path(); }
    // Whether the terminal's bell has rung (BEL) since the shell started.
    bool bell_rang() const;

private:
    std::string tmux(const std::string& args) const;
    TempFolder dir_;
};

std::string shell_quote(const std::string& text);
std::string run_command(const std::string& command, int* status = nullptr);

// What a command run without a terminal gave: its status, stdout, stderr.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `shell` in dir, in a bash with job control (a job started with &
// keeps SIGINT), with $P the program (and $S sccio-summary, in the tests
// that have it); stdin from /dev/null.
Outcome run_bash_in(const TempFolder& dir, const std::string& program, const std::string& shell);

#ifdef SCCIO_TEST_DIAGNOSE_SIM_BINARY
// run_bash_in with $P the model's sccio-diagnose-sim.
inline Outcome run_in(const TempFolder& dir, const std::string& shell) {
    return run_bash_in(dir, SCCIO_TEST_DIAGNOSE_SIM_BINARY, shell);
}
#endif

#ifdef SCCIO_TEST_VALIDATOR
// What the schema finds wrong with the JSON in path (one document, or one
// a line); empty when every document is valid. Debian's python3, which has
// python3-jsonschema.
inline std::string schema_problems(const std::string& schema, const std::string& path) {
    int status = -1;
    const std::string said =
        run_command("/usr/bin/python3 " + shell_quote(SCCIO_TEST_VALIDATOR) + " " +
                        shell_quote(schema) + " " + shell_quote(path) + " 2>&1",
                    &status);
    return status == 0 ? "" : said.empty() ? "the validator failed" : said;
}
#endif

#ifdef SCCIO_TEST_LOCPATH
// Shell assignments that give a program the Czech locale compiled for the
// tests and a catalogue folder (the build's; none when empty). Which
// language (LANG or LC_ALL) is the caller's to add.
inline std::string czech_locale_env(const std::string& localedir = SCCIO_TEST_LOCALEDIR) {
    std::string env = "LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH);
    if (!localedir.empty()) env += " SCCIO_LOCALEDIR=" + shell_quote(localedir);
    return env;
}
#endif

}  // namespace sccio::testing
