// Whole-file writes through a temporary sibling and a rename.
#include "atomic_file.hpp"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
    throw Error("Datei konnte nicht geschrieben werden: '" + path_text(path) + "' (" + reason + ")");
}

std::string errno_text(int err) {
    return std::error_code(err != 0 ? err : EIO, std::generic_category()).message();
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // A sibling, so that the rename stays within one file system and replaces the target in one step.
    std::string temp_name(".");
    temp_name += path_text(path.filename());
    temp_name += ".tmp";
    auto temp = path;
    temp.replace_filename(path_from_text(temp_name));
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) fail(path, errno_text(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            const int err = errno;
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            fail(path, errno_text(err));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        fail(path, ec.message());
    }
}

}  // namespace sun_align::detail
