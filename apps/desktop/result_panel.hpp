// The group "Ergebnis" of the main window: cropping to the body and the time-lapse film as options of a run
// (both off by default), and after a run the plot ("Verlauf") and the player ("Ergebnis abspielen").
#pragma once

#include <QGroupBox>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "job_lane.hpp"
#include "lumetra_job/settings.hpp"
#include "lumetra_plot/plot_data.hpp"
#include "run_options.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lumetra {

/// On the run's worker thread after a completed run: writes the film and reports through `post` (log
/// lines, "progress" of the stage "video"), which numbers them with the run. `read_ahead` lends the film a
/// thread for reading the next frame (empty: every frame is read on the worker). A film that cannot be
/// written, or a cancel during it, is logged and leaves the frames and the log as they are; it never turns
/// the run into a failure. The film replaces a file of its name only once it is complete, so a cancel or a
/// failure leaves an earlier film as it was. Returns what became of it.
FilmStatus write_video_after_run(const sun_align::PipelineSummary& summary,
                                 const sun_align::PipelineOptions& run, const job::FilmSettings& film,
                                 const std::function<void(UiMessage)>& post,
                                 const sun_align::CancelFlag& cancel,
                                 std::function<void(std::function<void()>)> read_ahead);

class PlotDialog;

class ResultPanel : public QGroupBox {
  public:
    explicit ResultPanel(QWidget* parent = nullptr);

    /// Reads this group's fields (crop and film) into `fields`.
    void fill(RunFields& fields) const;
    /// Shows the crop and film fields of `fields`.
    void apply(const RunFields& fields);

    /// Locks or frees the options of a run; the buttons of the last run keep their own state, but the film
    /// is not made again while something runs.
    void lock_options(bool locked);
    /// Forgets the last run's results: the buttons stay off until the next run has finished.
    void forget_run();

    /// Forgets the last run.
    void run_started();
    /// Reads the run's alignment log for the plot and the player; the buttons work from now on.
    void run_finished(const sun_align::PipelineSummary& summary);

    void open_plot();
    void open_player();

    /// The turn measured in the frames of the last run: "Verlauf" shows it in a panel of its own, an open
    /// "Verlauf" window included.
    void show_turns(const std::map<std::string, double>& turns);
    /// What "Verlauf" shows of the last run; empty before a run has finished or without its log.
    const std::optional<plot::PlotData>& plot_data() const { return plot_data_; }

    /// Where a player gets the lane it loads on: the window's run controller. Without it no player opens.
    std::function<std::shared_ptr<JobLane>()> lanes;

    QCheckBox* chk_crop = nullptr;
    QLineEdit* var_crop_diameters = nullptr;
    QCheckBox* chk_video = nullptr;
    QLineEdit* var_fps = nullptr;
    QCheckBox* chk_video_full_size = nullptr;
    QPushButton* btn_plot = nullptr;
    QPushButton* btn_play = nullptr;
    /// "Video neu erstellen": the film again from the last run's written frames with the film fields as they
    /// are now; the window connects it, as it runs on the window's worker.
    QPushButton* btn_remake_film = nullptr;

  private:
    std::optional<plot::PlotData> plot_data_;
    std::vector<std::filesystem::path> written_;
    sun_align::RunOutputs outputs_;  ///< of the last run: a plot saved from it must not replace any of them
    std::optional<cv::Point2d> target_;  ///< where the run put every body; empty: each frame's middle
    bool locked_ = false;                ///< a run or a film is under way
    QPointer<PlotDialog> plot_dialog_;   ///< the "Verlauf" window opened last, while it is open
};

}  // namespace lumetra
