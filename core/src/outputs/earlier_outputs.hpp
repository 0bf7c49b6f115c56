// Frames an earlier run left in the output folder: read from the record that run wrote before the new run
// replaces it, removed once the new run has written its own frames and log, and only while unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sun_align::detail {

/// One frame as a run wrote it: enough to tell later whether the file is still that frame.
struct FileStamp {
    std::string name;  ///< base name in the output folder
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint32_t crc = 0;  ///< CRC-32 of the whole content
    bool operator==(const FileStamp&) const = default;
};

/// The stamp of a regular file (not a link), or empty when there is none or it cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

/// The record's text: a header line naming its kind, then one line per frame.
std::string record_text(const std::vector<FileStamp>& stamps);

/// The frames a record text lists, in its order; empty for a text that is not such a record. Lines that
/// do not parse are left out, and so are names `wanted` (when given) turns down.
std::vector<FileStamp> parse_record(std::string_view text,
                                    const std::function<bool(std::string_view)>& wanted = {});

/// The frames an earlier run wrote into the output folder, as its record lists them.
struct EarlierOutputs {
    std::filesystem::path output_dir;
    std::vector<FileStamp> frames;
};

/// What the clean-up did: frames removed, frames listed but changed since (left alone), and one text per
/// listed frame that could not be removed.
struct EarlierCleanup {
    int removed = 0;
    int changed = 0;
    std::vector<std::string> failures;
};

/// The frames that `output_dir`'s record lists and that stand in the folder as files or links now (each
/// name once, plain names with an image extension only); none when there is no record or it cannot be
/// read. Never fails: a damaged record only means nothing is cleaned up. An alignment log is never consulted:
/// any program may write a file of that name.
EarlierOutputs read_earlier_outputs(const std::filesystem::path& output_dir);

/// Removes the frames of `earlier` that the new run did not plan (`planned`, its output paths), that are
/// regular files directly in the output folder with an image extension, neither a symbolic link, nor one of
/// `sources`, nor one of `keep` (the new log and record), and whose size, time and content still match the
/// record. Anything else in the folder stays untouched.
EarlierCleanup remove_earlier_outputs(const EarlierOutputs& earlier,
                                      const std::vector<std::optional<std::filesystem::path>>& planned,
                                      const std::vector<std::filesystem::path>& sources,
                                      const std::vector<std::filesystem::path>& keep);

/// The run's log lines about the clean-up: one per frame that could not be removed, then the count of
/// those removed; none when nothing was named.
std::vector<std::string> cleanup_log_lines(const EarlierCleanup& cleanup);

}  // namespace sun_align::detail
