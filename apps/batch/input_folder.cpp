// Telling a missing, a wrong-kind and an unreadable input folder apart.
#include "input_folder.hpp"

#include <system_error>

#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace batch_cli {

// Narrows the problem down by probing the path in steps, from its existence to its kind to an
// actual listing, and stops at the first step that fails.
std::optional<std::string> input_folder_problem(const std::filesystem::path& dir) {
    const std::string name = "Eingabe-Ordner '" + sun_align::path_text(dir) + "'";
    std::error_code ec;
    const auto status = std::filesystem::status(dir, ec);
    // Tested before ec, because status() can set ec for a missing path as well.
    if (status.type() == std::filesystem::file_type::not_found) return name + " existiert nicht.";
    if (ec) return name + " kann nicht gelesen werden (" + sun_align::system_reason(ec) + ").";
    if (!std::filesystem::is_directory(status)) return name + " ist kein Ordner.";
    // A folder's status is available without read permission; opening it shows the rest.
    std::filesystem::directory_iterator listing(dir, ec);
    if (ec) return name + " kann nicht gelesen werden (" + sun_align::system_reason(ec) + ").";
    return std::nullopt;
}

}  // namespace batch_cli
