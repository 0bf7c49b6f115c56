// One whole run: from a folder of frames to the aligned frames and the alignment log.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core/types.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sun_align/alignment_output.hpp"
#include "sun_align/field_rotation.hpp"
#include "sun_align/run_control.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/types.hpp"

namespace sun_align {

/// What a preview can show of one frame; circles in reduced coordinates, as preview_cb's.
struct FramePreview {
    std::filesystem::path path;
    Circle circle;               ///< the body's circle: the detection, or the sun placed behind the moon
    std::optional<Circle> moon;  ///< the moon's limb, in an eclipse run where it was fitted
};

/// One frame whose detection the filter did not accept.
struct FlaggedItem {
    int index = 0;
    std::filesystem::path path;  ///< as listed by find_input_files
    bool skipped = false;        ///< left out of the output (else written at a filled-in position)
    /// Why, in words for the user: the frame could not be read, showed no body, or its body's size or
    /// place did not fit the series.
    std::string reason;
};

/// One frame that a stage could not use, and why (the error's text).
struct FrameFailure {
    int index = 0;
    std::filesystem::path path;  ///< as listed by find_input_files
    std::string reason;
};

/// The result of a completed run. n_ok + n_fail == n_files - n_skip.
struct PipelineSummary {
    int n_files = 0;
    int n_bad = 0;
    int n_skip = 0;
    int n_ok = 0;
    int n_fail = 0;
    std::filesystem::path output_dir;
    std::filesystem::path csv_log;
    /// Frames that could not be read or decoded in stage 1, ascending index. They count in n_bad too,
    /// but unlike implausible frames they are faults of the input, not of the sky.
    std::vector<FrameFailure> unreadable;
    /// Output frames whose alignment or writing failed in stage 2 (n_fail of them), ascending index.
    std::vector<FrameFailure> failed;
    /// the output frames written, in output order (a failed frame's planned name is not among them)
    std::vector<std::filesystem::path> written_outputs;
    /// Where every written frame has the body's centre, full coordinates, when the run chose the place
    /// from the series (target "auto" without a crop). Empty when each frame's own middle is the place:
    /// the canvas target, or a crop, whose middle it is.
    std::optional<cv::Point2d> target;
    /// Every path the run was approved to write, the film and plot to come included: their writers take
    /// their paths from here and check them again with check_output.
    RunOutputs outputs;
    /// With PipelineOptions::hold_output_folder, the output folder still held for this run: keep it while
    /// the film and the plot are written, so that no other run enters the folder before they are. Empty
    /// otherwise: the folder was let go when the run returned.
    std::shared_ptr<OutputFolderLock> folder_lock;
};

/// The settings of one run. Callbacks may be empty; all of them are called on the thread that called
/// run_pipeline, one at a time.
struct PipelineOptions {
    // Where the frames come from.
    std::filesystem::path input_dir = ".";
    std::optional<std::vector<std::string>> patterns;

    // How each frame is looked at.
    int reduce_factor = 1;
    /// Refine every detection at full resolution on the limb itself, and look again at full resolution
    /// where the reduced frame shows no body (thin crescents). Slower; the detections become precise to
    /// hundredths of a pixel.
    bool precise_limb = false;
    /// A total solar eclipse: measure every frame as with precise_limb, fit the moon's limb too, and place
    /// the sun in the frames where the moon covers it (totality, beads, the diamond ring) from the moon's
    /// limb and its motion relative to the sun, measured over the partial frames' capture times.
    bool total_eclipse = false;
    std::optional<int> workers;
    /// The memory, in bytes, that the frames being decoded at one time may take together (estimated from
    /// each frame's header); fewer frames decode at once when frames are large, a frame larger than all
    /// of it alone. Default: half the machine's memory.
    std::optional<std::uint64_t> decode_memory_bytes;

    // Which detections the series accepts.
    double radius_thresh = 0.1;
    double disp_factor = 3.0;
    double disp_floor_frac = 0.02;
    int history = 15;
    int skip_run_threshold = 1;
    /// Judge a series whose body moves across the frame (a fixed camera) relative to its motion trend, so
    /// that no good frame is lost to the move limit; a still series runs exactly as with false.
    bool follow_motion = true;

    // The path of the body through the series.
    bool refine_fixed_radius = false;
    int excursion_window = 0;
    double excursion_tolerance_frac = 0.02;
    double smooth_sigma = 0.0;

    // Where and how each frame is put.
    std::string target = "canvas";
    bool normalize_scale = false;
    /// when set, every output is a square of this many body diameters (of the accepted frames' median
    /// radius) with the body's centre in its middle, whatever the source's size and `target`
    std::optional<double> crop_diameters;
    /// Turn every frame about the body's centre so that it keeps its orientation on a fixed tripod (camera
    /// held level, image not mirrored). Needs each frame's capture time (EXIF) and place (EXIF GPS or
    /// `location`); a run with it off is exactly the run without these fields.
    rotation::Derotate derotate = rotation::Derotate::off;
    rotation::Body body = rotation::Body::sun;
    /// the place of frames whose EXIF carries no GPS position
    std::optional<rotation::Observer> location;
    /// the camera clock's offset from UTC in minutes, for frames whose EXIF carries none
    std::optional<int> utc_offset_minutes;
    /// Seconds added to every frame's capture time for the turn, for a camera clock that ran wrong: +90
    /// for one that was 90 s behind. 0 leaves the times as the frames carry them.
    double clock_offset_seconds = 0.0;

    // What is written, and where.
    std::filesystem::path output_dir = "centered";
    int jpeg_quality = 95;
    /// Every output in one format instead of its source's own (see plan_output_paths). JPEG keeps 8 bits of
    /// each colour, PNG 16, TIFF and FITS all of a frame's precision.
    OutputFormat output_format = OutputFormat::same;
    bool sequential_names = true;
    bool numbers_only = false;
    /// Carry each source's EXIF, IPTC, XMP and ICC profile into its output.
    bool copy_metadata = true;
    std::optional<std::filesystem::path> csv_log;
    /// Leave the frames of an earlier run in the output folder. By default the frames that the folder's
    /// earlier alignment_log.csv names and this run did not write are removed after a completed run.
    bool keep_earlier_outputs = false;
    /// A film that the caller writes after the run (not the run itself): its path is checked with every
    /// other output before the detection starts and handed back in the summary's `outputs`.
    std::optional<std::filesystem::path> film_output;
    /// Likewise for the plot, written as alignment_plot.png into the output folder.
    bool plot_output = false;
    /// Hands the output folder's lock to the caller in the summary (`folder_lock`) instead of letting go
    /// of it when the run returns: for a caller that writes the film or the plot after the run.
    bool hold_output_folder = false;

    // Steering and callbacks, last.
    CancelFlag cancel_event;
    /// stage ("detect" or "align"), results taken so far (from 1), tasks of the stage
    std::function<void(const std::string& stage, int done, int total)> progress_cb;
    /// one log line, without a line end
    std::function<void(const std::string& message)> log_cb;
    /// one successful detection in stage 1: the frame's path and its circle in reduced coordinates
    std::function<void(const std::filesystem::path& path, double cx, double cy, double r)> preview_cb;
    /// when set, called instead of preview_cb with all a preview can show of the frame; an eclipse run
    /// also shows the covered frames here (and through preview_cb) once it has placed the sun in them
    std::function<void(const FramePreview& frame)> frame_preview_cb;
    /// the frames not accepted, ascending index; at most once per run
    std::function<void(const std::vector<FlaggedItem>& items)> flagged_cb;
    /// one output frame written in stage 2 (in the order of completion), so that a caller whose run is
    /// cancelled knows what it leaves behind
    std::function<void(const std::filesystem::path& output)> written_cb;
};

/// Runs one whole run. Returns only when all of its pools have ended.
/// Throws Cancelled on a cancel request, sun_align::Error (German message) on any other failure of the
/// run as a whole. Refuses, before writing anything, a run whose output folder is the input folder or one
/// of whose outputs (check_run_outputs) would overwrite a source frame or another output.
PipelineSummary run_pipeline(const PipelineOptions& options);

}  // namespace sun_align
