// The states of a run as the run row shows them.
#include "run_panel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "form_layout.hpp"
#include "run_options.hpp"

namespace lumetra {

// Builds the run row and maps each state of a run to enabled buttons, a stage text and a progress
// bar mode. The constructor creates the widgets and enters idle. After that, set_state() handles
// changes of state and show_progress() handles the messages between them. Both write to the same
// label and bar, so state_ decides who may: progress is dropped while a cancel waits. pace_ is
// cleared when a run starts and updated with each accepted message, which is where the time left
// comes from.
RunPanel::RunPanel(QWidget* parent) : QWidget(parent) {
    // Only differences between two readings mean anything, since the epoch of steady_clock is
    // arbitrary; unlike the wall clock it never jumps back, so a rate cannot turn negative when
    // the system time is set.
    clock_s = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    frm_run = new QWidget;
    auto* row = new QHBoxLayout(frm_run);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    btn_start = new QPushButton(QStringLiteral("Start"));
    btn_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    btn_open_output = new QPushButton(QStringLiteral("Ausgabeordner öffnen"));
    btn_preview = new QPushButton(QStringLiteral("Vorschau..."));
    for (auto* button : {btn_start, btn_cancel, btn_open_output, btn_preview}) row->addWidget(button);
    row->addStretch(1);
    add_padded(column, frm_run, STANDARD_PADDING);

    var_stage_label = new QLabel(QStringLiteral("Bereit."));
    add_padded(column, var_stage_label, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    add_padded(column, progress, QMargins(8, 0, 8, 4));

    var_live_preview = new QCheckBox(
        QStringLiteral("Live-Vorschau während der Verarbeitung anzeigen (erkannter Objektrand)"));
    var_live_preview->setChecked(true);
    add_padded(column, var_live_preview, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    // Must stay last: set_state() dereferences the buttons, the label and the bar created above.
    set_state(State::idle);
}

void RunPanel::set_state(State state) {
    state_ = state;
    // Cancelling counts as active, so Start stays disabled until the run has really ended, while
    // Abbrechen is enabled in running alone and cannot be pressed twice for one run.
    const bool active = state == State::running || state == State::cancelling;
    btn_start->setEnabled(!active);
    btn_cancel->setEnabled(state == State::running);
    btn_open_output->setEnabled(state == State::done || state == State::film_cancelled);
    switch (state) {
        case State::idle:
            var_stage_label->setText(QStringLiteral("Bereit."));
            progress->setRange(0, 100);
            progress->setValue(0);
            progress->setTextVisible(false);
            break;
        case State::running:
            // Until the first frame is done (folder listing, first decodes) the bar moves on its own, so the
            // start never looks like a hang.
            pace_ = {};
            progress->setRange(0, 0);
            progress->setValue(0);
            progress->setTextVisible(false);
            var_stage_label->setText(QStringLiteral("Starte..."));
            break;
        case State::cancelling:
            // The tasks under way finish before the run ends, and on large frames that takes a while:
            // a moving bar shows that the window waits for them rather than hangs.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            var_stage_label->setText(QStringLiteral("Breche ab..."));
            break;
        case State::done:
            var_stage_label->setText(QStringLiteral("Fertig."));
            progress->setRange(0, 100);
            progress->setValue(100);
            // QProgressBar replaces %p, %v and %m in its format; the percent sign followed by a
            // comma or the end of the text is none of these and shows as typed.
            progress->setFormat(QString::fromStdString(progress_bar_text(100, std::nullopt)));
            progress->setTextVisible(true);
            break;
        case State::cancelled:
            var_stage_label->setText(QStringLiteral("Abgebrochen."));
            progress->setRange(0, 100);
            progress->setValue(0);
            progress->setTextVisible(false);
            break;
        case State::film_cancelled:
            var_stage_label->setText(QStringLiteral("Abgebrochen: Bilder gespeichert, kein neues Video."));
            progress->setRange(0, 100);
            progress->setTextVisible(false);
            break;
        case State::failed:
            var_stage_label->setText(QStringLiteral("Fehler."));
            // Ends a busy bar if the run failed before its first progress message. Value and text
            // are not set here, so a failure at 37 % leaves the bar at 37 %.
            progress->setRange(0, 100);
            break;
    }
}

void RunPanel::show_progress(RunStage stage, int done, int total) {
    if (state_ == State::cancelling) return;
    const double now = clock_s();
    // The pace takes in this message before seconds_left() reads it, and both use the same `now`.
    // The stage key lets the pace tell detection, alignment and film apart.
    pace_ = sun_align::pace_after(pace_, stage_key(stage), done, now);
    // Truncated, not rounded: 37 of 120 is 30.8 and shows as 30 %.
    const int percent = progress_percent(done, total);
    // The first message of a run turns the busy bar from set_state() into a measured one.
    progress->setRange(0, 100);
    progress->setValue(percent);
    const std::string text = progress_bar_text(percent, sun_align::seconds_left(pace_, done, total, now));
    progress->setFormat(QString::fromStdString(text));
    progress->setTextVisible(true);
    var_stage_label->setText(QString::fromStdString(stage_label_text(stage, done, total)));
}

}  // namespace lumetra
