// The main window: the settings of a run, run control, progress, log, the list of frames and the live panel.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "live_preview.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

/// The live preview callback of one run: frame path and circle in reduced coordinates.
using PreviewCallback =
    std::function<void(const std::filesystem::path& path, double cx, double cy, double r)>;

/// Only the user-interface thread touches this object. Background threads (the run's worker, its
/// callbacks, preview threads) reach it only through `msg_queue`, which they share; none holds `this`.
class SunCenterGUI : public QMainWindow {
  public:
    /// Builds the window hidden and shows the splash; the window itself appears when the splash closes.
    /// `resource_dir` holds the icon and the logo; empty means the folder beside the program.
    explicit SunCenterGUI(const QString& resource_dir = {});
    ~SunCenterGUI() override;

    /// True while a thread started by this window may still run: the program must then end without
    /// destroying what such a thread may still use.
    bool background_work_running() const;

    /// Gives `win` the size width x height, centred on its screen.
    static void _center_geometry_for(QWidget* win, int width, int height);

    // Replaceable so that tests can read what would be shown instead of blocking in a dialog.
    std::function<void(const QString& text)> show_error;
    std::function<void(const QString& text)> show_info;
    /// Returns the chosen folder, or an empty text when the user cancels.
    std::function<QString(const QString& title, const QString& start_dir)> choose_folder;
    std::function<void(const QString& folder)> open_folder;
    /// Called on the worker thread; replaceable so tests can observe a run's settings.
    std::function<sun_align::PipelineSummary(const sun_align::PipelineOptions&)> run_pipeline_fn;
    /// The detection of the list's previews and of the preview dialogs; replaceable so tests can slow it
    /// down.
    lumetra::DetectFn detect_fn = lumetra::default_detect();
    /// The previews' detection while "Präziser Rand" is checked.
    lumetra::DetectFn precise_detect_fn = lumetra::precise_detect();

  private:
    friend class TestMainWindow;
    friend class TestStartup;
    friend class TestLivePanel;
    friend class TestPreviewDialog;
    friend class TestAbuse;
    friend class ScreenshotDriver;
    friend class PreviewScreenshotDriver;

    // Start-up
    QString _resource_path(const QString& name) const;
    void _center_geometry(int width, int height);
    void _show_splash();
    void _close_splash();

    // Layout
    void _build_left_column(QVBoxLayout* column);
    void _build_live_panel();

    // Folders, options, list
    void _browse_input();
    void _browse_output();
    void _open_output();
    void _refresh_file_list();
    void _toggle_advanced();
    void _update_numbers_only_state();
    void _log(const QString& msg);
    double _parse_float(const QLineEdit* field, const QString& name) const;

    // Run control
    void _on_start();
    void _on_cancel();
    void _poll_queue();
    void _handle_message(const UiMessage& message);
    void _handle_done(const sun_align::PipelineSummary& summary);
    /// Runs `body` on a detached thread that is counted until it ends.
    void _start_background_thread(std::function<void()> body);

    // Live panel, list selection and preview dialog (main_window_live.cpp)
    void _handle_preview_message(const UiMessage& message);
    void _handle_flagged_message(const UiMessage& message);
    void _on_list_select();
    void _on_list_click();
    void _open_preview();
    /// The live preview callback of one run, with its own throttle state.
    PreviewCallback _make_preview_cb(bool live_preview_enabled, int reduce_factor) const;
    /// Body of the thread that one selection in the list starts; shares nothing with the window
    /// but the queue.
    static void _render_manual_preview(const std::shared_ptr<UiQueue>& queue,
                                       const std::filesystem::path& path, int reduce_factor, int max_dim,
                                       const lumetra::DetectFn& detect);
    void _open_preview_dialog(const std::filesystem::path& folder, int reduce_factor,
                              const std::optional<std::filesystem::path>& initial_file);
    void _reset_live_panel();

    // Display scale and sizes
    double _scale = 1.0;
    int live_max_dim = 640;
    QString resource_dir_;
    QWidget* _splash = nullptr;
    std::unique_ptr<QPixmap> _splash_photo;

    // Fields: each widget holds its own value, so the widget is the value.
    QLineEdit* var_input = nullptr;
    QLineEdit* var_output = nullptr;
    bool _output_auto = true;
    QCheckBox* var_sequential = nullptr;
    QCheckBox* var_numbers_only = nullptr;
    QCheckBox* chk_numbers_only = nullptr;  ///< the same box as var_numbers_only
    QCheckBox* var_normalize_scale = nullptr;
    QComboBox* var_target = nullptr;
    QLineEdit* var_smooth = nullptr;
    QLineEdit* var_quality = nullptr;
    QCheckBox* var_show_advanced = nullptr;
    QComboBox* var_reduce = nullptr;
    QLineEdit* var_radius_thresh = nullptr;
    QLineEdit* var_disp_factor = nullptr;
    QLineEdit* var_workers = nullptr;
    QCheckBox* var_precise_limb = nullptr;
    QLabel* var_stage_label = nullptr;
    QCheckBox* var_live_preview = nullptr;

    QGroupBox* frm_adv = nullptr;
    QWidget* frm_adv_slot_ = nullptr;  ///< frm_adv with its padding; hidden and shown as one
    QWidget* frm_run = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_open_output = nullptr;
    QPushButton* btn_preview = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* txt_log = nullptr;
    QListWidget* lst_all = nullptr;
    /// Set while the program itself changes the selection of lst_all: only the user's changes
    /// start a manual preview.
    bool _selection_from_code = false;

    // Live panel
    QGroupBox* frm_live = nullptr;
    QLabel* lbl_live_image = nullptr;
    QLabel* var_live_detail = nullptr;
    QPixmap live_photo;

    std::vector<std::filesystem::path> _all_files;
    std::shared_ptr<UiQueue> msg_queue;
    sun_align::CancelFlag cancel_event;
    /// Set while the worker of the latest run is alive; the detached thread itself has no handle.
    std::shared_ptr<std::atomic<bool>> worker_thread;
    /// Detached threads of this window that have not ended yet.
    std::shared_ptr<std::atomic<int>> background_threads_;
    QTimer poll_timer_;
    QTimer splash_timer_;
};
