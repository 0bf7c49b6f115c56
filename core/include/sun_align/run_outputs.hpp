// Every path a run writes: planned and approved in one place, and written only through the core's writers,
// so that no output (frame, log, plot, film, the record of written frames) lands on a source, on another
// output, through a link or on anything that is not a plain file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sun_align {

/// The plot's name in the output folder.
inline constexpr const char* PLOT_FILE_NAME = "alignment_plot.png";
/// The record of the frames a run wrote, in the output folder: the next run removes only what it lists
/// and what has not changed since.
inline constexpr const char* OUTPUT_RECORD_NAME = ".lumetra_outputs";
/// The per-frame turns of a derotated run, in the output folder.
inline constexpr const char* ROTATION_LOG_NAME = "rotation_log.csv";

enum class OutputKind { frame, log, plot, film, record, rotation_log };

/// The outputs of one run and the sources none of them may touch.
struct RunOutputs {
    std::filesystem::path output_dir;
    std::vector<std::filesystem::path> sources;
    std::vector<std::filesystem::path> frames;  ///< the planned frames (empty before they are planned)
    std::filesystem::path log;
    std::filesystem::path record;
    std::optional<std::filesystem::path> plot;
    std::optional<std::filesystem::path> film;
    std::optional<std::filesystem::path> rotation_log;
};

/// How many frames of an earlier run `output_dir` still holds as that run wrote them (its record's frames,
/// still there with the size and time it recorded): what a completed run into this folder replaces or
/// removes. 0 without a record. Reads no frame's content, so it is quick enough to ask before a run.
int earlier_frame_count(const std::filesystem::path& output_dir);

/// Refuses (sun_align::Error, German) `path` as an output of `kind` in `run` when it is an address (URL)
/// rather than a file path; when it names a folder, a device, a pipe or anything else that is not a plain
/// file (a link there is replaced, never followed); when its folder is missing (unless it is the output
/// folder, which the run creates); when it is one of the sources; when it is another of the run's outputs.
void check_output(const RunOutputs& run, const std::filesystem::path& path, OutputKind kind);

/// check_output for every output of `run` but the frames, which are checked only as the others' targets.
/// With `before_frames`, the log and the record are checked only against the sources and the other outputs:
/// the output folder is created only later, and a log that cannot be written fails the run only once the
/// frames are written, with the file system's reason.
void check_run_outputs(const RunOutputs& run, bool before_frames = false);

/// Writes a whole file so that its name never shows a partial file: a new file created exclusively without
/// following links, put in place in one step over any plain file or link of that name. A folder or device
/// there is refused. Throws sun_align::Error naming the path.
void write_output_file(const std::filesystem::path& path, std::string_view bytes);

/// A file written piece by piece (the film) that gets its name only when complete. Its temporary file is
/// anonymous where the file system allows, so a killed process leaves nothing behind; else it has a fresh
/// unique name and is removed when the object goes without commit(). Every member throws sun_align::Error
/// naming the path.
class OutputFile {
  public:
    /// Checks `path` as an output of `kind` in `run`, then creates the temporary file beside it.
    OutputFile(const RunOutputs& run, const std::filesystem::path& path, OutputKind kind);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void write(std::string_view bytes);
    /// Like lseek: whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position.
    std::int64_t seek(std::int64_t offset, int whence);
    std::int64_t size() const;
    /// Checks the path again (the folder may have changed meanwhile) and puts the file in place.
    void commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sun_align
