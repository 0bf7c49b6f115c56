// The main window: it assembles the panels of the window and connects them to the run controller.
#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "live_preview.hpp"
#include "preview_routes.hpp"
#include "run_controller.hpp"
#include "run_options.hpp"
#include "run_tally.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

namespace lumetra {
class FolderPanel;
class Heartbeat;
class FrameList;
class LivePanel;
class LogPanel;
class RunPanel;
class ResultPanel;
class SettingsPanel;
class Splash;
}  // namespace lumetra

struct MainWindowAccess;

/// Only the user-interface thread touches this object. Background threads (the run's worker, its
/// callbacks, the previews' jobs, the preview dialogs' detections) reach it only through `msg_queue`, which
/// they share; none holds `this`.
class SunCenterGUI : public QMainWindow {
  public:
    /// Builds the window hidden and shows the splash; the window itself appears when the splash closes.
    /// `resource_dir` holds the icon and the logo; empty means the folder beside the program.
    explicit SunCenterGUI(const QString& resource_dir = {});
    ~SunCenterGUI() override;

    /// True while a thread started by this window has work: the program must then end without destroying
    /// what such a thread may still use (see end_process_if_busy).
    bool background_work_running() const;

    /// The program's end after the event loop: ends the process at once with `status` while background
    /// work goes on (a run is neither cancelled nor awaited); returns otherwise.
    void end_process_if_busy(int status) const;

    /// Gives `win` the size width x height, centred on its screen; on a screen whose free area is too small
    /// for it, as large as fits. Returns the size given.
    static QSize _center_geometry_for(QWidget* win, int width, int height);

    /// Takes `folder` as the input folder as "Durchsuchen..." does: output, list and all.
    void open_input_folder(const QString& folder);

    // Replaceable so that tests can read what would be shown instead of blocking in a dialog.
    std::function<void(const QString& text)> show_error;
    std::function<void(const QString& text)> show_info;
    /// Asks `question` with "Ja" and "Nein"; true for "Ja".
    std::function<bool(const QString& question)> ask_yes_no;
    /// The store of the settings remembered between starts; replaceable so that tests keep their own.
    std::function<std::unique_ptr<QSettings>()> settings_store;
    /// Returns the chosen folder, or an empty text when the user cancels.
    std::function<QString(const QString& title, const QString& start_dir)> choose_folder;
    /// Returns the chosen file to read, or an empty text when the user cancels.
    std::function<QString(const QString& title, const QString& start_dir, const QString& filter)> choose_file;
    /// Asks the system to show `folder`; false when nothing could be started.
    std::function<bool(const QString& folder)> open_folder;
    /// Called on the worker thread; replaceable so tests can observe a run's settings.
    lumetra::RunController::RunFn run_pipeline_fn;
    /// The detection of the list's previews and of the preview dialogs; replaceable so tests can slow it
    /// down.
    lumetra::DetectFn detect_fn = lumetra::default_detect();
    /// The previews' detection while "Präziser Rand" is checked, so that they show the circle the run uses.
    lumetra::DetectFn precise_detect_fn = lumetra::precise_detect();

    // The window's handlers, by the names the rest of the front end knows them.
    void _browse_input();
    void _browse_output();
    void _open_output();
    void _refresh_file_list();
    void _toggle_advanced();
    void _update_numbers_only_state();
    void _log(const QString& msg);
    void _on_start();
    void _on_cancel();
    void _poll_queue();
    void _on_list_select();
    void _on_list_click();
    void _open_preview();
    /// "Video neu erstellen": the film of the last completed run again, from its frames, with the film
    /// fields as they are now; on the worker, with progress and cancel like a run.
    void _remake_film();
    void _close_splash();
    /// "Letzte Einstellungen übernehmen": the folders and options of the last run started, in one step.
    void apply_last_settings();
    /// Shows the button for the last run's settings when some are stored.
    void offer_last_settings();
    QString _resource_path(const QString& name) const;

  private:
    friend struct MainWindowAccess;

    QSize _center_geometry(int width, int height);
    void _show_splash();
    void build_layout();
    /// Ctrl+O for the input folder, Ctrl+Return for Start, Esc for Abbrechen.
    void add_shortcuts();
    /// The latest run's progress in the window title (and so in the task bar); the plain title without.
    void show_progress_in_title(std::optional<int> percent);
    void accept_dropped_folders();
    /// Locks the fields and options a run was started with while it runs, and frees them at its end.
    void set_run_locked(bool locked);
    /// A new input folder: what the window shows of a run in another folder goes.
    void input_folder_changed();
    void handle_message(const UiMessage& message);
    void handle_preview(const UiMessage& message);
    void handle_done(const sun_align::PipelineSummary& summary, FilmStatus film);
    /// The end of a "Video neu erstellen".
    void handle_film_remade(FilmStatus film);
    /// After a turned run: the turn left in its frames, measured on a lane for the "Verlauf".
    void measure_turns(const sun_align::PipelineSummary& summary);
    void handle_cancelled();
    void open_preview_dialog(const std::filesystem::path& folder, int reduce_factor,
                             const std::optional<std::filesystem::path>& initial_file);
    /// True when `message` was sent by the run whose folder the list shows now.
    bool from_listed_run(const UiMessage& message) const;
    /// detect_fn or precise_detect_fn, as "Präziser Rand" says now.
    lumetra::DetectFn preview_detect() const;

    // Display scale and sizes
    double _scale = 1.0;
    int live_max_dim = 640;
    QString resource_dir_;
    lumetra::Splash* _splash = nullptr;

    lumetra::FolderPanel* folders_ = nullptr;
    lumetra::ResultPanel* results_ = nullptr;
    lumetra::SettingsPanel* settings_ = nullptr;
    lumetra::RunPanel* run_panel_ = nullptr;
    lumetra::LogPanel* log_ = nullptr;
    lumetra::FrameList* frames_ = nullptr;
    lumetra::LivePanel* live_ = nullptr;

    lumetra::RunController controller_;
    /// The open preview dialogs, to which their results from the inbox go.
    lumetra::PreviewRoutes previews_;
    /// The run whose input folder the list shows (0: none), so that its colours and selections land on the
    /// frames they are about and never on another folder's rows.
    int list_run_ = 0;
    /// The list previews submitted before the input folder last changed: their results belong to a list
    /// that is gone.
    int forgotten_list_previews_ = 0;
    std::filesystem::path run_input_;
    std::filesystem::path run_output_;
    /// The latest run's saved frames, for the word the window says when it is cancelled.
    lumetra::RunTally tally_;
    /// The settings of the latest run started, without its callbacks: what the checks after it need.
    sun_align::PipelineOptions started_run_;
    /// The completed run whose results the group "Ergebnis" shows: its number (0: none), its summary and
    /// settings, for the turn measured after it and for "Video neu erstellen".
    int results_run_ = 0;
    sun_align::PipelineSummary results_summary_;
    sun_align::PipelineOptions results_options_;
    /// The number the latest "Video neu erstellen" got from the controller (0: none yet).
    int remake_run_ = 0;
    /// The user asked the latest run to stop; a run that completes anyway says so.
    bool cancel_requested_ = false;
    /// What the latest run's summary box says beyond its counts, gathered from its messages.
    RunVerdict verdict_;
    QTimer poll_timer_;
    QTimer splash_timer_;
    /// Measures the event loop's lateness during runs; only when the environment asks for it.
    lumetra::Heartbeat* heartbeat_ = nullptr;

  public:
    /// The inbox of every background thread of this window (the run controller's queue).
    const std::shared_ptr<UiQueue> msg_queue;
};
