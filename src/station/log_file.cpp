// SPDX-License-Identifier: MIT
// The station's log: a record appended whole, under its lock, or not at all.
#include "station/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

#include "common/signals.h"
#include "common/write_all.h"

namespace sccio::station {
namespace {

// A last line longer than this is no record of ours (records are a few
// kilobytes): it is ended, never cut.
constexpr std::size_t LONGEST_TAIL = 1 << 20;

extern "C" void on_lock_tick(int) {}

// While one lives, SIGALRM comes every tenth of a second and interrupts
// whatever waits (no SA_RESTART): a wait for the lock looks at the clock
// and at stop() that often, whatever signal it missed.
class Ticks {
public:
    Ticks() {
        installed_ = install_handler(SIGALRM, on_lock_tick, nullptr, 0, &before_action_);
        const sigset_t alarm = signal_set({SIGALRM});
        sigprocmask(SIG_UNBLOCK, &alarm, &before_mask_);
        const itimerval every{{0, 100'000}, {0, 100'000}};
        setitimer(ITIMER_REAL, &every, &before_timer_);
    }
    ~Ticks() {
        setitimer(ITIMER_REAL, &before_timer_, nullptr);
        if (installed_) put_back(SIGALRM, before_action_);
        sigprocmask(SIG_SETMASK, &before_mask_, nullptr);
    }
    Ticks(const Ticks&) = delete;
    Ticks& operator=(const Ticks&) = delete;

private:
    bool installed_ = false;
    struct sigaction before_action_ {};
    itimerval before_timer_{};
    sigset_t before_mask_{};
};

constexpr int FLAGS = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// path opened for appending, read and write where it may be read; -1 and
// errno, ENOTSUP for a file that is not a regular one.
int open_log(const char* path, bool& readable) {
    struct stat before {};
    // What is there already is looked at before it is opened: opening a
    // device or a fifo can do something, or block.
    if (::stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
        errno = ENOTSUP;
        return -1;
    }
    readable = true;
    int fd = ::open(path, O_RDWR | FLAGS, 0664);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(path, O_WRONLY | FLAGS, 0664);
    }
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
    }
    return fd;
}

// The bytes after the last newline of a file of `size` bytes, when there
// are at most LONGEST_TAIL of them; `found` false when there are more, or
// the file cannot be read.
std::string tail_of(int fd, off_t size, bool& found) {
    std::string tail;
    found = false;
    char chunk[4096];
    off_t end = size;
    while (end > 0 && tail.size() <= LONGEST_TAIL) {
        constexpr auto CHUNK = static_cast<off_t>(sizeof chunk);
        const off_t start = end > CHUNK ? end - CHUNK : 0;
        const auto want = static_cast<std::size_t>(end - start);
        ssize_t n;
        while ((n = ::pread(fd, chunk, want, start)) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(want)) return {};
        for (std::size_t i = want; i-- > 0;) {
            if (chunk[i] == '\n') {
                tail.insert(0, chunk + i + 1, want - i - 1);
                found = tail.size() <= LONGEST_TAIL;
                return found ? tail : std::string();
            }
        }
        tail.insert(0, chunk, want);
        end = start;
    }
    found = end == 0 && tail.size() <= LONGEST_TAIL;  // one line, without its newline
    return found ? tail : std::string();
}

bool whole_record(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}

// Whether text is what a writer killed in the middle of one of our records
// left: the beginning of one (a prefix of its fixed head, or that head and
// JSON that is broken nowhere but where the bytes end).
bool our_remnant(const std::string& text) {
    if (text.size() <= RECORD_HEAD.size()) return RECORD_HEAD.starts_with(text);
    if (!std::string_view(text).starts_with(RECORD_HEAD)) return false;
    try {
        const nlohmann::json whole = nlohmann::json::parse(text);
        return whole.is_discarded();  // false: whole
    } catch (const nlohmann::json::parse_error& e) {
        return e.byte > text.size();  // where the bytes end
    }
}

// Whether size more bytes may be written to a file of `at` bytes under the
// process's limit of a file's size (a write past it would be cut short and
// raise SIGXFSZ).
bool fits_the_size_limit(off_t at, std::size_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(at) + size <= limit.rlim_cur;
}

}  // namespace

RecordLog::~RecordLog() {
    if (fd_ >= 0) ::close(fd_);
}

int RecordLog::open(const char* path) {
    bool readable = false;
    const int fd = open_log(path, readable);
    if (fd < 0) return errno;
    fd_ = fd;
    readable_ = readable;
    path_ = path;
    return 0;
}

int RecordLog::lock(int fd, bool (*stop)(), std::chrono::steady_clock::time_point deadline,
                    Appended& result) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const Ticks ticks;
    for (;;) {
        if (stop != nullptr && stop()) {
            result.stopped = true;
            return EINTR;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            return EAGAIN;
        }
        if (::flock(fd, LOCK_EX) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Under the lock: the file the path names now, locked. A log rotated or
// removed since it was opened is opened again by its name, created where
// it is gone, and locked in its turn, as patiently as the first.
int RecordLog::follow_the_name(bool (*stop)(), std::chrono::steady_clock::time_point deadline,
                               Appended& result) {
    for (int tries = 0; tries < 8; ++tries) {
        struct stat named {
        }, held{};
        if (::fstat(fd_, &held) != 0) return errno;
        if (::stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return 0;
        bool readable = false;
        const int fd = open_log(path_.c_str(), readable);
        if (fd < 0) return errno;
        // The new file's lock, taken before the old one goes: whoever holds
        // the new one is waited for as ever.
        if (const int error = lock(fd, stop, deadline, result); error != 0) {
            ::close(fd);
            return error;
        }
        ::close(fd_);  // and its lock
        fd_ = fd;
        readable_ = readable;
    }
    return ESTALE;
}

RecordLog::Appended RecordLog::append(
    const std::function<std::string(std::uint64_t cut_bytes, std::uint64_t kept_bytes)>& line,
    bool (*stop)(), std::chrono::milliseconds wait) {
    Appended result;
    if (fd_ < 0) {
        result.error = EBADF;
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    result.error = lock(fd_, stop, deadline, result);
    if (result.error != 0) return result;
    int error = follow_the_name(stop, deadline, result);
    struct stat now {};
    if (error == 0 && ::fstat(fd_, &now) != 0) error = errno;
    std::string text;
    if (error == 0 && now.st_size > 0) {
        bool found = false;
        const std::string tail = readable_ ? tail_of(fd_, now.st_size, found) : std::string();
        if (!found) {
            // Not to be seen, or longer than any record: ended, not judged.
            text = "\n";
        } else if (!tail.empty() && whole_record(tail)) {
            text = "\n";
        } else if (!tail.empty() && !our_remnant(tail)) {
            // Not ours: kept whole, ended, and said.
            text = "\n";
            result.kept_bytes = tail.size();
        } else if (!tail.empty()) {
            // What a writer killed in the middle of its record left.
            const off_t kept = now.st_size - static_cast<off_t>(tail.size());
            int cut;
            while ((cut = ::ftruncate(fd_, kept)) != 0 && errno == EINTR) {
            }
            if (cut == 0) {
                result.cut_bytes = tail.size();
                now.st_size = kept;
            } else {
                text = "\n";
            }
        }
    }
    if (error == 0) {
        text.append(line(result.cut_bytes, result.kept_bytes));
        // A write the limit of a file's size cannot take is not begun.
        if (!fits_the_size_limit(now.st_size, text.size()))
            error = EFBIG;
        else if (!write_all(fd_, text))
            error = errno;
    }
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (error != 0 && now.st_mode != 0) {
        // Whatever part of it went in comes out again.
        while (::ftruncate(fd_, now.st_size) != 0 && errno == EINTR) {
        }
        ::fsync(fd_);
    }
    ::flock(fd_, LOCK_UN);
    result.error = error;
    return result;
}

}  // namespace sccio::station
