// Reading a folder to its end once, to tell "no frames here" from "cannot look here".
#include "files/input_folder.hpp"

#include <system_error>

#include "files/system_reason.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

bool means_missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

[[noreturn]] void fail(const std::filesystem::path& dir, const std::error_code& ec) {
    throw Error("Eingabe-Ordner '" + path_text(dir) + "' kann nicht gelesen werden: " + system_reason(ec));
}

}  // namespace

void require_listable_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        if (means_missing(ec)) return;
        fail(dir, ec);
    }
    while (it != std::filesystem::directory_iterator()) {
        it.increment(ec);
        if (ec) fail(dir, ec);
    }
}

}  // namespace sun_align::detail
