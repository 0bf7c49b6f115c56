// What a run reads: a folder of frames, or one file of many frames (a film, a recording, a FITS cube)
// chosen on its own, so that a film beside the frames is never needed as a folder of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::job {

struct RunInput {
    std::filesystem::path folder;
    /// For a file: the pattern that lists that file alone (sun_align::literal_pattern of its name).
    std::optional<std::string> pattern;
};

/// The name patterns of the kinds of file that hold many frames and may be the input on their own: films,
/// SER recordings, FITS files.
std::vector<std::string_view> many_frame_patterns();

/// `given` as a run takes it: a folder as itself, a regular file (also behind a link) of a kind that holds
/// many frames (a film, a SER recording, a FITS file) as its folder and the pattern of its name. Empty when
/// `given` names neither (nothing, a single picture, a pipe, a device).
std::optional<RunInput> run_input_of(const std::filesystem::path& given);

/// The frames a run of `given` lists with its default patterns: a folder's (sun_align::find_input_files),
/// a file's (listed by its pattern, as the run lists it); none when `given` names neither.
std::vector<std::filesystem::path> frames_of_input(const std::filesystem::path& given);

}  // namespace lumetra::job
