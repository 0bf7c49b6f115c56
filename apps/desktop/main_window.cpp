// The main window: assembles the panels, and turns the user's actions and the background threads' messages
// into changes of the panels.
#include "main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

#include "app_info.hpp"
#include "display_metrics.hpp"
#include "event_hook.hpp"
#include "file_choosers.hpp"
#include "film_remake.hpp"
#include "folder_panel.hpp"
#include "form_layout.hpp"
#include "frame_list.hpp"
#include "heartbeat.hpp"
#include "live_panel.hpp"
#include "log_panel.hpp"
#include "lumetra_job/earlier_film.hpp"
#include "lumetra_job/run_checks.hpp"
#include "lumetra_job/run_input.hpp"
#include "malloc_tuning.hpp"
#include "platform.hpp"
#include "preview_dialog.hpp"
#include "preview_image.hpp"
#include "qt_text.hpp"
#include "remembered_settings.hpp"
#include "result_panel.hpp"
#include "run_options.hpp"
#include "run_panel.hpp"
#include "settings_panel.hpp"
#include "splash.hpp"
#include "turn_after_run.hpp"

using lumetra::RunPanel;

namespace {

std::filesystem::path normalised_path(const std::filesystem::path& path) {
    return path.lexically_normal().make_preferred();
}

/// The folder, or the one file of many frames, that the input field names, trimmed; empty when it names
/// neither.
std::optional<std::filesystem::path> existing_input(const QString& text) {
    const std::string trimmed = trim_blanks(utf8(text));
    if (trimmed.empty()) return std::nullopt;
    const auto input = sun_align::path_from_text(trimmed);
    if (!lumetra::job::run_input_of(input)) return std::nullopt;
    return input;
}

// The driver names every left-out frame; the window's log does too, with the reason.
std::string flagged_log_line(const sun_align::FlaggedItem& item) {
    std::string line = std::string(item.skipped ? "  ausgelassen: " : "  interpoliert: ") +
                       sun_align::path_text(item.path.filename());
    return item.reason.empty() ? line : line + " (" + item.reason + ")";
}

/// A scroll area that asks for the whole height of its content (Qt's own asks for at most 24 lines), so the
/// options scroll only when the window is really too low for them.
class FormScroll : public QScrollArea {
  public:
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint();
        return {content.width() + verticalScrollBar()->sizeHint().width(),
                content.height() + 2 * frameWidth()};
    }
    // As wide as its content needs, so that no field or button is cut off at the right; the height is
    // what scrolls.
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
                QScrollArea::minimumSizeHint().height()};
    }
};

/// A splitter that asks for no more than its least height, so that a low window takes the room it lacks
/// from the options above and not from the log and the list; extra room still goes to it by its stretch.
class AtLeastSplitter : public QSplitter {
  public:
    using QSplitter::QSplitter;
    QSize sizeHint() const override { return minimumSizeHint(); }
};

}  // namespace

SunCenterGUI::SunCenterGUI(const QString& resource_dir)
    : resource_dir_(resource_dir.isEmpty() ? resource_folder() : resource_dir),
      msg_queue(controller_.queue()) {
    show_error = [this](const QString& text) { QMessageBox::critical(this, qstr(APP_TITLE), text); };
    show_info = [this](const QString& text) { QMessageBox::information(this, qstr(APP_TITLE), text); };
    ask_yes_no = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, qstr(APP_TITLE), question, QMessageBox::Yes | QMessageBox::No,
                        this);
        // Named here, so the answer reads German even where Qt's own translations are not installed.
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    choose_folder = [this](const QString& title, const QString& start_dir) {
        return lumetra::choose_existing_folder(this, title, start_dir);
    };
    choose_file = [this](const QString& title, const QString& start_dir, const QString& filter) {
        return lumetra::choose_file_to_open(this, title, start_dir, filter);
    };
    open_folder = open_folder_in_file_manager;
    settings_store = [] {
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, qstr(APP_TITLE),
                                           qstr(APP_TITLE));
    };
    run_pipeline_fn = [](const sun_align::PipelineOptions& options) {
        // The run's threads (this one and those it starts) yield to the window's: a busy machine then
        // delays the run a little, never the window's answer to the user.
        lower_this_thread_priority();
        struct HeapRelease {
            ~HeapRelease() { app_support::release_free_heap(); }
        } release_after_the_run;
        return sun_align::run_pipeline(options);
    };

    hide();
    _scale = lumetra::display_scale(screen()->logicalDotsPerInch());
    live_max_dim = lumetra::live_max_dim_for(_scale);
    _show_splash();

    setWindowTitle(qstr(APP_TITLE) + " " + qstr(APP_VERSION));
    // A missing or unreadable icon leaves the toolkit's default; the start goes on without a word.
    const QIcon icon(_resource_path(qstr(ICON_FILE)));
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
    const QSize given = _center_geometry(lumetra::scaled_length(MAIN_WIDTH, _scale),
                                         lumetra::scaled_length(MAIN_HEIGHT, _scale));
    // On a screen too small for the usual smallest size, a smallest size larger than the screen would push
    // the window's edges out of reach again; the options scroll instead.
    setMinimumSize(
        QSize(lumetra::scaled_length(MAIN_MIN_WIDTH, _scale), lumetra::scaled_length(MAIN_MIN_HEIGHT, _scale))
            .boundedTo(given));

    build_layout();
    add_shortcuts();
    connect(folders_->btn_last_settings, &QPushButton::clicked, this, &SunCenterGUI::apply_last_settings);
    // After the first event: a test or the program's start may replace the store before it is read.
    QTimer::singleShot(0, this, &SunCenterGUI::offer_last_settings);
    accept_dropped_folders();
    if (const auto beat = lumetra::Heartbeat::interval_from_environment()) {
        heartbeat_ = new lumetra::Heartbeat(*beat, this);
    }

    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &SunCenterGUI::_poll_queue);
    poll_timer_.start(POLL_INTERVAL_MS);
    splash_timer_.setSingleShot(true);
    splash_timer_.setTimerType(Qt::PreciseTimer);
    connect(&splash_timer_, &QTimer::timeout, this, &SunCenterGUI::_close_splash);
    splash_timer_.start(SPLASH_DURATION_MS);
}

SunCenterGUI::~SunCenterGUI() {
    // Before any member goes: a preview that has not started yet must not start while they go.
    controller_.wind_down();
    // The panels go only later, in ~QWidget, and may still signal on their way out (a field that loses
    // the focus reports its edit): by then nothing of this class is left to handle it.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

void SunCenterGUI::build_layout() {
    live_ = new lumetra::LivePanel(live_max_dim);
    folders_ = new lumetra::FolderPanel;
    results_ = new lumetra::ResultPanel;
    settings_ = new lumetra::SettingsPanel(results_);
    run_panel_ = new RunPanel;
    log_ = new lumetra::LogPanel;
    frames_ = new lumetra::FrameList;

    // The options scroll on their own when the window is too low for all of them (the advanced options
    // shown, the smallest size); the run row and the log and list below them always stay in view.
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    lumetra::add_padded(column, folders_, lumetra::STANDARD_PADDING);
    column->addWidget(settings_);
    column->addStretch(1);
    lumetra::wheel_changes_only_focused_fields(form);
    auto* scroll = new FormScroll;
    scroll->setWidget(form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Log and list share the rest of the height; the user may move the line between them. Each keeps a
    // few lines, so neither becomes a sliver.
    auto* bottom = new AtLeastSplitter(Qt::Vertical);
    bottom->setChildrenCollapsible(false);
    bottom->addWidget(log_);
    bottom->addWidget(frames_);
    bottom->setStretchFactor(0, 1);
    bottom->setStretchFactor(1, 2);
    bottom->setHandleWidth(8);
    const int line = log_->fontMetrics().lineSpacing();
    log_->txt_log->setMinimumHeight(5 * line);
    frames_->lst_all->setMinimumHeight(7 * line);

    auto* left = new QWidget;
    auto* left_column = new QVBoxLayout(left);
    left_column->setContentsMargins(0, 0, 0, 0);
    left_column->setSpacing(0);
    left_column->addWidget(scroll);
    left_column->addWidget(run_panel_);
    auto* bottom_slot = new QVBoxLayout;
    bottom_slot->setContentsMargins(8, 4, 8, 8);
    bottom_slot->addWidget(bottom);
    left_column->addLayout(bottom_slot, 1);
    // Options shown or hidden change what the form needs; the column follows.
    new EventHook(form, [scroll](QEvent* event) {
        if (event->type() == QEvent::LayoutRequest) scroll->updateGeometry();
        return false;
    });

    // The live panel stands at the right edge; the user may move the line between it and the left column,
    // which never gets narrower than its texts need.
    auto* live_slot = new QWidget;
    auto* live_layout = new QVBoxLayout(live_slot);
    live_layout->setContentsMargins(8, 8, 8, 8);
    live_layout->addWidget(live_);
    auto* row = new QSplitter(Qt::Horizontal);
    row->setChildrenCollapsible(false);
    row->addWidget(left);
    row->addWidget(live_slot);
    row->setStretchFactor(0, 1);
    row->setStretchFactor(1, 0);
    setCentralWidget(row);
    // The panel's starting width, once the splitter knows its own; later the user's choice stands.
    new EventHook(row, [row, live_width = live_max_dim + 56, done = false](QEvent* event) mutable {
        const bool laid_out = event->type() == QEvent::Resize || event->type() == QEvent::Show;
        if (laid_out && !done && row->isVisible() && row->width() > live_width) {
            done = true;
            row->setSizes({row->width() - row->handleWidth() - live_width, live_width});
        }
        return false;
    });

    // The player loads on a lane of the controller's, so that closing it never waits for a frame.
    results_->lanes = [this] { return controller_.lane(); };
    connect(results_->btn_remake_film, &QPushButton::clicked, this, &SunCenterGUI::_remake_film);
    folders_->choose_folder = [this](const QString& title, const QString& start) {
        return choose_folder(title, start);
    };
    folders_->choose_file = [this](const QString& title, const QString& start, const QString& filter) {
        return choose_file(title, start, filter);
    };
    connect(folders_, &lumetra::FolderPanel::inputFolderChanged, this, &SunCenterGUI::input_folder_changed);
    connect(run_panel_->btn_start, &QPushButton::clicked, this, &SunCenterGUI::_on_start);
    connect(run_panel_->btn_cancel, &QPushButton::clicked, this, &SunCenterGUI::_on_cancel);
    connect(run_panel_->btn_open_output, &QPushButton::clicked, this, &SunCenterGUI::_open_output);
    connect(run_panel_->btn_preview, &QPushButton::clicked, this, &SunCenterGUI::_open_preview);
    connect(frames_, &lumetra::FrameList::userSelected, this, &SunCenterGUI::_on_list_select);
    // The frame the user picked is drawn again in the new view; a run's own previews follow at its next.
    connect(live_, &lumetra::LivePanel::detail_view_changed, this, [this] {
        if (!controller_.run_active()) _on_list_select();
    });
    connect(frames_, &lumetra::FrameList::rowActivated, this, &SunCenterGUI::_on_list_click);
}

void SunCenterGUI::accept_dropped_folders() {
    setAcceptDrops(true);
    const auto dropped_folder = [](const QMimeData* mime) -> std::optional<QString> {
        if (!mime || !mime->hasUrls()) return std::nullopt;
        for (const QUrl& url : mime->urls()) {
            if (!url.isLocalFile()) continue;
            const QString path = url.toLocalFile();
            // A folder, or one file of many frames (a film, a recording).
            if (lumetra::job::run_input_of(sun_align::path_from_text(utf8(path)))) return path;
        }
        return std::nullopt;
    };
    new EventHook(this, [this, dropped_folder](QEvent* event) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // The input folder belongs to the run while it runs.
            if (!controller_.run_active() && dropped_folder(drag->mimeData())) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const auto folder = dropped_folder(drop->mimeData())) {
                drop->acceptProposedAction();
                open_input_folder(*folder);
            }
            return true;
        }
        return false;
    });
}

bool SunCenterGUI::background_work_running() const { return controller_.busy(); }

void SunCenterGUI::end_process_if_busy(int status) const { controller_.end_process_if_busy(status); }

QString SunCenterGUI::_resource_path(const QString& name) const { return QDir(resource_dir_).filePath(name); }

QSize SunCenterGUI::_center_geometry(int width, int height) {
    return _center_geometry_for(this, width, height);
}

QSize SunCenterGUI::_center_geometry_for(QWidget* win, int width, int height) {
    return lumetra::center_geometry_for(win, width, height);
}

void SunCenterGUI::_show_splash() { _splash = new lumetra::Splash(this, _resource_path(qstr(LOGO_FILE))); }

void SunCenterGUI::add_shortcuts() {
    // On the buttons themselves, so that a key does only what a click could: nothing while the button is
    // disabled (Start during a run, the folder while a run holds it, Abbrechen when nothing runs).
    folders_->btn_browse_input->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    run_panel_->btn_start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    run_panel_->btn_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // The keypad's Enter is the other Return.
    auto* start_on_enter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    connect(start_on_enter, &QShortcut::activated, this, [this] {
        if (run_panel_->btn_start->isEnabled()) run_panel_->btn_start->click();
    });
    const auto say = [](QWidget* button, const QString& keys) {
        button->setToolTip(button->toolTip().isEmpty() ? keys : button->toolTip() + " (" + keys + ")");
    };
    say(folders_->btn_browse_input, QStringLiteral("Strg+O"));
    say(run_panel_->btn_start, QStringLiteral("Strg+Eingabe"));
    say(run_panel_->btn_cancel, QStringLiteral("Esc"));
}

void SunCenterGUI::offer_last_settings() {
    const auto store = settings_store();
    const auto fields = lumetra::remembered_fields(*store);
    folders_->btn_last_settings->setVisible(fields.has_value());
    // The recent input folders are offered as the user types in the field.
    auto* recent = new QCompleter(lumetra::recent_input_folders(*store), folders_->var_input);
    recent->setCaseSensitivity(Qt::CaseSensitive);
    recent->setFilterMode(Qt::MatchContains);
    delete folders_->var_input->completer();
    folders_->var_input->setCompleter(recent);
    if (fields) {
        folders_->btn_last_settings->setToolTip(
            "Ordner und Optionen des zuletzt gestarteten Laufs übernehmen:\n" + qstr(fields->input));
    }
}

void SunCenterGUI::apply_last_settings() {
    if (controller_.run_active()) return;  // the run holds its folders and options
    const auto store = settings_store();
    const auto fields = lumetra::remembered_fields(*store);
    if (!fields) return;
    settings_->apply(*fields);
    results_->apply(*fields);
    folders_->set_folders(qstr(fields->input), qstr(fields->output));
    // What was taken over is to be seen, the advanced options included.
    if (settings_->advanced_changed()) settings_->var_show_advanced->setChecked(true);
}

void SunCenterGUI::show_progress_in_title(std::optional<int> percent) {
    setWindowTitle(qstr(window_title(percent)));
}

void SunCenterGUI::_close_splash() {
    if (_splash) {
        delete _splash;
        _splash = nullptr;
    }
    show();
    raise();
    activateWindow();
}

void SunCenterGUI::open_input_folder(const QString& folder) {
    if (controller_.run_active()) return;  // the input belongs to the run while it runs
    folders_->set_input_folder(folder);
}

void SunCenterGUI::_browse_input() {
    if (!controller_.run_active()) folders_->browse_input();
}

void SunCenterGUI::_browse_output() { folders_->browse_output(); }

void SunCenterGUI::_toggle_advanced() { settings_->toggle_advanced(); }

void SunCenterGUI::_update_numbers_only_state() { settings_->update_numbers_only_state(); }

void SunCenterGUI::_log(const QString& msg) { log_->append(msg); }

void SunCenterGUI::_open_output() {
    QString folder = folders_->var_output->text();
    // A relative folder is where the run put it: inside the input folder.
    if (!folder.isEmpty() && QDir::isRelativePath(folder) && !folders_->var_input->text().trimmed().isEmpty())
        folder = qstr(sun_align::path_text(
            resolved_output_folder(sun_align::path_from_text(trim_blanks(utf8(folders_->var_input->text()))),
                                   sun_align::path_from_text(utf8(folder)))));
    std::error_code ec;
    if (folder.isEmpty() || !std::filesystem::is_directory(sun_align::path_from_text(utf8(folder)), ec))
        return;
    if (!open_folder(folder)) {
        show_error(
            "Der Ausgabe-Ordner konnte nicht geöffnet werden; auf diesem System ist kein Programm "
            "zum Anzeigen von Ordnern eingerichtet.\n\n" +
            QDir::toNativeSeparators(folder));
    }
}

void SunCenterGUI::set_run_locked(bool locked) {
    for (QWidget* field : std::initializer_list<QWidget*>{
             folders_->var_input, folders_->var_output, folders_->btn_browse_input,
             folders_->btn_browse_output, run_panel_->var_live_preview}) {
        field->setEnabled(!locked);
    }
    folders_->act_choose_file->setEnabled(!locked);
    settings_->set_run_locked(locked);
    results_->lock_options(locked);
}

void SunCenterGUI::input_folder_changed() {
    forgotten_list_previews_ = controller_.list_previews().latest();
    const auto folder = existing_input(folders_->var_input->text());
    const bool run_folder =
        folder && !run_input_.empty() && normalised_path(*folder) == normalised_path(run_input_);
    // An option carried over to another folder is shown, never kept out of sight ("Totale Finsternis").
    if (settings_->advanced_changed()) settings_->var_show_advanced->setChecked(true);
    if (!run_folder && !controller_.run_active()) {
        // Nothing of a run in another folder may look like a result of this one.
        live_->reset();
        log_->clear();
        run_panel_->set_state(RunPanel::State::idle);
        results_->forget_run();
        results_run_ = 0;
        tally_ = {};
    }
    _refresh_file_list();
}

void SunCenterGUI::_refresh_file_list() {
    const auto folder = existing_input(folders_->var_input->text());
    frames_->refill(folder ? lumetra::job::frames_of_input(*folder) : std::vector<std::filesystem::path>{});
    const QString typed = folders_->var_input->text();
    folders_->show_input_note(folder || typed.trimmed().isEmpty() ? QString()
                                                                  : qstr(missing_input_text(utf8(typed))));
    // The list shows the frames of the run under way only while it shows that run's folder.
    const bool run_folder =
        folder && controller_.run_active() && normalised_path(*folder) == normalised_path(run_input_);
    list_run_ = run_folder ? controller_.current_run() : 0;
}

void SunCenterGUI::_on_start() {
    RunFields fields;
    fields.input = utf8(folders_->var_input->text());
    fields.output = utf8(folders_->var_output->text());
    settings_->fill(fields);
    results_->fill(fields);

    lumetra::job::JobSettings job;
    try {
        job = settings_from_fields(fields);
    } catch (const sun_align::Error& e) {
        show_error(QString::fromUtf8(e.what()));
        return;
    }
    sun_align::PipelineOptions& options = job.run;
    // A completed run replaces the frames an earlier run left in the folder (and its film no longer fits
    // them): the user agrees once, before anything is touched.
    std::optional<lumetra::job::EarlierFilm> earlier_film;
    if (const int earlier = sun_align::earlier_frame_count(options.output_dir); earlier > 0) {
        earlier_film = lumetra::job::find_earlier_film(options.output_dir);
        if (!ask_yes_no(
                qstr(earlier_frames_question(earlier, earlier_film.has_value(), job.film.has_value()))))
            return;
    }
    const bool live_preview_enabled = run_panel_->var_live_preview->isChecked();
    sun_align::PipelineOptions started = options;  // before the callbacks that tie it to this run

    live_->reset();
    _refresh_file_list();
    log_->clear();
    run_panel_->set_state(RunPanel::State::running);

    const int run = controller_.next_run();
    const lumetra::PanelPreviewSink to_panel = [queue = msg_queue, run](lumetra::PanelPreview preview) {
        queue->push(ui_msg::of_run(
            run, ui_msg::preview(std::move(preview.name), lumetra::qimage_from_bgr(preview.image),
                                 std::move(preview.detail))));
    };
    // The run calls the second in place of the first; it also draws the moon of an eclipse run.
    options.preview_cb =
        lumetra::make_live_preview_cb(live_preview_enabled, options.reduce_factor, live_max_dim, to_panel,
                                      lumetra::steady_seconds, live_->detail_view());
    options.frame_preview_cb =
        lumetra::make_frame_preview_cb(live_preview_enabled, options.reduce_factor, live_max_dim, to_panel,
                                       lumetra::steady_seconds, live_->detail_view());
    const std::filesystem::path input = options.input_dir;
    const std::filesystem::path output = options.output_dir;
    lumetra::RunController::AfterRunFn after_run;
    if (job.film || earlier_film) {
        // On the worker, after the frames: the film reads every written frame again and must not hold the
        // window; a cancel during it stops the film alone. The new film takes the earlier one's place only
        // once it is complete: a cancel or a failure then leaves the user the film they had, and the log
        // says that it shows the earlier frames. Without a new film the earlier one goes with its frames.
        // The next frame is read on a lane of the controller's while this one is encoded.
        after_run = [run = job.run, film_settings = job.film, earlier_film, lane = controller_.lane()](
                        const sun_align::PipelineSummary& summary, const std::function<void(UiMessage)>& post,
                        const sun_align::CancelFlag& cancel) {
            FilmStatus film = FilmStatus::none;
            if (film_settings)
                film = lumetra::write_video_after_run(summary, run, *film_settings, post, cancel,
                                                      lumetra::read_ahead_on(lane));
            if (earlier_film && !film_settings) {
                if (const auto line = lumetra::job::remove_earlier_film(*earlier_film, summary.outputs))
                    post(ui_msg::log(*line));
            } else if (earlier_film && film != FilmStatus::written) {
                post(ui_msg::log(lumetra::job::kept_earlier_film_line(*earlier_film)));
            }
            return film;
        };
    }
    try {
        controller_.start(std::move(options), run_pipeline_fn, std::move(after_run));
    } catch (const std::system_error& e) {
        run_panel_->set_state(RunPanel::State::failed);
        show_error("Fehler: " + QString::fromLocal8Bit(e.what()));
        return;
    }
    // The field's own path: for one file of many frames that is the file, not the folder the run reads.
    run_input_ = sun_align::path_from_text(trim_blanks(fields.input));
    run_output_ = output;
    started_run_ = std::move(started);
    results_run_ = 0;
    tally_ = {};
    verdict_ = {};
    {
        const auto store = settings_store();
        lumetra::remember_fields(*store, fields);
        lumetra::remember_input_folder(*store, qstr(sun_align::path_text(input)));
    }
    offer_last_settings();
    if (job.film) verdict_.film = RunVerdict::Film::failed;  // until the film says it is written
    show_progress_in_title(0);
    cancel_requested_ = false;
    list_run_ = run;
    set_run_locked(true);
    results_->run_started();
    if (heartbeat_) heartbeat_->begin();
}

void SunCenterGUI::_on_cancel() {
    controller_.cancel();
    cancel_requested_ = controller_.run_active();
    run_panel_->set_state(RunPanel::State::cancelling);
}

void SunCenterGUI::_poll_queue() {
    while (auto message = msg_queue->try_pop()) handle_message(*message);
    controller_.prune();
    // Counted from the end of this pass, so a slow pass (a summary box left open) never piles up passes.
    poll_timer_.start(POLL_INTERVAL_MS);
}

bool SunCenterGUI::from_listed_run(const UiMessage& message) const {
    return message.run != 0 && message.run == list_run_;
}

void SunCenterGUI::handle_message(const UiMessage& message) {
    // A run's message is about the latest run; anything older is history (it cannot come in practice, since
    // Start waits for the final message, but nothing of an old run may change the window).
    if (message.run != 0 && message.run != controller_.current_run()) return;
    const bool final_message =
        message.kind == UiKind::done || message.kind == UiKind::cancelled || message.kind == UiKind::error;
    if (heartbeat_ && final_message) heartbeat_->end("run");  // before a box holds the loop
    if (final_message) {
        set_run_locked(false);
        show_progress_in_title(std::nullopt);
    }
    switch (message.kind) {
        case UiKind::log:
            if (message.run != 0) {
                tally_.on_log(message.msg);
                note_for_verdict(verdict_, message.msg);
            }
            log_->append(QString::fromStdString(message.msg));
            break;
        case UiKind::progress:
            if (message.run != 0) tally_.on_progress(message.stage, message.done, message.total);
            run_panel_->show_progress(message.stage, message.done, message.total);
            if (message.run != 0) show_progress_in_title(progress_percent(message.done, message.total));
            break;
        case UiKind::preview:
            handle_preview(message);
            break;
        case UiKind::flagged:
            for (const auto& item : message.items) log_->append(qstr(flagged_log_line(item)));
            if (message.run != 0)
                verdict_.left_out.insert(verdict_.left_out.end(), message.items.begin(), message.items.end());
            if (from_listed_run(message)) frames_->mark_flagged(message.items);
            break;
        case UiKind::done:
            if (remake_run_ != 0 && message.run == remake_run_) {
                handle_film_remade(message.film);
            } else {
                handle_done(message.summary, message.film);
            }
            break;
        case UiKind::cancelled:
            handle_cancelled();
            break;
        case UiKind::error:
            run_panel_->set_state(RunPanel::State::failed);
            show_error("Fehler: " + QString::fromStdString(message.msg));
            break;
        case UiKind::dialog_preview:
        case UiKind::dialog_error:
            previews_.deliver(message);
            break;
        case UiKind::turns:
            // Only onto the results it was measured for: not those of a later run, nor after a new folder.
            if (message.job != 0 && message.job == results_run_) {
                results_->show_turns(message.turns);
                log_->append(qstr(message.msg));
            }
            break;
    }
}

void SunCenterGUI::handle_preview(const UiMessage& message) {
    // A preview of the list answers one selection; once the user has moved on it is stale.
    if (message.run == 0 && message.job != 0 &&
        (message.job != controller_.list_previews().latest() || message.job <= forgotten_list_previews_))
        return;
    // A run's frames are matched only in the list of that run's folder.
    const bool listed = message.run == 0 || from_listed_run(message);
    const int row = listed ? frames_->row_of_name(message.name).value_or(-1) : -1;
    QString text = qstr(message.name) + "\n" + qstr(message.detail);
    if (const std::string verdict = frames_->verdict(row); !verdict.empty()) text += "\n" + qstr(verdict);
    live_->show_preview(message.image, text);
    // The list's selection follows the frame shown, without starting a preview of its own.
    if (row >= 0) frames_->select_quietly(row);
}

void SunCenterGUI::handle_done(const sun_align::PipelineSummary& summary, FilmStatus film) {
    results_->run_finished(summary);
    results_run_ = controller_.current_run();
    results_summary_ = summary;
    results_summary_.folder_lock.reset();
    results_options_ = started_run_;
    // Before the summary box, which holds the loop: the measurement runs while the user reads it.
    measure_turns(results_summary_);
    if (film == FilmStatus::cancelled) {
        // The cancel did stop something: the film. The frames and the log are complete and stay the
        // run's result, so the folder and the views are offered as after any completed run.
        run_panel_->set_state(RunPanel::State::film_cancelled);
        log_->append(qstr(lumetra::film_cancelled_log_line(summary.n_ok)));
        return;
    }
    run_panel_->set_state(RunPanel::State::done);
    if (cancel_requested_) {
        run_panel_->var_stage_label->setText(QStringLiteral("Fertig (Abbruch kam zu spät)."));
        log_->append(qstr(lumetra::late_cancel_log_line()));
    }
    if (film == FilmStatus::written) verdict_.film = RunVerdict::Film::written;
    show_info(QString::fromStdString(summary_text(summary) + verdict_text(verdict_)));
}

void SunCenterGUI::measure_turns(const sun_align::PipelineSummary& summary) {
    if (!lumetra::run_turned_frames(results_options_) || summary.written_outputs.empty()) return;
    try {
        // A lane of its own that the controller keeps until the measurement is done; the window never waits.
        controller_.lane()->submit(
            [queue = msg_queue, summary, run = results_options_, number = results_run_](int) {
                lower_this_thread_priority();
                queue->push(lumetra::measure_turns_after_run(summary, run, number));
            });
    } catch (const std::system_error& e) {
        log_->append("Restdrehung nicht gemessen: " + QString::fromLocal8Bit(e.what()));
    }
}

void SunCenterGUI::_remake_film() {
    if (controller_.run_active() || results_run_ == 0 || results_summary_.written_outputs.empty()) return;
    RunFields fields;
    results_->fill(fields);
    lumetra::job::FilmSettings film;
    try {
        film = lumetra::remade_film_settings(fields, results_options_, results_summary_);
    } catch (const sun_align::Error& e) {
        show_error(QString::fromUtf8(e.what()));
        return;
    }
    auto remake = lumetra::film_remake(results_summary_, results_options_, film, controller_.lane());
    try {
        remake_run_ = controller_.start(results_options_, remake.run, std::move(remake.after_run));
    } catch (const std::system_error& e) {
        show_error("Fehler: " + QString::fromLocal8Bit(e.what()));
        return;
    }
    // The log of the run stays: the film's lines follow it.
    run_panel_->set_state(RunPanel::State::running);
    show_progress_in_title(0);
    cancel_requested_ = false;
    set_run_locked(true);
}

void SunCenterGUI::handle_film_remade(FilmStatus film) {
    switch (film) {
        case FilmStatus::written:
            run_panel_->set_state(RunPanel::State::done);
            run_panel_->var_stage_label->setText(QStringLiteral("Fertig: Video neu erstellt."));
            break;
        case FilmStatus::cancelled:
            run_panel_->set_state(RunPanel::State::film_cancelled);
            break;
        case FilmStatus::none:
        case FilmStatus::failed:
            run_panel_->set_state(RunPanel::State::failed);
            show_error(QStringLiteral("Zeitraffer-Video nicht geschrieben (siehe Protokoll)."));
            break;
    }
}

void SunCenterGUI::handle_cancelled() {
    // A cancelled run has not written its own alignment log, so one in the folder is an earlier run's:
    // its frames are removed only by a run that completes.
    std::error_code ec;
    const bool earlier =
        !run_output_.empty() && std::filesystem::exists(run_output_ / sun_align::ALIGNMENT_LOG_NAME, ec);
    log_->append(qstr(lumetra::cancelled_log_line(tally_, earlier)));
    run_panel_->set_state(RunPanel::State::cancelled);
    run_panel_->btn_open_output->setEnabled(tally_.saved() > 0);
}

void SunCenterGUI::_on_list_select() {
    const auto row = frames_->selected_row();
    if (!row) return;
    const std::filesystem::path path = frames_->files()[static_cast<std::size_t>(*row)];
    live_->show_loading(qstr(lumetra::file_name_text(path)));
    try {
        // Each selection replaces the one still waiting; the one being decoded finishes but is dropped.
        controller_.list_previews().submit([queue = msg_queue, path, factor = settings_->reduce_factor(),
                                            max_dim = live_max_dim, detect = preview_detect(),
                                            rejected = frames_->flagged(*row),
                                            detail_view = live_->detail_view()](int job) {
            auto preview =
                lumetra::render_manual_preview(path, factor, max_dim, detect, rejected, detail_view);
            UiMessage message = ui_msg::preview(
                std::move(preview.name), lumetra::qimage_from_bgr(preview.image), std::move(preview.detail));
            message.job = job;
            preview.image.reset();
            queue->push(std::move(message));
            // A full frame's buffers go back to the system instead of staying with the process.
            app_support::release_free_heap();
        });
    } catch (const std::system_error& e) {
        live_->show_preview(std::nullopt, qstr(lumetra::file_name_text(path)) +
                                              "\nFehler: " + QString::fromLocal8Bit(e.what()));
    }
}

lumetra::DetectFn SunCenterGUI::preview_detect() const {
    return settings_->var_precise_limb->isChecked() ? precise_detect_fn : detect_fn;
}

void SunCenterGUI::_on_list_click() {
    const auto row = frames_->selected_row();
    if (!row) return;
    const std::filesystem::path path = frames_->files()[static_cast<std::size_t>(*row)];
    open_preview_dialog(path.parent_path(), settings_->reduce_factor(), path);
}

void SunCenterGUI::_open_preview() {
    const auto folder = existing_input(folders_->var_input->text());
    if (!folder) {
        show_error("Bitte zuerst einen gültigen Bilder-Ordner wählen.");
        return;
    }
    open_preview_dialog(*folder, settings_->reduce_factor(), std::nullopt);
}

void SunCenterGUI::open_preview_dialog(const std::filesystem::path& folder, int reduce_factor,
                                       const std::optional<std::filesystem::path>& initial_file) {
    lumetra::PreviewServices services;
    services.detect = preview_detect();
    // The verdicts of the run the list shows, as they stand now.
    std::vector<std::filesystem::path> rejected;
    for (std::size_t row = 0; row < frames_->files().size(); ++row) {
        if (frames_->flagged(static_cast<int>(row)))
            rejected.push_back(normalised_path(frames_->files()[row]));
    }
    services.rejected = [rejected = std::move(rejected)](const std::filesystem::path& path) {
        return std::find(rejected.begin(), rejected.end(), normalised_path(path)) != rejected.end();
    };
    // The dialog's lane stays with the controller after the dialog closes, so closing never waits for a
    // detection.
    previews_.open(controller_, this, folder, reduce_factor, initial_file, std::move(services))->show();
}
