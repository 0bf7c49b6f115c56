// The settings of a run and how they become RunFields.
#include "settings_panel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "form_layout.hpp"
#include "option_tooltips.hpp"
#include "qt_text.hpp"
#include "result_panel.hpp"

namespace lumetra {

namespace {

// The row after the last one used; rowCount() counts one row even in an empty grid.
int next_row(const QGridLayout* grid) { return grid->count() == 0 ? 0 : grid->rowCount(); }

// The row is computed once, before anything is added: the label already enlarges the grid, so a
// second next_row() call for the field would put it one row lower.
void add_row(QGridLayout* grid, const QString& label, QWidget* field) {
    const int row = next_row(grid);
    grid->addWidget(new QLabel(label), row, 0, Qt::AlignLeft);
    grid->addWidget(field, row, 1, Qt::AlignLeft);
}

}  // namespace

// Each grid must exist before its build function runs, since that function adds rows to it.
// explain_options() receives the whole panel and therefore comes last, when the widgets of both
// groups have been made.
SettingsPanel::SettingsPanel(QWidget* results, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    frm_options = new QGroupBox(QStringLiteral("Optionen"));
    options_grid_ = padded_grid(frm_options);
    build_options();
    add_padded(column, frm_options, STANDARD_PADDING);
    add_padded(column, results, STANDARD_PADDING);

    var_show_advanced = new QCheckBox(QStringLiteral("Erweiterte Optionen anzeigen"));
    // The slot dereferences advanced_slot_, which is created further down, so the box must not be
    // ticked before then. Unticked box and hidden group agree at the start without a call.
    connect(var_show_advanced, &QCheckBox::toggled, this, &SettingsPanel::toggle_advanced);
    add_padded(column, var_show_advanced, QMargins(8, 0, 8, 0), Qt::AlignLeft);

    frm_adv = new QGroupBox(QStringLiteral("Erweitert"));
    advanced_grid_ = padded_grid(frm_adv);
    build_advanced();
    // The group keeps its place below the check box; hiding it also drops its padding.
    advanced_slot_ = new QWidget;
    auto* slot = new QVBoxLayout(advanced_slot_);
    slot->setContentsMargins(STANDARD_PADDING);
    slot->addWidget(frm_adv);
    advanced_slot_->hide();
    column->addWidget(advanced_slot_);
    explain_options(*this);
}

void SettingsPanel::build_options() {
    var_sequential = new QCheckBox(QStringLiteral("Fortlaufend nummerieren (empfohlen)"));
    var_sequential->setChecked(true);
    var_numbers_only =
        new QCheckBox(QStringLiteral("nur Nummer als Dateiname (001.jpg statt 001_original.jpg)"));
    var_normalize_scale = new QCheckBox(QStringLiteral("Objektgröße überall angleichen (Skalierung)"));
    // In the order of TargetChoice: fill() maps the index.
    var_target = read_only_choice({QStringLiteral("Bildmitte"), QStringLiteral("Median aller Bilder")}, 16);
    // The starting texts here and in build_advanced() repeat the defaults of RunFields; change
    // both together.
    var_smooth = number_entry(QStringLiteral("0"));
    var_quality = number_entry(QStringLiteral("95"));

    // The first three rows have fixed numbers 0 to 2; add_option_row() then continues at row 3, so
    // the order of the calls below is the order on screen.
    options_grid_->addWidget(var_sequential, 0, 0, 1, 2, Qt::AlignLeft);
    auto* indent = new QHBoxLayout;
    indent->setContentsMargins(16, 0, 0, 0);  // 24 px in all with the cell's own 8 px
    indent->addWidget(var_numbers_only, 0, Qt::AlignLeft);
    options_grid_->addLayout(indent, 1, 0, 1, 2);
    options_grid_->addWidget(var_normalize_scale, 2, 0, 1, 2, Qt::AlignLeft);
    add_option_row(QStringLiteral("Ziel-Position:"), var_target);
    add_option_row(QStringLiteral("Glättung (Frames, 0 = aus, empfohlen):"), var_smooth);
    add_option_row(QStringLiteral("JPEG-Qualität:"), var_quality);
    // Connected after the box was ticked, so no signal arrives during building. The start state
    // already fits: numbering on, "nur Nummer" enabled and unticked.
    connect(var_sequential, &QCheckBox::toggled, this, &SettingsPanel::update_numbers_only_state);
}

void SettingsPanel::build_advanced() {
    // Here the text carries the value, not the index: reduce_factor() parses it and apply() looks
    // it up, so entries must be plain whole numbers.
    var_reduce = read_only_choice({"1", "2", "4", "8"}, 6);
    // advanced_changed() compares these texts with the RunFields defaults; if they differed, an
    // untouched panel would count as changed.
    var_radius_thresh = number_entry(QStringLiteral("10"));
    var_disp_factor = number_entry(QStringLiteral("3"));
    var_workers = number_entry(QString());
    add_advanced_row(QStringLiteral("Erkennungs-Auflösung (1/N):"), var_reduce);
    add_advanced_row(QStringLiteral("Radius-Toleranz (%):"), var_radius_thresh);
    add_advanced_row(QStringLiteral("Sprung-Toleranz (Faktor):"), var_disp_factor);
    add_advanced_row(QStringLiteral("Threads (leer = automatisch):"), var_workers);
    // In the order of OutputFormat: fill() maps the index.
    var_output_format =
        read_only_choice({QStringLiteral("wie die Quelle"), QStringLiteral("TIFF"), QStringLiteral("PNG"),
                          QStringLiteral("JPEG"), QStringLiteral("FITS")},
                         16);
    add_advanced_row(QStringLiteral("Ausgabe-Format:"), var_output_format);
    // In the order of Derotate and Body: fill() maps the index.
    var_derotate = read_only_choice(
        {QStringLiteral("aus"), QStringLiteral("Himmelsnord bleibt oben"), QStringLiteral("Sonnennord oben")},
        24);
    var_body = read_only_choice({QStringLiteral("Sonne"), QStringLiteral("Mond")}, 8);
    var_latitude = number_entry(QString());
    var_longitude = number_entry(QString());
    var_utc_offset = number_entry(QString());
    var_clock_offset = number_entry(QString());
    add_advanced_row(QStringLiteral("Drehung ausgleichen:"), var_derotate);
    add_advanced_row(QStringLiteral("Himmelskörper:"), var_body);
    add_advanced_row(QStringLiteral("Breite (Grad, leer = GPS der Bilder):"), var_latitude);
    add_advanced_row(QStringLiteral("Länge (Grad, leer = GPS der Bilder):"), var_longitude);
    add_advanced_row(QStringLiteral("UTC-Abstand der Kamerauhr (±HH:MM):"), var_utc_offset);
    add_advanced_row(QStringLiteral("Uhr-Korrektur (Sekunden, leer = keine):"), var_clock_offset);
    connect(var_derotate, &QComboBox::currentIndexChanged, this, &SettingsPanel::update_derotation_state);
    // No signal has fired yet, so this first call disables the body, place and clock fields to
    // match the initial choice "aus".
    update_derotation_state();
    var_precise_limb =
        new QCheckBox(QStringLiteral("Präziser Rand (Feinanpassung in voller Auflösung, langsamer)"));
    add_advanced_check(var_precise_limb);
    var_total_eclipse = new QCheckBox(QStringLiteral("Totale Finsternis (Totalität am Mondrand ausrichten)"));
    add_advanced_check(var_total_eclipse);
}

// Reads the widgets without checking them; wrong numbers are reported later, when the fields are
// converted. Crop and film members are not written here and keep what the caller put in.
void SettingsPanel::fill(RunFields& fields) const {
    fields.smooth = utf8(var_smooth->text());
    fields.quality = utf8(var_quality->text());
    fields.radius_thresh = utf8(var_radius_thresh->text());
    fields.disp_factor = utf8(var_disp_factor->text());
    fields.reduce_factor = reduce_factor();
    fields.workers = utf8(var_workers->text());
    // Any index other than 0, including -1 for no selection, gives the median.
    fields.target = var_target->currentIndex() == 0 ? TargetChoice::frame_middle : TargetChoice::median;
    fields.normalize_scale = var_normalize_scale->isChecked();
    fields.sequential_names = var_sequential->isChecked();
    fields.numbers_only = var_numbers_only->isChecked();
    fields.precise_limb = var_precise_limb->isChecked();
    fields.total_eclipse = var_total_eclipse->isChecked();
    fields.output_format = static_cast<sun_align::OutputFormat>(var_output_format->currentIndex());
    // Mapped case by case, so an unexpected index falls back to off.
    const int turn = var_derotate->currentIndex();
    fields.derotate = turn == 1   ? sun_align::rotation::Derotate::sky
                      : turn == 2 ? sun_align::rotation::Derotate::body
                                  : sun_align::rotation::Derotate::off;
    fields.body =
        var_body->currentIndex() == 1 ? sun_align::rotation::Body::moon : sun_align::rotation::Body::sun;
    fields.latitude = utf8(var_latitude->text());
    fields.longitude = utf8(var_longitude->text());
    fields.utc_offset = utf8(var_utc_offset->text());
    fields.clock_offset = utf8(var_clock_offset->text());
}

// Setting a box or a choice can fire its signal and run the update functions midway, so the order
// of some lines matters.
void SettingsPanel::apply(const RunFields& f) {
    var_smooth->setText(qstr(f.smooth));
    var_quality->setText(qstr(f.quality));
    var_radius_thresh->setText(qstr(f.radius_thresh));
    var_disp_factor->setText(qstr(f.disp_factor));
    // Selects the entry with this text; a non-editable box without such an entry, say for 3, keeps
    // its current choice.
    var_reduce->setCurrentText(QString::number(f.reduce_factor));
    var_workers->setText(qstr(f.workers));
    var_target->setCurrentIndex(f.target == TargetChoice::frame_middle ? 0 : 1);
    var_normalize_scale->setChecked(f.normalize_scale);
    var_sequential->setChecked(f.sequential_names);
    // Set after var_sequential, whose signal may untick this box. The && keeps a pair such as
    // numbering off with numbers only on from ticking a box that is about to be disabled.
    var_numbers_only->setChecked(f.sequential_names && f.numbers_only);
    var_precise_limb->setChecked(f.precise_limb);
    var_total_eclipse->setChecked(f.total_eclipse);
    // The casts here and below use the enumerator's value as the index, so fill() gets the same
    // setting back only while enumerators and entries are in the same order.
    var_output_format->setCurrentIndex(static_cast<int>(f.output_format));
    var_derotate->setCurrentIndex(static_cast<int>(f.derotate));
    var_body->setCurrentIndex(static_cast<int>(f.body));
    var_latitude->setText(qstr(f.latitude));
    var_longitude->setText(qstr(f.longitude));
    var_utc_offset->setText(qstr(f.utc_offset));
    var_clock_offset->setText(qstr(f.clock_offset));
    // Qt signals only real changes; the direct calls bring the dependent widgets into line even
    // when a value was already set.
    update_numbers_only_state();
    update_derotation_state();
}

// Compares against a fresh RunFields, numbers as text, so "10.0" counts as changed from "10".
// Body, place and clock are left out: they matter only with derotation on, and then the comparison
// of derotate is already true.
bool SettingsPanel::advanced_changed() const {
    RunFields now;
    fill(now);
    const RunFields defaults;
    return now.reduce_factor != defaults.reduce_factor || now.radius_thresh != defaults.radius_thresh ||
           now.disp_factor != defaults.disp_factor || now.workers != defaults.workers ||
           now.derotate != defaults.derotate || now.precise_limb != defaults.precise_limb ||
           now.total_eclipse != defaults.total_eclipse || now.output_format != defaults.output_format;
}

// toInt() reports failure through `ok`, for an empty text too, and the factor is then 1, meaning
// full resolution.
int SettingsPanel::reduce_factor() const {
    bool ok = false;
    const int factor = var_reduce->currentText().trimmed().toInt(&ok);
    return ok ? factor : 1;
}

void SettingsPanel::set_run_locked(bool locked) {
    // A group's children follow it, except those disabled on their own ("nur Nummer ..."), which stay so.
    frm_options->setEnabled(!locked);
    // Applies to the hidden group as well, so opening it during a run shows it disabled.
    frm_adv->setEnabled(!locked);
}

// Reads the check box instead of taking the signal's argument, so it can also be called directly.
void SettingsPanel::toggle_advanced() { advanced_slot_->setVisible(var_show_advanced->isChecked()); }

void SettingsPanel::update_numbers_only_state() {
    if (var_sequential->isChecked()) {
        var_numbers_only->setEnabled(true);
    } else {
        // Unticked as well as disabled, because fill() reads the tick whether or not the box is
        // enabled. Switching numbering on again does not bring the tick back.
        var_numbers_only->setChecked(false);
        var_numbers_only->setEnabled(false);
    }
}

// The disabled fields keep their texts and fill() still copies them; settings_from_fields()
// ignores them while derotation is off.
void SettingsPanel::update_derotation_state() {
    const bool on = var_derotate->currentIndex() != 0;
    // The casts give the braced list a single element type, which cannot be deduced from a mix of
    // QComboBox and QLineEdit pointers.
    for (QWidget* field : {static_cast<QWidget*>(var_body), static_cast<QWidget*>(var_latitude),
                           static_cast<QWidget*>(var_longitude), static_cast<QWidget*>(var_utc_offset),
                           static_cast<QWidget*>(var_clock_offset)}) {
        field->setEnabled(on);
    }
}

void SettingsPanel::add_option_row(const QString& label, QWidget* field) {
    add_row(options_grid_, label, field);
}

void SettingsPanel::add_advanced_row(const QString& label, QWidget* field) {
    add_row(advanced_grid_, label, field);
}

void SettingsPanel::add_advanced_check(QCheckBox* box) {
    // Spans one row and both columns; the next row added goes below it.
    advanced_grid_->addWidget(box, next_row(advanced_grid_), 0, 1, 2, Qt::AlignLeft);
}

}  // namespace lumetra
