// The settings of a run: the group "Optionen", the group "Ergebnis", the switch "Erweiterte Optionen
// anzeigen" and the group "Erweitert".
//
// Adding an option takes three steps, each in one place:
//   1. a field in RunFields (run_options.hpp), with its default, and its conversion in options_from_fields;
//   2. its widget here, made and placed in build_options() or build_advanced() with add_option_row() /
//      add_advanced_row() (a label and a field) or add_advanced_check() (a check box over both columns);
//   3. its value read in fill(), the one place where widgets become RunFields.
// Nothing else in the window needs to know the option.
#pragma once

#include <QString>
#include <QWidget>

#include "run_options.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;

namespace lumetra {

class SettingsPanel : public QWidget {
    Q_OBJECT
  public:
    /// `results` is the window's "Ergebnis" group: laid out between the options and the advanced ones,
    /// and otherwise left to the window.
    explicit SettingsPanel(QWidget* results, QWidget* parent = nullptr);

    /// Copies every setting into `fields`, numbers still as text; the folders are left alone.
    void fill(RunFields& fields) const;

    /// Sets every setting from `fields`, the inverse of fill(); the folders are left alone.
    void apply(const RunFields& fields);

    /// True when an option of "Erweitert" is not at its default, so that it is worth seeing.
    bool advanced_changed() const;

    /// The reduction factor as the field holds it now; 1 for a text that is no whole number.
    int reduce_factor() const;

    /// Shows or hides "Erweitert" as var_show_advanced says; hiding changes no value.
    void toggle_advanced();
    /// Enables "nur Nummer ..." only with consecutive numbering; switching that off unticks it.
    void update_numbers_only_state();
    /// Enables the body, place and clock fields only while "Drehung ausgleichen" is on; their texts stay.
    void update_derotation_state();

    /// While a run goes on, its options cannot be changed: they would show what the run does not use.
    /// "Erweiterte Optionen anzeigen" stays usable, it changes no option.
    void set_run_locked(bool locked);

    /// A row "label field" at the end of "Optionen" or "Erweitert".
    void add_option_row(const QString& label, QWidget* field);
    void add_advanced_row(const QString& label, QWidget* field);
    /// A check box over both columns at the end of "Erweitert".
    void add_advanced_check(QCheckBox* box);

    // "Optionen"
    QGroupBox* frm_options = nullptr;
    QCheckBox* var_sequential = nullptr;
    QCheckBox* var_numbers_only = nullptr;
    QCheckBox* var_normalize_scale = nullptr;
    QComboBox* var_target = nullptr;
    QLineEdit* var_smooth = nullptr;
    QLineEdit* var_quality = nullptr;
    QCheckBox* var_show_advanced = nullptr;
    // "Ergebnis": its options go into fill() like the others; its buttons belong to the last run.
    // "Erweitert"
    QGroupBox* frm_adv = nullptr;
    QComboBox* var_reduce = nullptr;
    QLineEdit* var_radius_thresh = nullptr;
    QLineEdit* var_disp_factor = nullptr;
    QLineEdit* var_workers = nullptr;
    QComboBox* var_derotate = nullptr;
    QComboBox* var_body = nullptr;
    QLineEdit* var_latitude = nullptr;
    QLineEdit* var_longitude = nullptr;
    QLineEdit* var_utc_offset = nullptr;
    QLineEdit* var_clock_offset = nullptr;
    QComboBox* var_output_format = nullptr;
    QCheckBox* var_precise_limb = nullptr;
    QCheckBox* var_total_eclipse = nullptr;

  private:
    void build_options();
    void build_advanced();

    QGridLayout* options_grid_ = nullptr;
    QGridLayout* advanced_grid_ = nullptr;
    QWidget* advanced_slot_ = nullptr;  ///< frm_adv with its padding; hidden and shown as one
};

}  // namespace lumetra
