// A file the run did not make, kept open for reads at any place: checked once to be a regular file on the
// descriptor every later read goes through, so that a container of many frames is read piece by piece
// without ever being swapped for a pipe or a device in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// All members throw std::system_error with the system's error (ENOTSUP for a pipe, device or socket;
/// EISDIR for a folder), and Cancelled where a cancel flag is taken.
class CheckedFile {
  public:
    /// Opens `path` without blocking (links are followed: a source may be one) and refuses anything that
    /// is not a regular file.
    explicit CheckedFile(const std::filesystem::path& path);
    CheckedFile(CheckedFile&&) noexcept;
    CheckedFile& operator=(CheckedFile&&) noexcept;
    ~CheckedFile();

    /// The size the file had when it was opened.
    std::uint64_t size() const;

    /// What tells this file from another one, or from itself changed: its volume and number there, its
    /// size and its last change, as they were when it was opened.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t number = 0;
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const Identity&) const = default;
    };
    const Identity& identity() const;

    /// Up to `count` bytes from `offset`; fewer only where the file ends. `cancel` is looked at between
    /// chunks, so a large read stops within a moment.
    std::vector<unsigned char> read_at(std::uint64_t offset, std::size_t count,
                                       const CancelFlag& cancel = {}) const;

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace sun_align::detail
