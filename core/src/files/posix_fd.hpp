// A POSIX file descriptor that closes itself, and the system's error as an exception: shared by the
// platform files that open what the run reads and writes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sun_align::detail {

[[noreturn]] inline void throw_errno(int err) {
    throw std::system_error(err != 0 ? err : EIO, std::generic_category());
}

/// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    /// Closes now and reports the error of the close (some file systems report a failed write only here).
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

}  // namespace sun_align::detail
