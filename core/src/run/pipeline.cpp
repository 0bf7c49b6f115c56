// One whole run: listing, parallel detection, optional refinement, filter, target, parallel alignment, log.
#include "sun_align/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "detection/frame_detection.hpp"
#include "detection/thin_band.hpp"
#include "eclipse/covered_sun.hpp"
#include "eclipse/eclipse_run.hpp"
#include "files/camera_clock.hpp"
#include "files/decode_budget.hpp"
#include "files/frame_read.hpp"
#include "files/image_header.hpp"
#include "files/input_folder.hpp"
#include "files/other_kinds.hpp"
#include "files/system_reason.hpp"
#include "files/time_sources.hpp"
#include "formats/container_frame.hpp"
#include "formats/ser_frame.hpp"
#include "outputs/aligned_picture.hpp"
#include "outputs/earlier_outputs.hpp"
#include "outputs/output_guard.hpp"
#include "outputs/recording_outputs.hpp"
#include "outputs/rotation_log.hpp"
#include "rotation/derotation.hpp"
#include "run/thread_pool.hpp"
#include "series/motion_follow.hpp"
#include "series/motion_model.hpp"
#include "series/plausibility_filter_seeded.hpp"
#include "sun_align/alignment_log.hpp"
#include "sun_align/alignment_output.hpp"
#include "sun_align/circle_fit.hpp"
#include "sun_align/coordinates.hpp"
#include "sun_align/crop_window.hpp"
#include "sun_align/disc_detection.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/plausibility_filter.hpp"
#include "sun_align/precise_limb.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/statistics.hpp"
#include "sun_align/text_format.hpp"
#include "sun_align/trajectory.hpp"
#include "sun_align/types.hpp"

namespace sun_align {
namespace {

using Clock = std::chrono::steady_clock;
using std::filesystem::path;

struct DetectOutcome {
    std::size_t index = 0;
    FrameDetection found;
    std::string error;
};

struct RefineOutcome {
    std::size_t index = 0;
    Circle circle;
};

/// What the align stage wrote: the counts, and the written frames in the order of the series.
struct AlignTally {
    int n_ok = 0;
    int n_fail = 0;
    std::vector<std::filesystem::path> written;
};

struct AlignOutcome {
    std::size_t index = 0;
    bool ok = false;
    std::string error;
};

/// The frames written so far, as the record lists them: filled by the tasks themselves, so that a frame
/// on disk is listed even when the run ends before the calling thread has taken its result.
class WrittenStamps {
  public:
    void add(detail::FileStamp stamp) {
        const std::lock_guard lock(mutex_);
        stamps_.push_back(std::move(stamp));
    }
    /// Only once every task has ended.
    std::vector<detail::FileStamp> take() {
        const std::lock_guard lock(mutex_);
        return std::move(stamps_);
    }

  private:
    std::mutex mutex_;
    std::vector<detail::FileStamp> stamps_;
};

/// Everything the stages after the filter need, indexed by frame.
struct FilterOutcome {
    std::vector<std::optional<Circle>> final_points;
    std::vector<bool> accepted;
    std::vector<bool> skip;
    int n_bad = 0;
    int n_skip = 0;
};

void check_cancel(const CancelFlag& cancel_event) {
    if (cancel_event && cancel_event->load()) throw Cancelled();
}

// A log line carries no line end, and OpenCV's messages end with one.
std::string error_text(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string file_name(const path& p) { return path_text(p.filename()); }

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::string_view UNDECODABLE = "Bild konnte nicht gelesen werden";

/// Runs one frame's work in a pool task: empty when it went through, else the reason it failed, as the
/// log names it. A cancel request is not a failure of the frame and ends the task.
template <typename Work>
std::string failure_of(Work&& work) {
    try {
        work();
        return {};
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
        return "unbekannter Fehler";
    }
}

bool is_count_line(std::size_t done, std::size_t total) { return done % 50 == 0 || done == total; }

/// How a stage lets go of its tasks that have not started when it ends early (a cancel request, an error
/// from a task or from a callback on the calling thread).
enum class Unstarted {
    withdraw,  ///< dropped from the pool; they never run
    abandon,   ///< left queued; each starts, finds the stage's abandon flag set and ends at once
};

/// The calling thread's side of one pool: takes `count` results in the order of completion. Whatever
/// ends the stage early lets go of the unstarted tasks first, so the error does not wait for the rest
/// of the stage; the pool's destructor then lets the tasks already running end before it leaves.
template <typename R, typename Handle>
void take_results(ThreadPool<R>& pool, std::size_t count, Unstarted unstarted, std::atomic<bool>& abandoned,
                  Handle&& handle) {
    try {
        for (std::size_t done = 1; done <= count; ++done) handle(done, pool.next_completed());
    } catch (...) {
        abandoned.store(true);
        if (unstarted == Unstarted::withdraw) pool.cancel_pending();
        throw;
    }
    pool.shutdown();
}

class Run {
  public:
    explicit Run(const PipelineOptions& options)
        : o_(options), budget_(options.decode_memory_bytes.value_or(detail::default_decode_budget())) {}

    PipelineSummary execute();

  private:
    bool precise() const { return o_.precise_limb || o_.total_eclipse; }
    void log(const std::string& line) const {
        if (o_.log_cb) o_.log_cb(line);
    }
    void progress(const std::string& stage, std::size_t done, std::size_t total) const {
        if (o_.progress_cb) o_.progress_cb(stage, static_cast<int>(done), static_cast<int>(total));
    }

    RunOutputs prepare(const path& csv_path);
    void detection(int threads);
    detail::MotionModel motion() const;
    std::optional<double> accepted_radius(const FilterOutcome& filtered) const;
    void report_left_out(const FilterOutcome& filtered, std::optional<double> ref_r_small) const;
    std::vector<Circle> cleaned_path(const FilterOutcome& filtered, const detail::MotionModel& motion) const;
    std::optional<cv::Point2d> auto_target(const std::vector<Circle>& full_centers) const;
    std::vector<path> frame_targets(const OutputPlan& plan) const;
    void finish_outputs(const RunOutputs& outputs, const FilterOutcome& filtered,
                        const std::vector<Circle>& full_centers, const OutputPlan& plan,
                        const detail::EarlierOutputs& earlier);
    PipelineSummary summary(const FilterOutcome& filtered, AlignTally tally, const path& csv_path,
                            RunOutputs outputs);

    void refuse_output_in_input() const;
    RunOutputs planned_outputs(const path& csv_path) const;
    void plan_derotation();
    void create_output_dir() const;
    int thread_count() const;
    void detect_stage(int threads);
    void look_again_at_cut_bands(int threads);
    void refine_stage(int threads);
    void common_radius_stage();
    void note_missing() const;
    void preview(std::size_t i, const Circle& circle) const;
    FilterOutcome filter_stage(const detail::MotionModel& motion) const;
    std::string flag_reason(std::size_t i, double accepted_median_r) const;
    std::vector<Circle> full_positions(const FilterOutcome& filtered) const;
    AlignTally align_stage(int threads, OutputPlan& plan, const RunOutputs& outputs,
                           const std::vector<Circle>& full_centers, std::optional<double> ref_r_small,
                           std::optional<double> target_cx, std::optional<double> target_cy);
    void record_unfinished_run(const RunOutputs& outputs, const detail::EarlierOutputs& earlier);

    const PipelineOptions& o_;
    std::vector<path> files_;
    std::vector<std::optional<Circle>> detect_results_;
    std::vector<std::optional<HullResult>> hull_pts_;
    std::vector<FrameFailure> unreadable_;
    std::vector<FrameFailure> failed_;
    /// Set when a stage ends early; its tasks that start afterwards end at once.
    std::atomic<bool> abandoned_{false};
    std::vector<std::optional<LimbFit>> limb_fits_;
    /// precise modes: the frames whose limb fit vouches for itself (empty otherwise)
    std::vector<bool> vouched_;
    std::optional<cv::Point2d> placed_target_;  ///< as PipelineSummary::target, once align_stage has run
    eclipse::CoveredSun covered_sun_;
    detail::TimeSourceTally time_sources_;  ///< counted where capture times are used
    /// per frame, when derotating: its capture time, parallactic angle and turn; empty for a frame whose
    /// file could not be read
    std::vector<std::optional<rotation::FrameTurn>> turns_;
    /// the turns of the frames that have one, in frame order, for the log line
    std::vector<rotation::FrameTurn> planned_turns_;
    detail::DecodeBudget budget_;
    std::shared_ptr<OutputFolderLock> folder_lock_;
    WrittenStamps written_stamps_;
    bool record_written_ = false;
    std::vector<std::uint64_t> full_decode_memory_;
    int longest_frame_side_ = 0;
};

// Also with names that do not collide: the aligned copies would be taken as sources by the next run.
void Run::refuse_output_in_input() const {
    if (detail::same_folder(o_.output_dir, o_.input_dir)) {
        throw Error("Ausgabe-Ordner '" + path_text(o_.output_dir) +
                    "' ist der Eingabe-Ordner: die ausgerichteten Bilder würden zwischen die Originalbilder "
                    "geschrieben. Bitte einen anderen Ordner wählen.");
    }
}

RunOutputs Run::planned_outputs(const path& csv_path) const {
    RunOutputs outputs;
    outputs.output_dir = o_.output_dir;
    outputs.sources = files_;
    outputs.log = csv_path;
    outputs.record = o_.output_dir / OUTPUT_RECORD_NAME;
    if (o_.plot_output) outputs.plot = o_.output_dir / PLOT_FILE_NAME;
    outputs.film = o_.film_output;
    if (o_.derotate != rotation::Derotate::off) outputs.rotation_log = o_.output_dir / ROTATION_LOG_NAME;
    outputs.lock = o_.output_dir / OUTPUT_LOCK_NAME;
    return outputs;
}

// Time and place of every frame are read before the long detection, so that a missing one stops the run
// at once.
// The turn log's path is planned and checked with every other output.
void Run::plan_derotation() {
    if (o_.derotate == rotation::Derotate::off) return;
    rotation::PlaceHints hints{o_.location, std::nullopt};
    if (o_.utc_offset_minutes) hints.utc_offset = std::chrono::minutes(*o_.utc_offset_minutes);
    hints.clock_correction = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(o_.clock_offset_seconds));
    if (o_.clock_offset_seconds != 0.0)
        log("  Uhr-Korrektur: " + format_shortest(o_.clock_offset_seconds) + " s auf jede Aufnahmezeit");
    const auto skies = rotation::frame_skies(files_, hints, o_.cancel_event);
    std::vector<rotation::FrameSky> known;
    detail::TimeSourceTally sources;
    for (const auto& sky : skies)
        if (sky) {
            known.push_back(*sky);
            sources.count(sky->time_source);
        }
    if (const auto line = detail::time_sources_line(sources)) log(*line);
    planned_turns_ = rotation::plan_turns(o_.derotate, o_.body, known);
    rotation::require_above_horizon(o_.body, skies, files_);
    turns_.assign(files_.size(), std::nullopt);
    for (std::size_t i = 0, k = 0; i < skies.size(); ++i)
        if (skies[i]) turns_[i] = planned_turns_[k++];
}

void Run::create_output_dir() const {
    std::error_code ec;
    std::filesystem::create_directories(o_.output_dir, ec);
    if (ec) {
        throw Error("Ausgabe-Ordner '" + path_text(o_.output_dir) +
                    "' konnte nicht angelegt werden: " + detail::system_reason(ec));
    }
}

int Run::thread_count() const {
    if (o_.workers && *o_.workers != 0) return *o_.workers;  // a negative count is refused by the pool
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 0) return 4;
    return static_cast<int>(std::min(processors, static_cast<unsigned>(MAX_WORKERS)));
}

void Run::detect_stage(int threads) {
    const std::size_t n = files_.size();
    detect_results_.assign(n, std::nullopt);
    hull_pts_.assign(n, std::nullopt);
    limb_fits_.assign(n, std::nullopt);
    covered_sun_ = eclipse::CoveredSun(o_.total_eclipse, n);
    full_decode_memory_.assign(n, 0);

    ThreadPool<DetectOutcome> pool(threads);
    for (std::size_t i = 0; i < n; ++i) {
        pool.submit([i, frame = files_[i],
                     mode = DetectionMode{o_.reduce_factor, precise(), o_.total_eclipse},
                     cancel = o_.cancel_event, abandoned = &abandoned_, budget = &budget_] {
            check_cancel(cancel);
            if (abandoned->load()) throw Cancelled();
            DetectOutcome outcome{i, {}, {}};
            outcome.error = failure_of([&] { detect_frame(frame, mode, *budget, cancel, outcome.found); });
            return outcome;
        });
    }
    // Tasks not yet started stay queued on cancel: each starts, sees the flag and ends at once.
    take_results(pool, n, Unstarted::abandon, abandoned_, [&](std::size_t done, DetectOutcome outcome) {
        const path& frame = files_[outcome.index];
        FrameDetection& found = outcome.found;
        const std::size_t index = outcome.index;
        const std::string& error = outcome.error;
        full_decode_memory_[index] = found.full_decode_memory;
        if (found.decoded) longest_frame_side_ = std::max(longest_frame_side_, found.longest_side);
        if (!found.decoded) {
            unreadable_.push_back(FrameFailure{static_cast<int>(index), frame,
                                               error.empty() ? std::string(UNDECODABLE) : error});
        }
        if (o_.total_eclipse && found.decoded) time_sources_.count(found.time_source);
        if (found.eclipse) covered_sun_.keep(index, std::move(*found.eclipse));
        if (found.limb) {
            const Circle c = full_to_reduced(found.limb->circle, o_.reduce_factor);
            detect_results_[index] = c;
            limb_fits_[index] = std::move(found.limb);
            preview(index, c);
        } else if (found.disc) {
            const Circle fit = found.disc->circle;
            detect_results_[index] = fit;
            hull_pts_[index] = std::move(found.disc->hull);
            preview(index, fit);
        } else if (!error.empty()) {
            log("  [" + std::to_string(done) + "/" + std::to_string(n) + "] " + file_name(frame) +
                ": Fehler (" + error + ")");
        }
        progress("detect", done, n);
        if (is_count_line(done, n)) {
            log("  ... " + std::to_string(done) + "/" + std::to_string(n) + " erkannt");
        }
    });
    if (const auto line = detail::time_sources_line(time_sources_)) log(*line);
    // An eclipse run places the sun behind the moon first; the frames it places are not missing.
    if (!covered_sun_.active()) note_missing();
}

// The thin crescents of a default run that only the second look found tell the body's radius; a frame
// whose reduced outline is a piece of such a band, which the clean-up cut, is measured at full resolution
// too. A series whose frames the reduced chain finds alone is not looked at again.
void Run::look_again_at_cut_bands(int threads) {
    if (precise()) return;
    const auto cut = detail::cut_bands(detect_results_, hull_pts_, limb_fits_, o_.reduce_factor);
    if (cut.empty()) return;
    ThreadPool<DetectOutcome> pool(threads);
    for (const std::size_t i : cut) {
        pool.submit([i, frame = files_[i], mode = DetectionMode{o_.reduce_factor, false, false, true},
                     cancel = o_.cancel_event, abandoned = &abandoned_, budget = &budget_] {
            check_cancel(cancel);
            if (abandoned->load()) throw Cancelled();
            DetectOutcome outcome{i, {}, {}};
            outcome.error = failure_of([&] { detect_frame(frame, mode, *budget, cancel, outcome.found); });
            return outcome;
        });
    }
    // A frame that gives no limb this time (or cannot be read again) keeps what it gave before.
    take_results(pool, cut.size(), Unstarted::abandon, abandoned_, [&](std::size_t, DetectOutcome outcome) {
        if (!outcome.found.limb) return;
        const std::size_t i = outcome.index;
        const Circle c = full_to_reduced(outcome.found.limb->circle, o_.reduce_factor);
        detect_results_[i] = c;
        hull_pts_[i].reset();
        limb_fits_[i] = std::move(outcome.found.limb);
        preview(i, c);
    });
}

// A frame's circle (reduced coordinates) to the preview callbacks, with the moon's limb of an eclipse run.
void Run::preview(std::size_t i, const Circle& circle) const {
    if (o_.frame_preview_cb) {
        FramePreview frame{files_[i], circle, std::nullopt};
        frame.moon = covered_sun_.moon(i, o_.reduce_factor);
        o_.frame_preview_cb(frame);
    } else if (o_.preview_cb) {
        o_.preview_cb(files_[i], circle.cx, circle.cy, circle.r);
    }
}

// The count line counts the frames looked at; the frames that showed nothing are told apart here, so that
// "n/n erkannt" never stands uncontradicted before a run that finds nothing to align to.
void Run::note_missing() const {
    const auto n_missing = std::count(detect_results_.begin(), detect_results_.end(), std::nullopt);
    if (n_missing > 0) {
        log("  Hinweis: In " + std::to_string(n_missing) + " der " + std::to_string(detect_results_.size()) +
            " untersuchten Bilder wurde keine Sonne gefunden.");
    }
}

void Run::refine_stage(int threads) {
    std::vector<double> good_r0;
    for (const auto& d : detect_results_) {
        if (d) good_r0.push_back(d->r);
    }
    // Precise mode keeps no hulls: its short arcs take the common radius from their own limb edges.
    if (!o_.refine_fixed_radius || good_r0.size() < 3 || precise()) return;

    const double ref_r_for_refine = median(good_r0);
    log("  Referenz-Sonnenradius (Median aus allen Bildern): " + format_fixed(ref_r_for_refine, 1) +
        "px (verkleinerte Koordinaten) -- verfeinere Mittelpunkte bei festem Radius ...");
    {
        ThreadPool<RefineOutcome> pool(threads);
        std::size_t submitted = 0;
        for (std::size_t i = 0; i < detect_results_.size(); ++i) {
            // A frame found by the full-resolution second look has no reduced hull; its limb fit is
            // already finer than the fixed-radius refinement.
            if (!detect_results_[i] || !hull_pts_[i]) continue;
            // Each task reads only its own entries; the calling thread replaces an entry only after
            // that task has finished.
            pool.submit([this, i, ref_r_for_refine] {
                check_cancel(o_.cancel_event);
                const Circle start = *detect_results_[i];
                const cv::Point2d c =
                    refine_center_fixed_radius(hull_pts_[i]->points, start.cx, start.cy, ref_r_for_refine);
                return RefineOutcome{i, Circle{c.x, c.y, start.r}};
            });
            ++submitted;
        }
        take_results(pool, submitted, Unstarted::withdraw, abandoned_,
                     [&](std::size_t, RefineOutcome r) { detect_results_[r.index] = r.circle; });
    }
    log("  Verfeinerung abgeschlossen.");
}

void Run::common_radius_stage() {
    // A default run holds limb fits only for the frames its second look found, thin crescents whose short
    // arcs show their radius poorly: among themselves they know it better. Every other frame stays as
    // the reduced detection found it.
    if (!precise()) {
        const auto circles = fit_short_arcs_at_common_radius(limb_fits_);
        for (std::size_t i = 0; i < circles.size(); ++i) {
            if (circles[i] && limb_fits_[i])
                detect_results_[i] = full_to_reduced(*circles[i], o_.reduce_factor);
        }
        limb_fits_.clear();
        limb_fits_.shrink_to_fit();
        return;
    }
    vouched_ = self_vouching_fits(limb_fits_);
    // An eclipse run places its thinnest crescents by their shape, from the sun's radius and the moon's
    // motion measured on the partial frames' limbs as seen; those stay as they are measured.
    const auto circles = fit_short_arcs_at_common_radius(
        limb_fits_, ShortArcRule::weighted, o_.total_eclipse ? SeeingRule::ignored : SeeingRule::moves_limb);
    for (std::size_t i = 0; i < circles.size(); ++i) {
        if (circles[i]) detect_results_[i] = full_to_reduced(*circles[i], o_.reduce_factor);
    }
    limb_fits_.clear();
    limb_fits_.shrink_to_fit();
    if (covered_sun_.active()) {
        const auto placed = covered_sun_.place(
            files_, detect_results_, o_.reduce_factor, [this](const std::string& line) { log(line); },
            o_.cancel_event, vouched_);
        // The covered frames had nothing to show while they were read; now they have the sun's place.
        for (const std::size_t i : placed) preview(i, *detect_results_[i]);
        covered_sun_.forget();
        note_missing();
    }
}

FilterOutcome Run::filter_stage(const detail::MotionModel& motion) const {
    FilterOutcome out;
    // An eclipse is shot with the filter taken off and put back on by hand, and the camera is knocked
    // where it is: a step that stays. Its first frame, beads or the first partial, is too precious to lose.
    // (A moving body's trend takes a lasting shift as a break of its own.)
    const auto step_start = o_.total_eclipse ? detail::StepStart::kept : detail::StepStart::rejected;
    FilterResult filtered =
        motion.active
            ? detail::filter_following(detect_results_, motion, o_.radius_thresh, o_.disp_factor,
                                       o_.disp_floor_frac, o_.history, vouched_)
            : detail::filter_sequence_seeded(detect_results_, o_.radius_thresh, o_.disp_factor,
                                             o_.disp_floor_frac, o_.history, {}, step_start, vouched_);
    out.final_points = std::move(filtered.final_points);
    out.accepted = std::move(filtered.accepted);
    out.skip = compute_skip_mask(out.accepted, o_.skip_run_threshold);
    out.n_bad = static_cast<int>(std::count(out.accepted.begin(), out.accepted.end(), false));
    out.n_skip = static_cast<int>(std::count(out.skip.begin(), out.skip.end(), true));
    return out;
}

// The filter judges size and move against its recent history; the radius against the accepted frames'
// median tells the user which of the two was off, which is all they need to look at the frame.
std::string Run::flag_reason(std::size_t i, double accepted_median_r) const {
    const auto unreadable = std::find_if(unreadable_.begin(), unreadable_.end(), [i](const FrameFailure& f) {
        return f.index == static_cast<int>(i);
    });
    if (unreadable != unreadable_.end()) return "nicht lesbar: " + unreadable->reason;
    const auto& found = detect_results_[i];
    if (!found) return "keine Sonne gefunden";
    // 0: no frame was accepted, there is no size to compare with.
    if (const double ref = accepted_median_r; ref > 0.0) {
        if (std::abs(found->r - ref) > o_.radius_thresh * ref) {
            const double f = static_cast<double>(o_.reduce_factor);
            return "Radius " + format_fixed(found->r * f, 1) + " px statt " + format_fixed(ref * f, 1) +
                   " px";
        }
    }
    return "Position springt gegenüber den Nachbarbildern";
}

std::vector<Circle> Run::full_positions(const FilterOutcome& filtered) const {
    std::vector<Circle> full;
    full.reserve(filtered.final_points.size());
    for (const auto& p : filtered.final_points) {
        if (!p && unreadable_.size() == files_.size()) {
            throw Error("Keines der " + std::to_string(files_.size()) +
                        " Bilder konnte gelesen werden (beschädigt oder kein unterstütztes Bildformat).");
        }
        if (!p) {
            throw Error(
                "In keinem Bild wurde die Sonne erkannt: es gibt keine Position, auf die ausgerichtet "
                "werden kann.");
        }
        full.push_back(reduced_to_full(*p, o_.reduce_factor, ReducedGrid::scaled));
    }
    if (full.empty()) throw Error("In keinem Bild wurde die Sonne erkannt.");
    return full;
}

AlignTally Run::align_stage(int threads, OutputPlan& plan, const RunOutputs& outputs,
                            const std::vector<Circle>& full_centers, std::optional<double> ref_r_small,
                            std::optional<double> target_cx, std::optional<double> target_cy) {
    const std::size_t n_out = plan.output_indices.size();
    const double reduce = static_cast<double>(o_.reduce_factor);
    const std::optional<CropWindow> crop =
        crop_window(o_.crop_diameters, ref_r_small.value_or(0.0) * reduce,
                    longest_frame_side_ > 0 ? std::optional<int>(longest_frame_side_) : std::nullopt);
    if (crop) {
        log("  Ausschnitt um das Objekt: " + std::to_string(crop->size.width) + " x " +
            std::to_string(crop->size.height) + " Pixel (" + format_shortest(*o_.crop_diameters) +
            " Durchmesser)");
        target_cx = crop->target_cx;
        target_cy = crop->target_cy;
    } else if (target_cx && target_cy) {
        placed_target_ = cv::Point2d(*target_cx, *target_cy);
    }
    const std::optional<cv::Size> out_size = crop ? std::optional<cv::Size>(crop->size) : std::nullopt;
    std::vector<std::size_t> ok_indices;
    int n_ok = 0;
    int n_fail = 0;
    detail::RecordingOutputs recordings(outputs, plan, files_);
    // A recording's frames are in its file only once it is complete; a cancel keeps those written so far.
    const auto finish_recordings = [&] {
        for (const auto& file : recordings.finish(plan))
            if (auto stamp = detail::stamp_of(file)) written_stamps_.add(std::move(*stamp));
    };
    ThreadPool<AlignOutcome> pool(threads);
    for (const std::size_t i : plan.output_indices) {
        pool.submit([&, i] {
            check_cancel(o_.cancel_event);
            const Circle& c = full_centers[i];
            double scale = 1.0;
            if (o_.normalize_scale && ref_r_small && *ref_r_small != 0.0) {
                scale = *ref_r_small * static_cast<double>(o_.reduce_factor) / c.r;
            }
            AlignOutcome outcome{i, false, {}};
            outcome.error = failure_of([&] {
                // The decoded frame, its aligned copy and the window, at most 16 bits per sample.
                const std::uint64_t window =
                    out_size ? std::uint64_t{6} * static_cast<std::uint64_t>(out_size->area()) : 0;
                const auto lease = budget_.reserve(2 * full_decode_memory_[i] + window, o_.cancel_event);
                const double turn = turns_.empty() || !turns_[i] ? 0.0 : turns_[i]->applied_deg;
                if (const auto place = recordings.place_of(i)) {
                    const auto aligned = detail::align_in_memory(files_[i], c.cx, c.cy, scale, target_cx,
                                                                 target_cy, o_.cancel_event, out_size, turn);
                    place->recording->put(place->slot, aligned.picture,
                                          detail::ser_frame_order(aligned.source),
                                          detail::ser_frame_ticks(aligned.source));
                    outcome.ok = true;
                    return;
                }
                align_one(files_[i], *plan.out_paths[i], c.cx, c.cy, scale, target_cx, target_cy,
                          o_.jpeg_quality, o_.cancel_event, o_.copy_metadata, out_size, turn);
                outcome.ok = true;
                if (auto stamp = detail::stamp_of(*plan.out_paths[i])) written_stamps_.add(std::move(*stamp));
            });
            return outcome;
        });
    }
    const auto take = [&](std::size_t done, AlignOutcome r) {
        if (r.ok) {
            ++n_ok;
            ok_indices.push_back(r.index);
            if (o_.written_cb) o_.written_cb(*plan.out_paths[r.index]);
        } else {
            ++n_fail;
            failed_.push_back(FrameFailure{static_cast<int>(r.index), files_[r.index], r.error});
            log("  [" + std::to_string(done) + "/" + std::to_string(n_out) + "] FEHLER bei " +
                file_name(files_[r.index]) + ": " + r.error);
        }
        progress("align", done, n_out);
        if (is_count_line(done, n_out)) {
            // "n/n gespeichert" must not stand for frames that failed.
            log(n_fail == 0 ? "  ... " + std::to_string(done) + "/" + std::to_string(n_out) + " gespeichert"
                            : "  ... " + std::to_string(done) + "/" + std::to_string(n_out) +
                                  " bearbeitet: " + std::to_string(n_ok) + " gespeichert, " +
                                  std::to_string(n_fail) + " mit Fehler");
        }
    };
    try {
        take_results(pool, n_out, Unstarted::withdraw, abandoned_, take);
    } catch (...) {
        pool.shutdown();  // the frames still being written must be in their recordings first
        try {
            finish_recordings();
        } catch (const std::exception&) {
            // The stage is failing already; its own error is the one to report.
        }
        throw;
    }
    finish_recordings();
    std::sort(ok_indices.begin(), ok_indices.end());
    AlignTally tally{n_ok, n_fail, {}};
    for (const std::size_t i : ok_indices) tally.written.push_back(*plan.out_paths[i]);
    return tally;
}

/// What the run has done once its frames are written, for the caller.
PipelineSummary Run::summary(const FilterOutcome& filtered, AlignTally tally, const path& csv_path,
                             RunOutputs outputs) {
    PipelineSummary summary;
    summary.n_files = static_cast<int>(files_.size());
    summary.n_bad = filtered.n_bad;
    summary.n_skip = filtered.n_skip;
    summary.n_ok = tally.n_ok;
    summary.n_fail = tally.n_fail;
    summary.output_dir = o_.output_dir;
    summary.csv_log = csv_path;
    const auto by_index = [](const FrameFailure& a, const FrameFailure& b) { return a.index < b.index; };
    std::sort(unreadable_.begin(), unreadable_.end(), by_index);
    std::sort(failed_.begin(), failed_.end(), by_index);
    summary.unreadable = std::move(unreadable_);
    summary.failed = std::move(failed_);
    summary.written_outputs = std::move(tally.written);
    summary.target = placed_target_;
    summary.outputs = std::move(outputs);
    if (o_.hold_output_folder) summary.folder_lock = folder_lock_;
    return summary;
}

// Everything is checked before the long detection, so that a mistake in the options costs no time.
RunOutputs Run::prepare(const path& csv_path) {
    check_reduce_factor(o_.reduce_factor);
    files_ = find_input_files(o_.input_dir, o_.patterns.value_or(std::vector<std::string>{}));
    if (files_.empty()) detail::require_listable_folder(o_.input_dir);
    if (files_.empty()) throw Error("Keine Bilder in '" + path_text(o_.input_dir) + "' gefunden.");

    refuse_output_in_input();
    RunOutputs outputs = planned_outputs(csv_path);
    check_run_outputs(outputs, true);
    check_crop_diameters(o_.crop_diameters);
    log("Gefunden: " + std::to_string(files_.size()) + " Bilder in '" + path_text(o_.input_dir) + "'");
    if (!o_.patterns || o_.patterns->empty())
        if (const auto line = detail::other_kinds_line(o_.input_dir, files_)) log(*line);
    if (o_.output_format == OutputFormat::jpeg)
        log("  Hinweis: Ausgabe als JPEG: Bilder mit mehr als 8 Bit je Farbe werden auf 8 Bit gebracht.");
    plan_derotation();
    return outputs;
}

void Run::detection(int threads) {
    log("Schritt 1/2: Sonne erkennen (Downsample 1/" + std::to_string(o_.reduce_factor) + ", " +
        std::to_string(threads) + " Threads) ...");
    const auto detect_start = Clock::now();
    detect_stage(threads);
    look_again_at_cut_bands(threads);
    common_radius_stage();
    refine_stage(threads);
    log("  Erkennung fertig in " + format_fixed(seconds_since(detect_start), 1) + "s");
}

detail::MotionModel Run::motion() const {
    const detail::MotionModel motion =
        o_.follow_motion ? detail::estimate_motion(detect_results_, o_.disp_factor, o_.disp_floor_frac)
                         : detail::MotionModel{};
    if (motion.active) {
        log("  Hinweis: Bewegung erkannt (ca. " +
            format_fixed(motion.frame_step * static_cast<double>(o_.reduce_factor), 1) +
            " px pro Bild); die Plausibilitaetspruefung folgt dieser Bewegung.");
    }
    return motion;
}

std::optional<double> Run::accepted_radius(const FilterOutcome& filtered) const {
    std::vector<double> accepted_r;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (filtered.accepted[i] && detect_results_[i]) accepted_r.push_back(detect_results_[i]->r);
    }
    return accepted_r.empty() ? std::nullopt : std::optional<double>(median(accepted_r));
}

// The user learns how many frames the filter left out, and which, and why.
void Run::report_left_out(const FilterOutcome& filtered, std::optional<double> ref_r_small) const {
    const int n_interp_only = filtered.n_bad - filtered.n_skip;
    const std::string of_files =
        " von " + std::to_string(files_.size()) + " Bildern hatten eine unplausible Erkennung";
    if (n_interp_only > 0) {
        log("  Hinweis: " + std::to_string(n_interp_only) + of_files +
            " und wurden zwischen benachbarten guten Bildern interpoliert.");
    }
    if (filtered.n_skip > 0) {
        log("  Hinweis: " + std::to_string(filtered.n_skip) + of_files +
            " (z.B. Wolke, Horizont) und wurden komplett ausgelassen statt geraten platziert zu werden "
            "(siehe "
            "Protokoll). Die Ausgabe wurde luecken los neu durchnummeriert.");
    }
    if (filtered.n_bad > 0 && !o_.total_eclipse) {
        std::vector<path> unaccepted;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!filtered.accepted[i]) unaccepted.push_back(files_[i]);
        }
        if (const auto hint = eclipse::totality_hint(unaccepted, o_.reduce_factor, o_.cancel_event))
            log(*hint);
    }
    if (filtered.n_bad > 0 && o_.flagged_cb) {
        std::vector<FlaggedItem> items;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!filtered.accepted[i]) {
                items.push_back(FlaggedItem{static_cast<int>(i), files_[i], filtered.skip[i],
                                            flag_reason(i, ref_r_small.value_or(0.0))});
            }
        }
        o_.flagged_cb(items);
    }
}

// A moving body's path is cleaned up around its trend, so that its ends are not pulled inwards.
std::vector<Circle> Run::cleaned_path(const FilterOutcome& filtered,
                                      const detail::MotionModel& motion) const {
    std::vector<Circle> full_centers = full_positions(filtered);
    const double factor = static_cast<double>(o_.reduce_factor);
    const bool around_trend = motion.active && (o_.excursion_window > 0 || o_.smooth_sigma > 0);
    if (around_trend) full_centers = detail::without_trend(full_centers, motion, factor);
    if (o_.excursion_window > 0) {
        full_centers = suppress_excursions(full_centers, o_.excursion_window, o_.excursion_tolerance_frac);
        log("  Kurzzeitige Ausflug-Abschnitte (z.B. Kamera-Erschuetterung) geprueft (Fenster=" +
            std::to_string(o_.excursion_window) + " Bilder).");
    }
    if (o_.smooth_sigma > 0) {
        full_centers = smooth_trajectory(full_centers, o_.smooth_sigma);
        log("  Zeitliche Glaettung angewendet (Sigma=" + format_shortest(o_.smooth_sigma) + " Frames)");
    }
    if (around_trend) full_centers = detail::with_trend(full_centers, motion, factor);
    return full_centers;
}

std::optional<cv::Point2d> Run::auto_target(const std::vector<Circle>& full_centers) const {
    if (o_.target != "auto") return std::nullopt;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& c : full_centers) {
        xs.push_back(c.cx);
        ys.push_back(c.cy);
    }
    const cv::Point2d target(median(xs), median(ys));
    log("  Ziel-Position (auto, Median aller Erkennungen): (" + format_fixed(target.x, 1) + ", " +
        format_fixed(target.y, 1) + ")");
    return target;
}

std::vector<path> Run::frame_targets(const OutputPlan& plan) const {
    std::vector<path> targets;
    for (const std::size_t i : plan.output_indices) {
        // A recording's frames share its file, which is the output to guard.
        const path file = detail::file_of_frame(*plan.out_paths[i]);
        if (targets.empty() || targets.back() != file) targets.push_back(file);
    }
    if (const auto hit = detail::first_source_hit(files_, targets)) {
        throw Error("Ausgabe '" + path_text(*hit) +
                    "' würde ein Originalbild überschreiben. Bitte einen anderen Ausgabe-Ordner wählen.");
    }
    return targets;
}

// The logs, the clean-up of an earlier run and the record of this one, once every frame is written.
void Run::finish_outputs(const RunOutputs& outputs, const FilterOutcome& filtered,
                         const std::vector<Circle>& full_centers, const OutputPlan& plan,
                         const detail::EarlierOutputs& earlier) {
    check_run_outputs(outputs);  // the folders may have changed while the frames were written
    write_alignment_log(outputs.log, files_, detect_results_, filtered.accepted, filtered.skip, full_centers,
                        plan.out_paths, o_.reduce_factor);
    log("Protokoll geschrieben: " + path_text(outputs.log));
    if (!turns_.empty()) {
        write_rotation_log(*outputs.rotation_log, files_, turns_);
        log("Drehungs-Protokoll geschrieben: " + path_text(*outputs.rotation_log));
    }
    std::vector<path> keep{outputs.log, outputs.record};
    if (outputs.rotation_log) keep.push_back(*outputs.rotation_log);
    const auto cleanup = detail::remove_earlier_outputs(earlier, plan.out_paths, files_, keep);
    for (const auto& line : detail::cleanup_log_lines(cleanup)) log(line);
    std::vector<detail::FileStamp> stamps = written_stamps_.take();
    std::sort(stamps.begin(), stamps.end(),
              [](const detail::FileStamp& a, const detail::FileStamp& b) { return a.name < b.name; });
    record_written_ = true;
    try {
        write_output_file(outputs.record, detail::record_text(stamps));
    } catch (const Error& e) {
        // The frames and the log are complete; without the record the next run only removes less.
        log("  Hinweis: " + std::string(e.what()));
    }
}

// A run that ends before its record (a cancel, a failure) leaves its frames beside the earlier run's: the
// record lists both, so that the next completed run removes whatever it does not write again, and the log
// says what the folder holds now.
void Run::record_unfinished_run(const RunOutputs& outputs, const detail::EarlierOutputs& earlier) {
    std::vector<detail::FileStamp> stamps = written_stamps_.take();
    if (stamps.empty()) return;
    std::set<std::string> names;
    for (const auto& s : stamps) names.insert(s.name);
    std::size_t n_earlier = 0;
    for (const auto& listed : earlier.frames) {
        if (names.insert(listed.name).second) {
            stamps.push_back(listed);
            ++n_earlier;
        }
    }
    std::sort(stamps.begin(), stamps.end(),
              [](const detail::FileStamp& a, const detail::FileStamp& b) { return a.name < b.name; });
    try {
        write_output_file(outputs.record, detail::record_text(stamps));
    } catch (const std::exception&) {
        // The run is failing already; its own error is the one to report.
    }
    const std::size_t n_new = stamps.size() - n_earlier;
    log("  Hinweis: Der Lauf wurde nicht beendet. Im Ausgabe-Ordner liegen " + std::to_string(n_new) +
        (n_new == 1 ? " neues Bild" : " neue Bilder") + " dieses Laufs" +
        (n_earlier > 0 ? " und " + std::to_string(n_earlier) + (n_earlier == 1 ? " Bild" : " Bilder") +
                             " des früheren Laufs"
                       : std::string()) +
        "; der nächste vollständige Lauf in diesen Ordner räumt sie auf.");
}

PipelineSummary Run::execute() {
    const path csv_path =
        o_.csv_log && !o_.csv_log->empty() ? *o_.csv_log : o_.output_dir / ALIGNMENT_LOG_NAME;
    RunOutputs outputs = prepare(csv_path);
    create_output_dir();
    folder_lock_ = std::make_shared<OutputFolderLock>(o_.output_dir);
    if (const int stale = folder_lock_->stale_temporaries_removed(); stale > 0) {
        log("  Hinweis: " + std::to_string(stale) +
            (stale == 1 ? " unvollständige Datei eines abgebrochenen Laufs entfernt."
                        : " unvollständige Dateien eines abgebrochenen Laufs entfernt."));
    }
    // Read before this run replaces the log; used only once the run has completed.
    const auto earlier =
        o_.keep_earlier_outputs ? detail::EarlierOutputs{} : detail::read_earlier_outputs(o_.output_dir);

    const int threads = thread_count();
    detection(threads);
    const detail::MotionModel motion = this->motion();
    const FilterOutcome filtered = filter_stage(motion);
    const std::optional<double> ref_r_small = accepted_radius(filtered);
    report_left_out(filtered, ref_r_small);

    log("Schritt 2/2: Bilder ausrichten und speichern nach '" + path_text(o_.output_dir) + "' ...");
    const auto align_start = Clock::now();
    const std::vector<Circle> full_centers = cleaned_path(filtered, motion);
    const std::optional<cv::Point2d> target = auto_target(full_centers);
    if (!turns_.empty()) log("  " + rotation::turn_log_line(planned_turns_));

    OutputPlan plan = plan_output_paths(files_, filtered.skip, o_.output_dir, o_.sequential_names,
                                        o_.numbers_only, o_.output_format);
    outputs.frames = frame_targets(plan);
    check_run_outputs(outputs, true);

    const std::optional<double> target_cx = target ? std::optional<double>(target->x) : std::nullopt;
    const std::optional<double> target_cy = target ? std::optional<double>(target->y) : std::nullopt;
    AlignTally tally;
    try {
        tally = align_stage(threads, plan, outputs, full_centers, ref_r_small, target_cx, target_cy);
        log("  Ausrichtung fertig in " + format_fixed(seconds_since(align_start), 1) +
            "s  (ok=" + std::to_string(tally.n_ok) + ", Fehler=" + std::to_string(tally.n_fail) + ")");
        finish_outputs(outputs, filtered, full_centers, plan, earlier);
    } catch (...) {
        if (!record_written_) record_unfinished_run(outputs, earlier);
        throw;
    }
    log("Fertig.");
    return summary(filtered, std::move(tally), csv_path, std::move(outputs));
}

}  // namespace

PipelineSummary run_pipeline(const PipelineOptions& options) { return Run(options).execute(); }

}  // namespace sun_align
