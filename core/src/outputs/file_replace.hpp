// Putting a whole file in place so that its name never shows a partial file, and writing through nothing
// that someone else could have planted beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace sun_align::detail {

/// Whether `name` is one this program gives its temporary files where the file system has no anonymous
/// ones: ".lumetra-", 16 lower-case hexadecimal digits, ".tmp".
bool is_temporary_name(std::string_view name);

/// Writes `bytes` to a new file in the folder of `path` and then puts that file in place under the
/// name of `path` in one step, replacing any entry of that name (a link there is replaced, never
/// followed). The new file is created exclusively and never follows a link: anonymous where the file
/// system allows (it cannot outlive the process), else under a fresh unique name that is removed on
/// failure. On failure an existing file at `path` stays as it was.
/// Throws std::system_error with the system's error.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

/// A file written piece by piece (a film) that gets its name only when complete. Created like the new
/// file of replace_file: exclusively, never through a link, anonymous where the file system allows (a
/// killed process then leaves nothing behind), else under a fresh unique name that the destructor removes
/// unless the file was put in place. All members throw std::system_error with the system's error.
class PendingFile {
  public:
    explicit PendingFile(const std::filesystem::path& path);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    void write(std::string_view bytes);
    /// Moves the write position like lseek (whence SEEK_SET, SEEK_CUR or SEEK_END); the new position.
    std::int64_t seek(std::int64_t offset, int whence);
    /// Writes at `offset` without moving the write position. Calls for parts that do not overlap may run
    /// on several threads at once.
    void write_at(std::int64_t offset, std::string_view bytes);
    /// Reads exactly `into.size()` bytes from `offset` (a part written before); like write_at, thread-safe.
    void read_at(std::int64_t offset, std::span<char> into) const;
    /// Cuts or extends (with zeros) the file to `size` bytes.
    void resize(std::int64_t size);
    /// The file's size so far.
    std::int64_t size() const;
    /// Puts the whole file in place under the path's name in one step, replacing any entry of that name
    /// (a link there is replaced, never followed) unless it is a folder, a device or anything else that is
    /// not a regular file or a link: that is looked at again just before, and refused.
    void commit();

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace sun_align::detail
