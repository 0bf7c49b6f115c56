// POSIX: a non-blocking open (a pipe opened for reading then returns at once), fstat on that descriptor,
// reads in chunks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "files/posix_fd.hpp"
#include "files/whole_file.hpp"
#include "sun_align/errors.hpp"

namespace sun_align::detail {
namespace {

// Large enough to keep a disk busy, small enough that a cancel request is seen within a moment.
constexpr std::size_t READ_CHUNK = std::size_t{8} << 20;

FileBytes read_opened(int fd, std::uintmax_t max_bytes, const CancelFlag& cancel, bool whole_or_nothing) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(errno);
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw_errno(ENOTSUP);
    // A regular file never blocks; the flag only mattered for the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileBytes out;
    out.file_size = static_cast<std::uintmax_t>(st.st_size);
    if (whole_or_nothing && out.file_size > max_bytes) {
        out.whole = false;
        return out;
    }
    const std::uintmax_t wanted = std::min(out.file_size, max_bytes);
    out.bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    while (got < out.bytes.size()) {
        if (cancel && cancel->load()) throw Cancelled();
        const std::size_t ask = std::min(READ_CHUNK, out.bytes.size() - got);
        const ssize_t n = ::read(fd, out.bytes.data() + got, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        if (n == 0) break;  // the file has shrunk meanwhile
        got += static_cast<std::size_t>(n);
    }
    out.bytes.resize(got);
    out.whole = got == out.file_size;
    return out;
}

}  // namespace

FileBytes read_checked_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                            const CancelFlag& cancel, bool own_file, bool whole_or_nothing) {
    if (cancel && cancel->load()) throw Cancelled();
    const int no_link = own_file ? O_NOFOLLOW : 0;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_link));
    if (fd.get() < 0) throw_errno(errno == ELOOP && own_file ? ENOTSUP : errno);
    return read_opened(fd.get(), max_bytes, cancel, whole_or_nothing);
}

OpenedFile read_own_file_chunks(const std::filesystem::path& path,
                                const std::function<void(std::span<const unsigned char>)>& take) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) throw_errno(errno == ELOOP ? ENOTSUP : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
    if (!S_ISREG(st.st_mode)) throw_errno(S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP);
    OpenedFile info;
    // Counted as std::filesystem counts it (its clock need not start in 1970): records written by
    // last_write_time stay comparable.
    const std::chrono::sys_time<std::chrono::nanoseconds> modified{
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
    info.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::file_clock::from_sys(modified).time_since_epoch())
                        .count();
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        if (n == 0) break;
        take({chunk.data(), static_cast<std::size_t>(n)});
        info.size += static_cast<std::uintmax_t>(n);
    }
    return info;
}

}  // namespace sun_align::detail
