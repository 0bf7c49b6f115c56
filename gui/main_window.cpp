// The main window: layout, folder and option handlers, run control and the message queue.
#include "main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app_info.hpp"
#include "event_hook.hpp"
#include "malloc_tuning.hpp"
#include "platform.hpp"
#include "qt_text.hpp"
#include "run_options.hpp"
#include "startup.hpp"

namespace {

/// Adds `widget` to `column` with its own padding, the way every element of the window is spaced: the
/// paddings of neighbours add up, they do not overlap.
QBoxLayout* add_padded(QBoxLayout* column, QWidget* widget, QMargins padding, Qt::Alignment align = {},
                       int stretch = 0) {
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(padding);
    slot->setSpacing(0);
    slot->addWidget(widget, 0, align);
    // The stretch belongs to the slot in the column, not to the widget inside it, so extra height
    // is shared out among the slots.
    column->addLayout(slot, stretch);
    return slot;
}

/// A grid whose cells are padded 8 px left and right and 4 px above and below each.
QGridLayout* padded_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(8, 4, 8, 4);
    // Cell padding is split between margins and gaps: 8 px right of one cell plus 8 px left of the
    // next make 16, while the outer edge gets a single 8.
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    return grid;
}

/// A fixed width that fits `chars` digits, the unit in which entry widths are given.
void set_width_chars(QLineEdit* entry, int chars) {
    const QFontMetrics fm(entry->font());
    QStyleOptionFrame option;
    // Copies the entry's state, palette and font metrics into the option; the style computes with
    // these, so this must come before the size is asked for.
    option.initFrom(entry);
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    const QMargins text = entry->textMargins();
    const int content = fm.horizontalAdvance(QLatin1Char('0')) * chars + 4 + text.left() + text.right();
    // Only the style knows how much its frame adds, so the content size goes in and the size of
    // the whole widget comes back.
    const QSize size =
        entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(content, fm.height()), entry);
    entry->setFixedWidth(size.width());
}

// Not editable, so the current text is one of the given choices. The width follows `chars` and not
// the longest item, so adding an item leaves the layout as it is.
QComboBox* read_only_choice(const QStringList& choices, int chars) {
    auto* box = new QComboBox;
    box->addItems(choices);
    box->setEditable(false);
    box->setMinimumContentsLength(chars);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

// Takes any text, digits or not: the content is first judged when _on_start hands it to
// options_from_fields.
QLineEdit* number_entry(const QString& text) {
    auto* entry = new QLineEdit(text);
    set_width_chars(entry, 8);
    return entry;
}

}  // namespace

// The order matters: the replaceable functions come first, then the scale that later sizes need,
// then the splash, the widgets and at the end the timers. An empty `resource_dir` stands for the
// folder that resource_folder() returns.
SunCenterGUI::SunCenterGUI(const QString& resource_dir)
    : resource_dir_(resource_dir.isEmpty() ? resource_folder() : resource_dir),
      msg_queue(std::make_shared<UiQueue>()),
      background_threads_(std::make_shared<std::atomic<int>>(0)) {
    // Dialogs, the folder opener and the pipeline are called through these members, so another
    // function can be put in their place without touching the handlers.
    show_error = [this](const QString& text) { QMessageBox::critical(this, qstr(APP_TITLE), text); };
    show_info = [this](const QString& text) { QMessageBox::information(this, qstr(APP_TITLE), text); };
    choose_folder = [this](const QString& title, const QString& start_dir) {
        return QFileDialog::getExistingDirectory(this, title, start_dir);
    };
    open_folder = open_folder_in_file_manager;
    // Runs on the background thread. The local object's destructor releases the free heap after
    // run_pipeline has returned or thrown, so a cancelled or failed run gives its memory back too.
    run_pipeline_fn = [](const sun_align::PipelineOptions& options) {
        struct HeapRelease {
            ~HeapRelease() { app_support::release_free_heap(); }
        } release_after_the_run;
        return sun_align::run_pipeline(options);
    };

    hide();
    // Has to be set before the lines that size anything: at 144 DPI against the reference of 96 it
    // is 1.5, and a base length of 200 becomes 300.
    _scale = display_scale(screen()->logicalDotsPerInch());
    live_max_dim = live_max_dim_for(_scale);
    _show_splash();

    setWindowTitle(qstr(APP_TITLE) + " " + qstr(APP_VERSION));
    // A missing or unreadable icon leaves the toolkit's default; the start goes on without a word.
    const QIcon icon(_resource_path(qstr(ICON_FILE)));
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
    _center_geometry(scaled_length(MAIN_WIDTH, _scale), scaled_length(MAIN_HEIGHT, _scale));
    setMinimumSize(scaled_length(MAIN_MIN_WIDTH, _scale), scaled_length(MAIN_MIN_HEIGHT, _scale));

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Creates frm_live, which live_slot takes over further down, so it has to run before that.
    _build_live_panel();
    // The left column takes what the live panel leaves, even when its texts would like more: they are
    // clipped at the right then, but the panel always keeps its width.
    auto* left = new QWidget;
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _build_left_column(column);
    row->addWidget(left, 1);
    auto* live_slot = new QVBoxLayout;
    live_slot->setContentsMargins(8, 8, 8, 8);
    live_slot->addWidget(frm_live);
    row->addLayout(live_slot, 0);
    setCentralWidget(central);

    // Single-shot: _poll_queue starts the timer again itself when it has finished a pass.
    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &SunCenterGUI::_poll_queue);
    poll_timer_.start(POLL_INTERVAL_MS);
    splash_timer_.setSingleShot(true);
    // Qt's default coarse timer may be off by about five percent; the precise one keeps the splash
    // time to the millisecond as far as the system allows.
    splash_timer_.setTimerType(Qt::PreciseTimer);
    connect(&splash_timer_, &QTimer::timeout, this, &SunCenterGUI::_close_splash);
    splash_timer_.start(SPLASH_DURATION_MS);
}

// Does not wait for background threads. They are detached, and the run started by _on_start holds
// shared pointers to the queue and its flags, which therefore stay valid after the window is gone.
SunCenterGUI::~SunCenterGUI() = default;

// Counts every thread started through _start_background_thread, not just the pipeline run.
bool SunCenterGUI::background_work_running() const { return background_threads_->load() > 0; }

// Widgets appear from top to bottom in the order they are added here. Handlers read the fields
// through the members set here, so none of them may run before this has.
void SunCenterGUI::_build_left_column(QVBoxLayout* column) {
    const QMargins standard(8, 4, 8, 4);

    auto* frm_folders = new QGroupBox("Ordner");
    auto* folders = padded_grid(frm_folders);
    // Only the middle column grows with the window; labels and buttons keep their natural width.
    folders->setColumnStretch(1, 1);
    var_input = new QLineEdit;
    var_output = new QLineEdit;
    auto* btn_browse_input = new QPushButton("Durchsuchen...");
    auto* btn_browse_output = new QPushButton("Durchsuchen...");
    folders->addWidget(new QLabel("Bilder-Ordner:"), 0, 0, Qt::AlignLeft);
    folders->addWidget(var_input, 0, 1);
    folders->addWidget(btn_browse_input, 0, 2);
    folders->addWidget(new QLabel("Ausgabe-Ordner:"), 1, 0, Qt::AlignLeft);
    folders->addWidget(var_output, 1, 1);
    folders->addWidget(btn_browse_output, 1, 2);
    connect(btn_browse_input, &QPushButton::clicked, this, &SunCenterGUI::_browse_input);
    connect(btn_browse_output, &QPushButton::clicked, this, &SunCenterGUI::_browse_output);
    // Any key released in the field counts as the user taking charge of the output folder, even one
    // that changes nothing: a typed path must never be overwritten by the next input folder.
    new EventHook(var_output, [this](QEvent* event) {
        // Text set by code sends no key event, so the path that _browse_input fills in leaves the
        // flag as it is.
        if (event->type() == QEvent::KeyRelease) _output_auto = false;
        return false;
    });
    add_padded(column, frm_folders, standard);

    auto* frm_options = new QGroupBox("Optionen");
    auto* options = padded_grid(frm_options);
    options->setColumnStretch(1, 1);
    var_sequential = new QCheckBox("Fortlaufend nummerieren (empfohlen)");
    // Ticked before the signal is connected, so the handler does not run here; the dependent check
    // box is enabled by default, which already matches.
    var_sequential->setChecked(true);
    chk_numbers_only = new QCheckBox("nur Nummer als Dateiname (001.jpg statt 001_original.jpg)");
    // Two names for one check box: _update_numbers_only_state clears the tick through one and
    // greys it out through the other.
    var_numbers_only = chk_numbers_only;
    var_normalize_scale = new QCheckBox("Objektgröße überall angleichen (Skalierung)");
    // The chosen text itself goes to options_from_fields as the target, so a change of wording
    // here changes what that function receives.
    var_target = read_only_choice({"Bildmitte", "Median aller Bilder"}, 16);
    var_smooth = number_entry("0");
    var_quality = number_entry("95");
    options->addWidget(var_sequential, 0, 0, 1, 2, Qt::AlignLeft);
    auto* indent = new QHBoxLayout;
    indent->setContentsMargins(16, 0, 0, 0);  // 24 px in all with the cell's own 8 px
    indent->addWidget(chk_numbers_only, 0, Qt::AlignLeft);
    options->addLayout(indent, 1, 0, 1, 2);
    options->addWidget(var_normalize_scale, 2, 0, 1, 2, Qt::AlignLeft);
    options->addWidget(new QLabel("Ziel-Position:"), 3, 0, Qt::AlignLeft);
    options->addWidget(var_target, 3, 1, Qt::AlignLeft);
    options->addWidget(new QLabel("Glättung (Frames, 0 = aus, empfohlen):"), 4, 0, Qt::AlignLeft);
    options->addWidget(var_smooth, 4, 1, Qt::AlignLeft);
    options->addWidget(new QLabel("JPEG-Qualität:"), 5, 0, Qt::AlignLeft);
    options->addWidget(var_quality, 5, 1, Qt::AlignLeft);
    connect(var_sequential, &QCheckBox::toggled, this, &SunCenterGUI::_update_numbers_only_state);
    add_padded(column, frm_options, standard);

    var_show_advanced = new QCheckBox("Erweiterte Optionen anzeigen");
    connect(var_show_advanced, &QCheckBox::toggled, this, &SunCenterGUI::_toggle_advanced);
    add_padded(column, var_show_advanced, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    frm_adv = new QGroupBox("Erweitert");
    auto* advanced = padded_grid(frm_adv);
    advanced->setColumnStretch(1, 1);
    // N divides the image side for detection: with 4, a side of 6000 px is examined at about 1500.
    // The live preview callback gets the same factor.
    var_reduce = read_only_choice({"1", "2", "4", "8"}, 6);
    var_radius_thresh = number_entry("10");
    var_disp_factor = number_entry("3");
    var_workers = number_entry("");
    advanced->addWidget(new QLabel("Erkennungs-Auflösung (1/N):"), 0, 0, Qt::AlignLeft);
    advanced->addWidget(var_reduce, 0, 1, Qt::AlignLeft);
    advanced->addWidget(new QLabel("Radius-Toleranz (%):"), 1, 0, Qt::AlignLeft);
    advanced->addWidget(var_radius_thresh, 1, 1, Qt::AlignLeft);
    advanced->addWidget(new QLabel("Sprung-Toleranz (Faktor):"), 2, 0, Qt::AlignLeft);
    advanced->addWidget(var_disp_factor, 2, 1, Qt::AlignLeft);
    advanced->addWidget(new QLabel("Threads (leer = automatisch):"), 3, 0, Qt::AlignLeft);
    advanced->addWidget(var_workers, 3, 1, Qt::AlignLeft);
    var_precise_limb = new QCheckBox("Präziser Rand (Feinanpassung in voller Auflösung, langsamer)");
    advanced->addWidget(var_precise_limb, 4, 0, 1, 2, Qt::AlignLeft);
    // The group keeps its place between the check box and the run row; hiding it also drops its padding.
    frm_adv_slot_ = new QWidget;
    auto* adv_slot = new QVBoxLayout(frm_adv_slot_);
    adv_slot->setContentsMargins(standard);
    adv_slot->addWidget(frm_adv);
    // Matches the unticked check box above; from here on _toggle_advanced keeps the two in step.
    frm_adv_slot_->hide();
    column->addWidget(frm_adv_slot_);

    frm_run = new QWidget;
    auto* run = new QHBoxLayout(frm_run);
    run->setContentsMargins(4, 0, 4, 0);
    run->setSpacing(8);
    btn_start = new QPushButton("Start");
    btn_cancel = new QPushButton("Abbrechen");
    btn_open_output = new QPushButton("Ausgabeordner öffnen");
    btn_preview = new QPushButton("Vorschau...");
    // Cancel is usable only while a run is going: _on_start enables it, and _on_cancel or the
    // run's final message disables it.
    btn_cancel->setEnabled(false);
    // Only _handle_done enables this button. _on_start disables it again, so after a cancelled or
    // failed run it stays off.
    btn_open_output->setEnabled(false);
    for (auto* button : {btn_start, btn_cancel, btn_open_output, btn_preview}) run->addWidget(button);
    // Takes the spare width, so that the buttons stay together at the left with their own sizes.
    run->addStretch(1);
    connect(btn_start, &QPushButton::clicked, this, &SunCenterGUI::_on_start);
    connect(btn_cancel, &QPushButton::clicked, this, &SunCenterGUI::_on_cancel);
    connect(btn_open_output, &QPushButton::clicked, this, &SunCenterGUI::_open_output);
    connect(btn_preview, &QPushButton::clicked, this, &SunCenterGUI::_open_preview);
    add_padded(column, frm_run, standard);

    var_stage_label = new QLabel("Bereit.");
    add_padded(column, var_stage_label, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    progress = new QProgressBar;
    // The bar counts in percent, the unit in which _handle_message sets it from progress_percent.
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    add_padded(column, progress, QMargins(8, 0, 8, 4));

    var_live_preview =
        new QCheckBox("Live-Vorschau während der Verarbeitung anzeigen (erkannter Objektrand)");
    var_live_preview->setChecked(true);
    add_padded(column, var_live_preview, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(8, 4, 8, 8);
    bottom->setSpacing(8);

    auto* frm_log = new QGroupBox("Protokoll");
    auto* log_layout = new QVBoxLayout(frm_log);
    log_layout->setContentsMargins(0, 0, 0, 0);
    txt_log = new QPlainTextEdit;
    txt_log->setReadOnly(true);
    txt_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txt_log->setWordWrapMode(QTextOption::WordWrap);
    // With the bar always shown, the text width stays the same when the log outgrows its box, and
    // lines already wrapped do not wrap anew.
    txt_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_layout->addWidget(txt_log);
    // Log and list both have stretch 1 and so share the remaining height equally.
    bottom->addWidget(frm_log, 1);

    const QString list_title =
        "Alle Bilder (rot = unplausibel; Klick = Live-Ansicht, Doppelklick = Vorschau-Fenster)";
    auto* frm_list = new QGroupBox(list_title);
    // The title is longer than the column at the usual width: shortened with an ellipsis instead of
    // widening the column, and shown whole as a tool tip.
    frm_list->setMinimumWidth(1);
    frm_list->setToolTip(list_title);
    new EventHook(frm_list, [frm_list, list_title](QEvent* event) {
        if (event->type() == QEvent::Resize) {
            const QFontMetrics fm(frm_list->font());
            // Shortened from the full title each time, not from the one on display, so words come
            // back when the column widens. The 16 px keep the text clear of the frame's ends.
            frm_list->setTitle(fm.elidedText(list_title, Qt::ElideRight, frm_list->width() - 16));
        }
        return false;
    });
    auto* list_layout = new QVBoxLayout(frm_list);
    list_layout->setContentsMargins(6, 6, 0, 6);
    lst_all = new QListWidget;
    lst_all->setSelectionMode(QAbstractItemView::SingleSelection);
    lst_all->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_layout->addWidget(lst_all);
    bottom->addWidget(frm_list, 1);
    // The signal also fires when code changes the selection; the flag keeps such changes from
    // being handled like a click of the user.
    connect(lst_all, &QListWidget::itemSelectionChanged, this, [this] {
        if (!_selection_from_code) _on_list_select();
    });
    // Qt delivers the mouse events of an item view to its viewport, so a hook on the list itself
    // would miss the double click.
    new EventHook(lst_all->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            _on_list_click();
        }
        return false;
    });

    // The one entry of the column with a stretch, so all height the rows above do not need goes to
    // the log and the list.
    column->addLayout(bottom, 1);
}

QString SunCenterGUI::_resource_path(const QString& name) const { return QDir(resource_dir_).filePath(name); }

void SunCenterGUI::_center_geometry(int width, int height) { _center_geometry_for(this, width, height); }

void SunCenterGUI::_center_geometry_for(QWidget* win, int width, int height) {
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    const ScreenPoint origin = centred_origin(area.width(), area.height(), width, height);
    win->resize(width, height);
    // The screen's own origin is added because screens share one coordinate system: on a second
    // 1920 px screen starting at x = 1920, a 1000 px window gets 460 from centred_origin and lands
    // at 2380.
    win->move(area.x() + origin.x, area.y() + origin.y);
}

// Shows or hides the slot around the group and not the group itself, so that the slot's margins go
// with it.
void SunCenterGUI::_toggle_advanced() { frm_adv_slot_->setVisible(var_show_advanced->isChecked()); }

// Keeps the rule that numbers-only names need sequential numbering: switching numbering off also
// clears the dependent tick, so _on_start cannot pass it on alone. Switching it on again enables
// the box but does not bring the tick back.
void SunCenterGUI::_update_numbers_only_state() {
    if (var_sequential->isChecked()) {
        chk_numbers_only->setEnabled(true);
    } else {
        var_numbers_only->setChecked(false);
        chk_numbers_only->setEnabled(false);
    }
}

void SunCenterGUI::_browse_input() {
    const QString start = var_input->text().isEmpty() ? QDir::currentPath() : var_input->text();
    const QString chosen = choose_folder("Bilder-Ordner wählen", start);
    // An empty answer means the dialog was cancelled; the fields, the list and the automatic
    // output folder then stay as they were.
    if (chosen.isEmpty()) return;
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(chosen));
    var_input->setText(folder);
    // Until the user picks or types an output folder, it follows the input: /data/sun gives
    // /data/sun/centered, and a second choice of input replaces that again.
    if (_output_auto) var_output->setText(QDir::toNativeSeparators(QDir::cleanPath(chosen + "/centered")));
    _refresh_file_list();
}

void SunCenterGUI::_browse_output() {
    const QString start = var_output->text().isEmpty() ? QDir::currentPath() : var_output->text();
    const QString chosen = choose_folder("Ausgabe-Ordner wählen", start);
    if (chosen.isEmpty()) return;
    var_output->setText(QDir::toNativeSeparators(QDir::cleanPath(chosen)));
    // Set only after a folder was really chosen, so a cancelled dialog leaves the output following
    // the input.
    _output_auto = false;
}

void SunCenterGUI::_open_output() {
    const QString folder = var_output->text();
    std::error_code ec;
    // The overload with `ec` reports a failed lookup as false instead of throwing, so a folder
    // that is missing or cannot be read simply makes the click do nothing.
    if (!folder.isEmpty() && std::filesystem::is_directory(sun_align::path_from_text(utf8(folder)), ec)) {
        open_folder(folder);
    }
}

void SunCenterGUI::_refresh_file_list() {
    const std::string input = trim_blanks(utf8(var_input->text()));
    std::error_code ec;
    const auto folder = sun_align::path_from_text(input);
    // An empty field skips the disk lookup and gives an empty list, as does a path that is no
    // folder.
    _all_files = !input.empty() && std::filesystem::is_directory(folder, ec)
                     ? sun_align::find_input_files(folder)
                     : std::vector<std::filesystem::path>{};
    lst_all->clear();
    // Rows are added in the order of _all_files, so row k of the list is file k; whatever sorts or
    // filters one has to do the same to the other.
    for (const auto& file : _all_files) lst_all->addItem(qstr(sun_align::path_text(file.filename())));
}

void SunCenterGUI::_log(const QString& msg) {
    txt_log->appendPlainText(msg);
    // Follows the newest line on every call, even when the user has scrolled up to read earlier
    // ones.
    txt_log->verticalScrollBar()->setValue(txt_log->verticalScrollBar()->maximum());
}

// Reads the fields, checks them, resets the window and then starts the run on a background thread.
// Everything the run needs is copied out of the widgets here, since they may be touched only on
// the GUI thread.
void SunCenterGUI::_on_start() {
    RunFields fields;
    fields.input = utf8(var_input->text());
    fields.output = utf8(var_output->text());
    fields.smooth = utf8(var_smooth->text());
    fields.quality = utf8(var_quality->text());
    fields.radius_thresh = utf8(var_radius_thresh->text());
    fields.disp_factor = utf8(var_disp_factor->text());
    fields.reduce = utf8(var_reduce->currentText());
    fields.workers = utf8(var_workers->text());
    fields.target = utf8(var_target->currentText());
    fields.normalize_scale = var_normalize_scale->isChecked();
    fields.sequential_names = var_sequential->isChecked();
    fields.numbers_only = var_numbers_only->isChecked();
    fields.precise_limb = var_precise_limb->isChecked();

    sun_align::PipelineOptions options;
    // Checked before anything is reset: on a bad field the message appears, and the log, the list
    // and the buttons keep what the last run left.
    try {
        options = options_from_fields(fields);
    } catch (const sun_align::Error& e) {
        show_error(QString::fromUtf8(e.what()));
        return;
    }
    // Read once for the whole run; ticking or clearing the box later takes effect with the next
    // start.
    const bool live_preview_enabled = var_live_preview->isChecked();

    _reset_live_panel();
    // A path typed by hand has not been listed yet, as only the browse handler and this one fill
    // the list.
    _refresh_file_list();
    txt_log->clear();
    progress->setValue(0);
    var_stage_label->setText("Starte...");
    // Stays off until the run's final message arrives, so a second click cannot start another run
    // and replace cancel_event under the first.
    btn_start->setEnabled(false);
    btn_cancel->setEnabled(true);
    btn_open_output->setEnabled(false);

    // A new flag for each run: one reused from a cancelled run would still be true and stop the
    // new run at once.
    cancel_event = std::make_shared<std::atomic<bool>>(false);

    // The callbacks share only the queue with the window, never the window itself, so a run may
    // outlive the window safely.
    auto queue = msg_queue;
    options.progress_cb = [queue](const std::string& stage, int done, int total) {
        queue->push(ui_msg::progress(stage, done, total));
    };
    options.log_cb = [queue](const std::string& message) { queue->push(ui_msg::log(message)); };
    options.preview_cb = _make_preview_cb(live_preview_enabled, options.reduce_factor);
    options.flagged_cb = [queue](const std::vector<sun_align::FlaggedItem>& items) {
        queue->push(ui_msg::flagged(items));
    };
    options.cancel_event = cancel_event;

    // Shared between worker_thread and the thread, so the window can ask whether the run is still
    // going without joining anything.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    worker_thread = alive;
    // `run` is a copy, so replacing run_pipeline_fn later does not affect this run. `options` is
    // moved and must not be used after this line.
    _start_background_thread([queue, alive, run = run_pipeline_fn, options = std::move(options)] {
        // Exactly one final message, whatever ends the run.
        try {
            queue->push(ui_msg::done(run(options)));
        } catch (const sun_align::Cancelled&) {
            // This handler comes before the general one, so that a run the user stopped is shown
            // as cancelled and not as an error with a message box.
            queue->push(ui_msg::cancelled());
        } catch (const std::exception& e) {
            queue->push(ui_msg::error(e.what()));
        } catch (...) {
            // Nothing may leave this function: an exception escaping a thread ends the whole
            // program.
            queue->push(ui_msg::error("Unbekannter Fehler."));
        }
        // Cleared after the final message is queued, so whoever sees false can rely on that
        // message having been pushed.
        alive->store(false);
    });
}

// Runs `body` on a detached thread and counts it while it lives. `body` has to catch its own
// exceptions, since nothing here does, and may touch only what it keeps alive itself.
void SunCenterGUI::_start_background_thread(std::function<void()> body) {
    auto counter = background_threads_;
    // Counted before the thread exists, so background_work_running() is already true when this
    // function returns.
    counter->fetch_add(1);
    std::thread([counter, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the body holds goes before the thread stops counting
        counter->fetch_sub(1);
    }).detach();
}

// Only asks the run to stop. The run goes on until it notices the flag, and Start stays disabled
// until its final message has been handled.
void SunCenterGUI::_on_cancel() {
    if (cancel_event) cancel_event->store(true);
    btn_cancel->setEnabled(false);
    var_stage_label->setText("Breche ab...");
}

// Empties the queue on the GUI thread. A message box opened while handling a message runs its own
// event loop, but the timer is restarted only at the end, so no second pass begins inside this one
// and the remaining messages keep their order.
void SunCenterGUI::_poll_queue() {
    while (auto message = msg_queue->try_pop()) _handle_message(*message);
    // Counted from the end of this pass, so a slow pass (a summary box left open) never piles up passes.
    poll_timer_.start(POLL_INTERVAL_MS);
}

// The one place where what a run reports reaches the widgets. Of the message's fields, each case
// reads only those that belong to its kind.
void SunCenterGUI::_handle_message(const UiMessage& message) {
    switch (message.kind) {
        case UiKind::log:
            _log(QString::fromStdString(message.msg));
            break;
        case UiKind::progress:
            var_stage_label->setText(
                QString::fromStdString(stage_label_text(message.stage, message.done, message.total)));
            progress->setValue(progress_percent(message.done, message.total));
            break;
        case UiKind::preview:
            _handle_preview_message(message);
            break;
        case UiKind::flagged:
            _handle_flagged_message(message);
            break;
        case UiKind::done:
            _handle_done(message.summary);
            break;
        // Progress bar and log are left as they stood, so the user sees how far the run got.
        case UiKind::cancelled:
            var_stage_label->setText("Abgebrochen.");
            btn_start->setEnabled(true);
            btn_cancel->setEnabled(false);
            break;
        case UiKind::error:
            var_stage_label->setText("Fehler.");
            btn_start->setEnabled(true);
            btn_cancel->setEnabled(false);
            // Comes last because the default box blocks until it is closed; the buttons behind it
            // are already back in their idle state.
            show_error("Fehler: " + QString::fromStdString(message.msg));
            break;
    }
}

void SunCenterGUI::_handle_done(const sun_align::PipelineSummary& summary) {
    var_stage_label->setText("Fertig.");
    // Set outright, so the bar is full even if the last progress message reported less.
    progress->setValue(100);
    btn_start->setEnabled(true);
    btn_cancel->setEnabled(false);
    btn_open_output->setEnabled(true);
    // As with errors, the blocking box comes after the label and the buttons, so the window behind
    // it already shows the finished run.
    show_info(QString::fromStdString(summary_text(summary)));
}
