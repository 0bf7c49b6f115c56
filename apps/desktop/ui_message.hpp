// One message from a background thread to the main window: plain data and an image, no widget.
#pragma once

#include <QImage>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "concurrent_queue.hpp"
#include "run_stage.hpp"
#include "sun_align_core.hpp"

enum class UiKind {
    log,
    progress,
    preview,
    flagged,
    done,
    cancelled,
    error,
    dialog_preview,
    dialog_error,
    turns
};

/// What became of the film that a completed run makes after its frames.
enum class FilmStatus { none, written, cancelled, failed };

/// Which payload fields are used depends on `kind`; the others keep their defaults.
struct UiMessage {
    UiKind kind = UiKind::log;
    /// The run that sent it (numbered from 1 by the run controller); 0 for a preview of the list or a
    /// dialog's result.
    int run = 0;
    /// "preview" of the list, "dialog_*": the number of the job it answers; a later job makes it stale.
    /// "turns": the run whose frames were measured.
    int job = 0;
    /// "dialog_*": the preview dialog that asked (numbered by the run controller), to which alone it goes.
    int dialog = 0;
    /// "log": the line; "error": the text of the error that ended the run; "dialog_error": why the detection
    /// failed; "turns": the line that sums the measurement up
    std::string msg;
    lumetra::RunStage stage = lumetra::RunStage::detect;  ///< "progress"
    int done = 0;                                         ///< "progress": results taken so far
    int total = 0;                                        ///< "progress": tasks of the stage
    std::string name;                                     ///< "preview": file name without folder
    /// "preview", "dialog_preview": the picture, made once off the UI thread; for a dialog absent when the
    /// frame could not be decoded
    std::optional<QImage> image;
    std::optional<sun_align::DiscDetection> det;  ///< "dialog_preview": the detection, if any
    std::string detail;                           ///< "preview": the text under the image
    std::vector<sun_align::FlaggedItem> items;    ///< "flagged"
    /// "turns": the turn left in each written frame against the first, degrees, by output file name
    std::map<std::string, double> turns;
    sun_align::PipelineSummary summary;  ///< "done"
    /// "done": the frames are complete either way; a cancelled film means the user's cancel did stop the run.
    FilmStatus film = FilmStatus::none;
};

/// The queue between every background thread and the user-interface thread. Held by shared_ptr so that a
/// thread that still writes to it never outlives it.
using UiQueue = lumetra::ConcurrentQueue<UiMessage>;

namespace ui_msg {

inline UiMessage log(std::string line) {
    UiMessage m;
    m.kind = UiKind::log;
    m.msg = std::move(line);
    return m;
}

inline UiMessage progress(lumetra::RunStage stage, int done, int total) {
    UiMessage m;
    m.kind = UiKind::progress;
    m.stage = stage;
    m.done = done;
    m.total = total;
    return m;
}

inline UiMessage preview(std::string name, std::optional<QImage> image, std::string detail) {
    UiMessage m;
    m.kind = UiKind::preview;
    m.name = std::move(name);
    m.image = std::move(image);
    m.detail = std::move(detail);
    return m;
}

/// The outcome of detection job `job` of preview dialog `dialog`.
inline UiMessage dialog_preview(int dialog, int job, std::optional<QImage> image,
                                std::optional<sun_align::DiscDetection> det) {
    UiMessage m;
    m.kind = UiKind::dialog_preview;
    m.dialog = dialog;
    m.job = job;
    m.image = std::move(image);
    m.det = det;
    return m;
}

/// Detection job `job` of preview dialog `dialog` failed with `text`.
inline UiMessage dialog_error(int dialog, int job, std::string text) {
    UiMessage m;
    m.kind = UiKind::dialog_error;
    m.dialog = dialog;
    m.job = job;
    m.msg = std::move(text);
    return m;
}

inline UiMessage flagged(std::vector<sun_align::FlaggedItem> items) {
    UiMessage m;
    m.kind = UiKind::flagged;
    m.items = std::move(items);
    return m;
}

inline UiMessage done(sun_align::PipelineSummary summary, FilmStatus film = FilmStatus::none) {
    UiMessage m;
    m.kind = UiKind::done;
    m.summary = std::move(summary);
    m.film = film;
    return m;
}

inline UiMessage cancelled() {
    UiMessage m;
    m.kind = UiKind::cancelled;
    return m;
}

inline UiMessage error(std::string text) {
    UiMessage m;
    m.kind = UiKind::error;
    m.msg = std::move(text);
    return m;
}

/// The turns measured in the frames of run number `run`, sent after the run's final message and so not
/// numbered as one of its messages: a later run or a new folder makes it stale.
inline UiMessage turns(int run, std::map<std::string, double> turns, std::string line) {
    UiMessage m;
    m.kind = UiKind::turns;
    m.job = run;
    m.turns = std::move(turns);
    m.msg = std::move(line);
    return m;
}

/// `message` marked as sent by run number `run`.
inline UiMessage of_run(int run, UiMessage message) {
    message.run = run;
    return message;
}

}  // namespace ui_msg
