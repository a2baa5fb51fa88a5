// SPDX-License-Identifier: MIT
// A station's log of records, one JSON line each, that only ever holds
// whole records: whatever fails or is killed, a record is in it whole or
// not at all, and several stations may share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sccio::station {

// How long a run waits for the log's lock: a station that holds it longer
// is stopped or hung (a hung NFS client, a stopped job).
inline constexpr std::chrono::seconds LOG_LOCK_WAIT{30};

// How each of our records begins, as it is written to a log.
inline constexpr std::string_view RECORD_HEAD = R"({"schema":2,"run_id":")";

class RecordLog {
public:
    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // Opens path for appending, creating it when missing, group-writable
    // (0664, less the umask) so that the next technician of the group may
    // append to it too. Only a regular file will do: it never blocks on a
    // fifo nor opens a device. Returns 0, or the error (ENOTSUP for a file
    // that is not a regular one).
    int open(const char* path);
    bool is_open() const { return fd_ >= 0; }

    // How an append went: error is 0 when the record is in the log.
    struct Appended {
        int error = 0;
        bool timed_out = false;        // the lock was not had within the wait (error EAGAIN)
        bool stopped = false;          // stop() said so while waiting for the lock (error EINTR)
        std::uint64_t cut_bytes = 0;   // a torn record of ours cut off the log's end first
        std::uint64_t kept_bytes = 0;  // a last line not ours, ended with a newline and kept
    };

    // Appends one record under an exclusive lock, in one write, on disk
    // before the lock goes. The lock is waited for at most `wait`, and no
    // longer once stop() is true. Under the lock, the path must still name
    // the file (a log rotated or removed meanwhile is opened again by its
    // name), and what follows the last newline is looked at: only the
    // beginning of one of our records (what a writer killed in the middle of
    // its record left) is cut off; anything else (a whole JSON value, another
    // program's line) gets its newline and is kept. A log that may be written
    // but not read gets a newline before the record. line(cut_bytes,
    // kept_bytes) makes the record's line, newline included, once they are
    // known. A record that the limit of a file's size (RLIMIT_FSIZE) cannot
    // take is not begun (EFBIG). On any failure the file is cut back to what
    // it held.
    Appended append(
        const std::function<std::string(std::uint64_t cut_bytes, std::uint64_t kept_bytes)>& line,
        bool (*stop)(), std::chrono::milliseconds wait);

private:
    static int lock(int fd, bool (*stop)(), std::chrono::steady_clock::time_point deadline,
                    Appended& result);
    int follow_the_name(bool (*stop)(), std::chrono::steady_clock::time_point deadline,
                        Appended& result);
    int fd_ = -1;
    bool readable_ = false;
    std::string path_;
};

}  // namespace sccio::station
