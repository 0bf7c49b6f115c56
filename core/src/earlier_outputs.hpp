// Frames an earlier run left in the output folder: read from its alignment log before the new run
// replaces that log, removed once the new run has written its own frames and log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sun_align::detail {

/// The output names of an earlier run, as its alignment log lists them.
struct EarlierOutputs {
    std::filesystem::path output_dir;
    std::vector<std::string> names;  ///< base names from the `output_file` column, as written
};

/// What the clean-up did: frames removed, and one text per named frame that could not be removed.
struct EarlierCleanup {
    int removed = 0;
    std::vector<std::string> failures;
};

/// The output column of one alignment log text (CSV with minimal quoting, CR LF or LF line ends). Empty
/// when the text has no header with an `output_file` column.
std::vector<std::string> output_names_of_log(const std::string& csv_text);

/// The names that `output_dir`/alignment_log.csv lists; none when there is no such log or it cannot be
/// read. Never fails: a damaged earlier log only means nothing is cleaned up.
EarlierOutputs read_earlier_outputs(const std::filesystem::path& output_dir);

/// Removes the frames of `earlier` that the new run did not plan (`planned`, its output paths) and that
/// are regular files directly in the output folder with an image extension, neither a symbolic link, nor
/// one of `sources`, nor `keep` (the new alignment log). Anything else in the folder stays untouched.
EarlierCleanup remove_earlier_outputs(const EarlierOutputs& earlier,
                                      const std::vector<std::optional<std::filesystem::path>>& planned,
                                      const std::vector<std::filesystem::path>& sources,
                                      const std::filesystem::path& keep);

/// The run's log lines about the clean-up: one per frame that could not be removed, then the count of
/// those removed; none when nothing was named.
std::vector<std::string> cleanup_log_lines(const EarlierCleanup& cleanup);

}  // namespace sun_align::detail
