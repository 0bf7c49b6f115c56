// The ways the run reads a file it did not make, over the platform's one primitive.
#include "files/whole_file.hpp"

namespace sun_align::detail {

FileBytes read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          const CancelFlag& cancel) {
    return read_checked_file(path, max_bytes, cancel, false, false);
}

FileBytes read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          const CancelFlag& cancel) {
    return read_checked_file(path, max_bytes, cancel, false, true);
}

FileBytes read_own_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    return read_checked_file(path, max_bytes, {}, true, true);
}

}  // namespace sun_align::detail
