// POSIX: a non-blocking open (a pipe opened for reading then returns at once), fstat on that descriptor,
// pread in chunks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/checked_file.hpp"
#include "files/posix_fd.hpp"
#include "sun_align/errors.hpp"

namespace sun_align::detail {
namespace {

// Large enough to keep a disk busy, small enough that a cancel request is seen within a moment.
constexpr std::size_t READ_CHUNK = std::size_t{8} << 20;

}  // namespace

struct CheckedFile::State {
    explicit State(int descriptor) : fd(descriptor) {}
    Fd fd;
    std::uint64_t size = 0;
    Identity identity;
};

CheckedFile::CheckedFile(const std::filesystem::path& path)
    : s_(std::make_unique<State>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))) {
    if (s_->fd.get() < 0) throw_errno(errno);
    struct stat st {};
    if (::fstat(s_->fd.get(), &st) != 0) throw_errno(errno);
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw_errno(ENOTSUP);
    // A regular file never blocks; the flag only mattered for the open.
    ::fcntl(s_->fd.get(), F_SETFL, ::fcntl(s_->fd.get(), F_GETFL) & ~O_NONBLOCK);
    s_->size = static_cast<std::uint64_t>(st.st_size);
    s_->identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), s_->size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

CheckedFile::CheckedFile(CheckedFile&&) noexcept = default;
CheckedFile& CheckedFile::operator=(CheckedFile&&) noexcept = default;
CheckedFile::~CheckedFile() = default;

std::uint64_t CheckedFile::size() const { return s_->size; }

const CheckedFile::Identity& CheckedFile::identity() const { return s_->identity; }

std::vector<unsigned char> CheckedFile::read_at(std::uint64_t offset, std::size_t count,
                                                const CancelFlag& cancel) const {
    std::vector<unsigned char> out(count);
    std::size_t got = 0;
    while (got < count) {
        if (cancel && cancel->load()) throw Cancelled();
        const std::size_t ask = std::min(READ_CHUNK, count - got);
        const ssize_t n = ::pread(s_->fd.get(), out.data() + got, ask, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        if (n == 0) break;  // the end of the file
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace sun_align::detail
