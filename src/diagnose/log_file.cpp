// SPDX-License-Identifier: MIT
#include "log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "write_all.h"

namespace sccio::diagnose {

RecordLog::~RecordLog() {
    if (fd_ >= 0) ::close(fd_);
}

int RecordLog::open(const char* path) {
    struct stat before {};
    // What is there already is looked at before it is opened: opening a
    // device or a fifo can do something, or block.
    if (::stat(path, &before) == 0 && !S_ISREG(before.st_mode)) return ENOTSUP;
    // Read too, to see how the file ends; a log one may only write to is
    // written all the same.
    constexpr int FLAGS = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path, O_RDWR | FLAGS, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path, O_WRONLY | FLAGS, 0644);
    if (fd < 0) return errno;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return ENOTSUP;
    }
    fd_ = fd;
    return 0;
}

int RecordLog::append(std::string_view line) {
    if (fd_ < 0) return EBADF;
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    int error = 0;
    struct stat now {};
    if (::fstat(fd_, &now) != 0) error = errno;
    std::string text;
    if (error == 0 && now.st_size > 0) {
        char last = '\n';
        // A torn last line (a writer killed, another program's) is ended
        // first. Where the file may not be read, it is taken as whole.
        if (::pread(fd_, &last, 1, now.st_size - 1) == 1 && last != '\n') text = "\n";
    }
    text.append(line);
    if (error == 0 && !write_all(fd_, text)) error = errno;
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (error != 0 && now.st_mode != 0) {
        // Whatever part of it went in comes out again.
        while (::ftruncate(fd_, now.st_size) != 0 && errno == EINTR) {
        }
        ::fsync(fd_);
    }
    ::flock(fd_, LOCK_UN);
    return error;
}

}  // namespace sccio::diagnose
