// POSIX: flock on a file in the folder. The lock belongs to the open file, so it goes when the process
// goes; the file's name is checked to still lead to the locked file, since a holder removes it on leaving.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "outputs/folder_lock.hpp"

namespace sun_align {

struct FolderLockFile::State {
    int dir = -1;
    int fd = -1;
    std::string name;
};

namespace {

constexpr int TAKE_ATTEMPTS = 20;
constexpr int PID_WAITS = 40;

std::optional<long long> pid_in(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    long long pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

FolderLockFile::FolderLockFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

FolderLockFile::~FolderLockFile() {
    // Removed while still held: whoever opened the old file meanwhile finds its name gone and starts over.
    ::unlinkat(s_->dir, s_->name.c_str(), 0);
    ::close(s_->fd);
    ::close(s_->dir);
}

std::unique_ptr<FolderLockFile> FolderLockFile::take(const std::filesystem::path& folder,
                                                     const std::string& name,
                                                     std::optional<LockRefusal>& refusal) {
    refusal.reset();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        refusal = LockRefusal{LockRefusal::Kind::system, std::nullopt, errno};
        return nullptr;
    }
    for (int attempt = 0; attempt < TAKE_ATTEMPTS; ++attempt) {
        // Non-blocking, never through a link: a pipe planted at the name must not hold the run up.
        const int fd =
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            ::close(dir);
            refusal = err == ELOOP ? LockRefusal{LockRefusal::Kind::not_a_file, std::nullopt, err}
                                   : LockRefusal{LockRefusal::Kind::system, std::nullopt, err};
            return nullptr;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            ::close(dir);
            refusal = LockRefusal{LockRefusal::Kind::not_a_file, std::nullopt, 0};
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            auto pid = pid_in(fd);
            // The holder writes its number right after it has locked; one caught in between is given the
            // moment it needs, so that the refusal can name it.
            for (int wait = 0; !pid && err == EWOULDBLOCK && wait < PID_WAITS; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                pid = pid_in(fd);
            }
            ::close(fd);
            ::close(dir);
            refusal = err == EWOULDBLOCK ? LockRefusal{LockRefusal::Kind::held, pid, err}
                                         : LockRefusal{LockRefusal::Kind::system, std::nullopt, err};
            return nullptr;
        }
        struct stat named {};
        if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);  // its holder removed it as we took it: take the new one
            continue;
        }
        const std::string text = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            const int err = errno;
            ::unlinkat(dir, name.c_str(), 0);
            ::close(fd);
            ::close(dir);
            refusal = LockRefusal{LockRefusal::Kind::system, std::nullopt, err != 0 ? err : EIO};
            return nullptr;
        }
        auto state = std::make_unique<State>();
        state->dir = dir;
        state->fd = fd;
        state->name = name;
        return std::unique_ptr<FolderLockFile>(new FolderLockFile(std::move(state)));
    }
    ::close(dir);
    refusal = LockRefusal{LockRefusal::Kind::system, std::nullopt, EAGAIN};
    return nullptr;
}

}  // namespace sun_align
