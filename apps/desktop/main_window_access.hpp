// The one way into the main window's parts from outside the front end: its tests and the screenshot drivers.
#pragma once

#include <filesystem>
#include <vector>

#include "folder_panel.hpp"
#include "frame_list.hpp"
#include "live_panel.hpp"
#include "log_panel.hpp"
#include "main_window.hpp"
#include "result_panel.hpp"
#include "run_panel.hpp"
#include "settings_panel.hpp"
#include "splash.hpp"

/// The widgets by the names the front end gives them; they do not change after construction, so a copy of
/// this struct stays valid as long as the window. State that changes is read through the functions.
struct MainWindowAccess {
    // Reaches the window's private members as its friend and dereferences the panel pointers,
    // which start null in the window, so the panels must exist before this runs. The panel
    // references are declared ahead of the widget pointers, and members are initialised in the
    // order of their declaration. That is why folders.var_input can already be read here through
    // the new reference; moving a panel below its widgets would read through an unbound reference.
    explicit MainWindowAccess(SunCenterGUI& window)
        : w(window),
          folders(*window.folders_),
          settings(*window.settings_),
          run(*window.run_panel_),
          log(*window.log_),
          frames(*window.frames_),
          live(*window.live_),
          controller(window.controller_),
          poll_timer_(window.poll_timer_),
          var_input(folders.var_input),
          var_output(folders.var_output),
          var_sequential(settings.var_sequential),
          var_numbers_only(settings.var_numbers_only),
          var_normalize_scale(settings.var_normalize_scale),
          var_target(settings.var_target),
          var_smooth(settings.var_smooth),
          var_quality(settings.var_quality),
          var_show_advanced(settings.var_show_advanced),
          frm_adv(settings.frm_adv),
          var_reduce(settings.var_reduce),
          var_radius_thresh(settings.var_radius_thresh),
          var_disp_factor(settings.var_disp_factor),
          var_workers(settings.var_workers),
          var_derotate(settings.var_derotate),
          var_body(settings.var_body),
          var_latitude(settings.var_latitude),
          var_longitude(settings.var_longitude),
          var_utc_offset(settings.var_utc_offset),
          var_clock_offset(settings.var_clock_offset),
          var_output_format(settings.var_output_format),
          var_precise_limb(settings.var_precise_limb),
          var_total_eclipse(settings.var_total_eclipse),
          frm_results(window.results_),
          frm_run(run.frm_run),
          btn_start(run.btn_start),
          btn_cancel(run.btn_cancel),
          btn_open_output(run.btn_open_output),
          btn_preview(run.btn_preview),
          var_stage_label(run.var_stage_label),
          progress(run.progress),
          var_live_preview(run.var_live_preview),
          txt_log(log.txt_log),
          lst_all(frames.lst_all),
          frm_live(&live),
          lbl_live_image(live.lbl_live_image),
          var_live_detail(live.var_live_detail) {}

    // Kept so that the functions at the end can read the window's private values at each call. As
    // a reference it also rules out assigning one access object to another; copying one still
    // works and refers to the same window.
    SunCenterGUI& w;
    lumetra::FolderPanel& folders;
    lumetra::SettingsPanel& settings;
    lumetra::RunPanel& run;
    lumetra::LogPanel& log;
    lumetra::FrameList& frames;
    lumetra::LivePanel& live;
    lumetra::RunController& controller;
    // The window's own timer, not a copy: stopping or starting it here acts on the window itself.
    QTimer& poll_timer_;

    // From here on the pointer is constant but the widget is not, so a caller may type into a
    // field or click a button. Nothing here owns a widget, and none may be used after the window
    // is destroyed.
    QLineEdit* const var_input;
    QLineEdit* const var_output;
    QCheckBox* const var_sequential;
    QCheckBox* const var_numbers_only;
    QCheckBox* const var_normalize_scale;
    QComboBox* const var_target;
    QLineEdit* const var_smooth;
    QLineEdit* const var_quality;
    QCheckBox* const var_show_advanced;
    QGroupBox* const frm_adv;
    QComboBox* const var_reduce;
    QLineEdit* const var_radius_thresh;
    QLineEdit* const var_disp_factor;
    QLineEdit* const var_workers;
    QComboBox* const var_derotate;
    QComboBox* const var_body;
    QLineEdit* const var_latitude;
    QLineEdit* const var_longitude;
    QLineEdit* const var_utc_offset;
    QLineEdit* const var_clock_offset;
    QComboBox* const var_output_format;
    QCheckBox* const var_precise_limb;
    QCheckBox* const var_total_eclipse;
    // Copied as a pointer, without being dereferenced like the other panels.
    lumetra::ResultPanel* const frm_results;
    QWidget* const frm_run;
    QPushButton* const btn_start;
    QPushButton* const btn_cancel;
    QPushButton* const btn_open_output;
    QPushButton* const btn_preview;
    QLabel* const var_stage_label;
    QProgressBar* const progress;
    QCheckBox* const var_live_preview;
    QPlainTextEdit* const txt_log;
    QListWidget* const lst_all;
    // The same object as the reference `live`, under a second name; frm_run, by contrast, is a
    // widget taken from the run panel, not that panel itself.
    lumetra::LivePanel* const frm_live;
    QLabel* const lbl_live_image;
    QLabel* const var_live_detail;

    bool _output_auto() const { return folders.output_auto(); }
    const std::vector<std::filesystem::path>& _all_files() const { return frames.files(); }
    const sun_align::CancelFlag& cancel_event() const { return controller.cancel_flag(); }
    // Read anew at each call because the window's pointer changes and starts as null; a caller has
    // to test it before use.
    lumetra::Splash* _splash() const { return w._splash; }
    /// The logo on the splash, held only while the splash exists.
    std::optional<QPixmap> _splash_photo() const {
        // The empty optional is spelled out so that both branches of the conditional agree on one
        // type.
        return w._splash ? w._splash->photo() : std::optional<QPixmap>();
    }
    double _scale() const { return w._scale; }
    // 640 unless the window has set another value.
    int live_max_dim() const { return w.live_max_dim; }
    const QPixmap& live_photo() const { return live.live_photo; }
};
