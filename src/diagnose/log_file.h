// SPDX-License-Identifier: MIT
// A station's log of records, one JSON line each, that only ever holds
// whole lines: whatever fails or is killed, a record is in it whole or
// not at all, and several stations may share it.
#pragma once

#include <string_view>

namespace sccio::diagnose {

class RecordLog {
public:
    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // Opens path for appending, creating it when missing. Only a regular
    // file will do: it never blocks on a fifo nor opens a device. Returns 0,
    // or the error (ENOTSUP for a file that is not a regular one).
    int open(const char* path);
    bool is_open() const { return fd_ >= 0; }

    // Appends line (one record and its newline) in one write under an
    // exclusive lock, after a newline if the file does not end with one,
    // and on disk before the lock goes. On any failure the file is cut back
    // to what it held. Returns 0 or the error.
    int append(std::string_view line);

private:
    int fd_ = -1;
};

}  // namespace sccio::diagnose
