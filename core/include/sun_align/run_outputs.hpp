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

/// The alignment log's name in the output folder (unless a run names another path).
inline constexpr const char* ALIGNMENT_LOG_NAME = "alignment_log.csv";
/// The film's name in the output folder when the desktop program makes it.
inline constexpr const char* FILM_FILE_NAME = "timelapse.mp4";
/// The plot's name in the output folder.
inline constexpr const char* PLOT_FILE_NAME = "alignment_plot.png";
/// The record of the frames a run wrote, in the output folder: the next run removes only what it lists
/// and what has not changed since.
inline constexpr const char* OUTPUT_RECORD_NAME = ".lumetra_outputs";
/// The per-frame turns of a derotated run, in the output folder.
inline constexpr const char* ROTATION_LOG_NAME = "rotation_log.csv";
/// The lock that keeps a second run out of an output folder in use; it holds the holder's process number.
inline constexpr const char* OUTPUT_LOCK_NAME = ".lumetra_lock";

class FolderLockFile;  // the platform's hold on the lock file

/// An output folder taken for one run, from before its first output until its last (the film and the plot
/// after the frames included): a second run into the folder is refused meanwhile, and every temporary
/// file of this program found in it belongs to a run that has ended. The system lets go of it when the
/// process ends, however it ends.
class OutputFolderLock {
  public:
    /// Takes `output_dir` (which exists) without waiting and removes the temporary files that ended runs
    /// left in it. Throws sun_align::Error (German): the folder is in use by another run (naming its
    /// process), something that is not a plain file stands at the lock's name, or no file can be made in
    /// the folder (read-only, no permission: the system's reason).
    explicit OutputFolderLock(const std::filesystem::path& output_dir);
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;
    ~OutputFolderLock();

    /// How many temporary files of ended runs the constructor removed.
    int stale_temporaries_removed() const { return stale_removed_; }

  private:
    std::unique_ptr<FolderLockFile> file_;
    int stale_removed_ = 0;
};

enum class OutputKind { frame, log, plot, film, record, rotation_log, lock };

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
    std::filesystem::path lock;  ///< the folder's lock file; empty where the run takes none
};

/// How many frames of an earlier run `output_dir` still holds as that run wrote them (its record's frames,
/// still there with the size and time it recorded): what a completed run into this folder replaces or
/// removes. 0 without a record. Reads no frame's content, so it is quick enough to ask before a run.
int earlier_frame_count(const std::filesystem::path& output_dir);

/// A file of an earlier run as the output folder's record lists it: what it takes to tell later that the
/// file is still that run's and nobody else's.
struct RecordedOutput {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint32_t crc = 0;
};

/// The file `name` directly in `output_dir` when the folder's record lists it and it still has the size,
/// time and content recorded (a plain file, not a link); empty otherwise: then it is not this program's
/// to remove. Never throws.
std::optional<RecordedOutput> recorded_output(const std::filesystem::path& output_dir,
                                              const std::string& name);

/// Whether the file is still exactly what recorded_output found (a plain file, same size, time, content).
bool still_as_recorded(const RecordedOutput& output);

/// Adds `file`, written by `run` after its frames (the film), to the record in the output folder, so that a
/// later run knows it as this program's; a file outside the output folder is not recorded. Throws
/// sun_align::Error when the record cannot be written.
void add_to_output_record(const RunOutputs& run, const std::filesystem::path& file);

/// Refuses (sun_align::Error, German) `path` as an output of `kind` in `run` when it is an address (URL)
/// rather than a file path; when it names a folder, a device, a pipe or anything else that is not a plain
/// file (a link there is replaced, never followed); when its folder is missing (unless it is the output
/// folder, which the run creates); when it is one of the sources; when it is another of the run's outputs
/// (for a frame: one of the others than the frames, which are planned apart from each other).
void check_output(const RunOutputs& run, const std::filesystem::path& path, OutputKind kind);

/// check_output for every output of `run` but the frames, which are checked only as the others' targets.
/// With `before_frames`, the log, the record and the lock (written by the run itself into a folder it may
/// create only later) are checked against the sources and the other outputs, and for what stands at their
/// own name (a folder, a device, a pipe), but not for their folder: a missing or unusable folder fails the
/// run when the output folder is created, with the file system's reason.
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
