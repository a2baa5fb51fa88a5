// SPDX-License-Identifier: MIT
// The station's log, driven directly: what follows its last newline (a
// whole record ended, a torn one cut off), its lock waited for no longer
// than allowed, and a log rotated or removed meanwhile followed by its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "station/log_file.h"

namespace sccio::diagnose {

using station::RECORD_HEAD;
using station::RecordLog;
namespace {

using namespace std::chrono_literals;

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/sccio-log-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const std::string RECORD = R"({"schema": 2, "run_id": "a"})";

RecordLog::Appended append(RecordLog& log, const std::string& line, bool (*stop)() = nullptr,
                           std::chrono::milliseconds wait = 5'000ms) {
    return log.append([&](std::uint64_t, std::uint64_t) { return line + "\n"; }, stop, wait);
}

TEST(LogFile, TornRecordAtTheEndIsCutAndTheCutIsToldToTheNewRecord) {
    const Folder dir;
    // A torn record of ours longer than a page, after a whole one.
    const std::string torn =
        std::string(RECORD_HEAD) + "a\",\"findings\":[" + std::string(6000, ' ') + "{\"a";
    write(dir / "log", RECORD + "\n" + torn);
    RecordLog log;
    ASSERT_EQ(log.open((dir / "log").c_str()), 0);
    const std::string next = "{\"run_id\": \"b\"}\n";
    std::uint64_t told = 0;
    const RecordLog::Appended done = log.append(
        [&](std::uint64_t cut, std::uint64_t) {
            told = cut;
            return next;
        },
        nullptr, 1s);
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(done.cut_bytes, torn.size());
    EXPECT_EQ(told, torn.size());
    EXPECT_EQ(content(dir / "log"), RECORD + "\n" + next);
}

TEST(LogFile, WholeRecordWithoutItsNewlineIsEndedAndKept) {
    const Folder dir;
    for (const std::string& before : {RECORD, RECORD + "\n" + RECORD}) {
        write(dir / "log", before);
        RecordLog log;
        ASSERT_EQ(log.open((dir / "log").c_str()), 0);
        const RecordLog::Appended done = append(log, "{}");
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(done.cut_bytes, 0u);
        EXPECT_EQ(content(dir / "log"), before + "\n{}\n");
    }
}

// A last line that is not the beginning of one of our records is another
// program's: it is ended, kept and told, never cut; so is the head of ours
// followed by what no record holds.
TEST(LogFile, LastLineNotOursIsEndedAndKept) {
    const Folder dir;
    const std::string head(RECORD_HEAD);
    for (const std::string& before : {
             std::string("a,b,c\r\n1,2,3"),    // a CSV's last line
             std::string("[1,2,3]"),           // a whole JSON array
             std::string("{\n  \"a\": 1\n}"),  // an indented JSON file's closing brace
             std::string("one\rtwo\rthree"),   // a file of CR line ends
             std::string("{\"schema\": 2, \"run_id\": \"a"),  // another writer's spacing
             head + "a\"}}",                                  // broken before its end
             std::string(500'000, 'x'),                       // a long line of something else
         }) {
        write(dir / "log", before);
        RecordLog log;
        ASSERT_EQ(log.open((dir / "log").c_str()), 0);
        std::uint64_t told = 0;
        const RecordLog::Appended done = log.append(
            [&](std::uint64_t, std::uint64_t kept) {
                told = kept;
                return std::string("{}\n");
            },
            nullptr, 1s);
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(done.cut_bytes, 0u) << before.substr(0, 40);
        const std::size_t last_line = before.size() - (before.rfind('\n') + 1);
        EXPECT_EQ(done.kept_bytes, last_line) << before.substr(0, 40);
        EXPECT_EQ(told, last_line);
        EXPECT_EQ(content(dir / "log"), before + "\n{}\n");
    }
}

// A record that the limit of a file's size cannot take is not begun: the
// log keeps what it held, and no SIGXFSZ comes.
TEST(LogFile, RecordPastTheFileSizeLimitIsNotBegun) {
    const Folder dir;
    write(dir / "log", RECORD + "\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{RECORD.size() + 8, RECORD.size() + 8};
        RecordLog log;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || log.open((dir / "log").c_str()) != 0) _exit(1);
        _exit(append(log, RECORD).error == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(content(dir / "log"), RECORD + "\n");
}

// A last line longer than any record is no record's remnant: it is ended,
// never cut.
TEST(LogFile, OverlongLastLineIsEndedNotCut) {
    const Folder dir;
    const std::string line(3 << 20, 'x');
    write(dir / "log", line);
    RecordLog log;
    ASSERT_EQ(log.open((dir / "log").c_str()), 0);
    EXPECT_EQ(append(log, "{}").cut_bytes, 0u);
    EXPECT_EQ(content(dir / "log"), line + "\n{}\n");
}

// A new log: group-writable, as far as the umask lets it be.
TEST(LogFile, NewLogIsGroupWritable) {
    const Folder dir;
    const mode_t before = umask(002);
    RecordLog log;
    const int error = log.open((dir / "log").c_str());
    umask(before);
    ASSERT_EQ(error, 0);
    struct stat made {};
    ASSERT_EQ(stat((dir / "log").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0664u);
}

// Another holds the lock: the wait ends when it is over, or at once when
// told to stop, and the log is untouched.
TEST(LogFile, LockWaitIsBoundedAndEndsWhenStopped) {
    const Folder dir;
    write(dir / "log", RECORD + "\n");
    RecordLog log;
    ASSERT_EQ(log.open((dir / "log").c_str()), 0);
    const int holder = ::open((dir / "log").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    RecordLog::Appended done = append(log, "{}", nullptr, 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(done.timed_out);
    EXPECT_EQ(done.error, EAGAIN);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    done = append(
        log, "{}", [] { return true; }, 60s);
    EXPECT_TRUE(done.stopped);
    EXPECT_EQ(done.error, EINTR);
    EXPECT_EQ(content(dir / "log"), RECORD + "\n");
    // Once free, the record goes in.
    ::close(holder);
    EXPECT_EQ(append(log, "{}").error, 0);
    EXPECT_EQ(content(dir / "log"), RECORD + "\n{}\n");
}

// A log rotated (renamed) or removed after it was opened: the record goes
// into the file the name now names, created where there is none.
TEST(LogFile, RotatedOrRemovedLogIsOpenedAgainByItsName) {
    const Folder dir;
    for (const bool rotated : {true, false}) {
        write(dir / "log", RECORD + "\n");
        RecordLog log;
        ASSERT_EQ(log.open((dir / "log").c_str()), 0);
        if (rotated)
            ASSERT_EQ(rename((dir / "log").c_str(), (dir / "log.1").c_str()), 0);
        else
            ASSERT_EQ(unlink((dir / "log").c_str()), 0);
        EXPECT_EQ(append(log, "{}").error, 0);
        EXPECT_EQ(content(dir / "log"), "{}\n");
        if (rotated) {
            EXPECT_EQ(content(dir / "log.1"), RECORD + "\n");
        }
        // And the name replaced by something that is no log: refused.
        ASSERT_EQ(unlink((dir / "log").c_str()), 0);
        ASSERT_EQ(mkfifo((dir / "log").c_str(), 0600), 0);
        EXPECT_EQ(append(log, "{}").error, ENOTSUP);
        ASSERT_EQ(unlink((dir / "log").c_str()), 0);
    }
}

}  // namespace
}  // namespace sccio::diagnose
