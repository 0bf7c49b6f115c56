/*
 * Turns the path a user gives into a folder and, for a single file, a pattern for its name, and
 * lists the frames behind it. run_input_of tells folder from file and refuses the rest;
 * frames_of_input builds on its answer, so both agree on what counts as input.
 */
#include "lumetra_job/run_input.hpp"

#include <span>
#include <string_view>
#include <system_error>

#include "sun_align/image_io.hpp"
#include "sun_align/text_format.hpp"

namespace lumetra::job {
namespace {

// Any other file is no input: a single frame's folder is the input, as it always was.
bool holds_many_frames(const std::string& name) {
    for (const std::string_view pattern : many_frame_patterns())
        if (sun_align::matches_pattern(name, pattern)) return true;
    return false;
}

}  // namespace

std::vector<std::string_view> many_frame_patterns() {
    std::vector<std::string_view> patterns;
    // The spans give pattern arrays of possibly different lengths one type, which the braced list
    // needs.
    for (const auto& kind : {std::span<const std::string_view>(sun_align::VIDEO_PATTERNS),
                             std::span<const std::string_view>(sun_align::SER_PATTERNS),
                             std::span<const std::string_view>(sun_align::FITS_PATTERNS)})
        patterns.insert(patterns.end(), kind.begin(), kind.end());
    return patterns;
}

std::optional<RunInput> run_input_of(const std::filesystem::path& given) {
    std::error_code ec;
    // status follows links, so a link to a film passes as a regular file; with ec a failure gives
    // an empty result instead of an exception.
    const auto status = std::filesystem::status(given, ec);
    if (ec) return std::nullopt;
    if (std::filesystem::is_directory(status)) return RunInput{given, std::nullopt};
    if (!std::filesystem::is_regular_file(status) || !given.has_filename()) return std::nullopt;
    // A bare name such as "film.ser" has no parent path, which would leave the folder empty; "."
    // names the current one.
    const std::filesystem::path folder = given.has_parent_path() ? given.parent_path() : ".";
    try {
        const std::string name = sun_align::path_text(given.filename());
        if (!holds_many_frames(name)) return std::nullopt;
        return RunInput{folder, sun_align::literal_pattern(name)};
    } catch (const std::exception&) {
        return std::nullopt;  // a name that is no text
    }
}

std::vector<std::filesystem::path> frames_of_input(const std::filesystem::path& given) {
    const auto input = run_input_of(given);
    if (!input) return {};
    // No pattern means a folder, which is listed with the default patterns.
    if (!input->pattern) return sun_align::find_input_files(input->folder);
    return sun_align::find_input_files(input->folder, {*input->pattern});
}

}  // namespace lumetra::job
