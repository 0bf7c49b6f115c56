// Whole-file writes that replace the target in one step, with the errors in the core's words.
#include "outputs/atomic_file.hpp"

#include <string>
#include <system_error>

#include "files/system_reason.hpp"
#include "outputs/file_replace.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
    throw Error("Datei konnte nicht geschrieben werden: '" + path_text(path) + "' (" + reason + ")");
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    try {
        replace_file(path, bytes);
    } catch (const std::system_error& e) {
        fail(path, system_reason(e.code()));
    }
}

}  // namespace sun_align::detail
