// POSIX: an O_TMPFILE file linked in by name, or an exclusively created uniquely named sibling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "files/posix_fd.hpp"
#include "outputs/file_replace.hpp"

namespace sun_align::detail {
namespace {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string unique_name() {
    thread_local std::mt19937_64 rng{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
                                     static_cast<std::uint64_t>(::getpid())};
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = ".lumetra-";
    std::uint64_t tag = rng();
    for (int i = 0; i < 16; ++i, tag >>= 4) name += hex[tag & 0xF];
    name += ".tmp";
    return name;
}

constexpr mode_t new_file_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;  // less the umask
constexpr int unique_name_attempts = 100;

/// An anonymous file in the folder, or -1 when the file system has none (the caller then names one).
int open_anonymous(int dir_fd, int access = O_WRONLY) {
#ifdef O_TMPFILE
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | access | O_CLOEXEC, new_file_mode);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) throw_errno(errno);
#else
    (void)dir_fd;
    (void)access;
#endif
    return -1;
}

/// Gives the anonymous file `fd` the name `name` in the folder; false when the name exists already.
bool link_anonymous(int fd, int dir_fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno == ENOENT && ::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;  // no /proc
    throw_errno(errno);
}

void rename_in_place(int dir_fd, const std::string& from, const std::string& to) {
    if (::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir_fd, from.c_str(), 0);
        throw_errno(err);
    }
}

/// The anonymous route: the target name appears only when the whole file is there.
void place_anonymous(int fd, int dir_fd, const std::string& name) {
    if (link_anonymous(fd, dir_fd, name)) return;
    // The name is taken: link to a fresh name, then rename over the old entry in one step.
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
        const std::string temp = unique_name();
        if (link_anonymous(fd, dir_fd, temp)) {
            rename_in_place(dir_fd, temp, name);
            return;
        }
    }
    throw_errno(EEXIST);
}

/// The named route, for file systems without anonymous files.
void write_named(int dir_fd, const std::string& name, std::string_view bytes) {
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
        const std::string temp = unique_name();
        Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       new_file_mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            throw_errno(errno);
        }
        int err = write_all(fd.get(), bytes);
        const int close_err = fd.close();
        if (err == 0) err = close_err;
        if (err != 0) {
            ::unlinkat(dir_fd, temp.c_str(), 0);
            throw_errno(err);
        }
        rename_in_place(dir_fd, temp, name);
        return;
    }
    throw_errno(EEXIST);
}

/// Whether the entry `name` in the folder may be replaced: absent, a regular file or a link (replaced, not
/// followed). A folder, a device, a pipe or a socket is never replaced.
void require_replaceable(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw_errno(errno);
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    throw_errno(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
}

std::string entry_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") throw_errno(EISDIR);
    return name;
}

int open_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_errno(errno);
    return fd;
}

}  // namespace

struct PendingFile::State {
    explicit State(int folder) : dir(folder) {}
    Fd dir;
    std::unique_ptr<Fd> file;
    std::string name;
    std::string temp;  ///< empty when the file is anonymous
    bool committed = false;
};

PendingFile::PendingFile(const std::filesystem::path& path) {
    const std::string name = entry_name(path);
    s_ = std::make_unique<State>(open_folder_of(path));
    s_->name = name;
    // Read and write: a file written at places (a recording) is read back to close its gaps.
    s_->file = std::make_unique<Fd>(open_anonymous(s_->dir.get(), O_RDWR));
    if (s_->file->get() >= 0) return;
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
        const std::string temp = unique_name();
        const int fd = ::openat(s_->dir.get(), temp.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_file_mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw_errno(errno);
        }
        s_->file = std::make_unique<Fd>(fd);
        s_->temp = temp;
        return;
    }
    throw_errno(EEXIST);
}

PendingFile::~PendingFile() {
    if (s_ && !s_->committed && !s_->temp.empty()) ::unlinkat(s_->dir.get(), s_->temp.c_str(), 0);
}

void PendingFile::write(std::string_view bytes) {
    if (const int err = write_all(s_->file->get(), bytes); err != 0) throw_errno(err);
}

std::int64_t PendingFile::seek(std::int64_t offset, int whence) {
    const off_t at = ::lseek(s_->file->get(), static_cast<off_t>(offset), whence);
    if (at < 0) throw_errno(errno);
    return static_cast<std::int64_t>(at);
}

void PendingFile::write_at(std::int64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(s_->file->get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

void PendingFile::read_at(std::int64_t offset, std::span<char> into) const {
    while (!into.empty()) {
        const ssize_t n = ::pread(s_->file->get(), into.data(), into.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        if (n == 0) throw_errno(EIO);  // this program wrote the file: a short read means it was cut
        into = into.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
}

void PendingFile::resize(std::int64_t size) {
    if (::ftruncate(s_->file->get(), static_cast<off_t>(size)) != 0) throw_errno(errno);
}

std::int64_t PendingFile::size() const {
    struct stat st {};
    if (::fstat(s_->file->get(), &st) != 0) throw_errno(errno);
    return static_cast<std::int64_t>(st.st_size);
}

void PendingFile::commit() {
    require_replaceable(s_->dir.get(), s_->name);
    if (s_->temp.empty()) {
        place_anonymous(s_->file->get(), s_->dir.get(), s_->name);
    } else {
        if (const int err = s_->file->close(); err != 0) throw_errno(err);
        rename_in_place(s_->dir.get(), s_->temp, s_->name);
    }
    s_->committed = true;
    if (s_->file->get() >= 0) {
        if (const int err = s_->file->close(); err != 0) throw_errno(err);
    }
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") throw_errno(EISDIR);
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw_errno(errno);
    require_replaceable(dir.get(), name);

    Fd fd(open_anonymous(dir.get()));
    if (fd.get() < 0) {
        write_named(dir.get(), name, bytes);
        return;
    }
    if (const int err = write_all(fd.get(), bytes); err != 0) throw_errno(err);
    place_anonymous(fd.get(), dir.get(), name);
    if (const int err = fd.close(); err != 0) throw_errno(err);
}

}  // namespace sun_align::detail
