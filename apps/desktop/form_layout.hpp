// How the window spaces and sizes its elements: paddings that add up, widths counted in characters.
#pragma once

#include <QMargins>
#include <QString>
#include <QStringList>
#include <Qt>

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QWidget;

namespace lumetra {

/// 8 px left and right, 4 px above and below: the spacing of most elements.
inline const QMargins STANDARD_PADDING(8, 4, 8, 4);

/// Adds `widget` to `column` with its own padding: the paddings of neighbours add up, they do not overlap.
QBoxLayout* add_padded(QBoxLayout* column, QWidget* widget, QMargins padding, Qt::Alignment align = {},
                       int stretch = 0);

/// A grid whose cells are padded 8 px left and right and 4 px above and below each; the second column
/// takes the extra width.
QGridLayout* padded_grid(QWidget* owner);

/// A fixed width that fits `chars` digits, the unit in which entry widths are given.
void set_width_chars(QLineEdit* entry, int chars);

/// A drop-down list the user can only choose from, `chars` characters wide.
QComboBox* read_only_choice(const QStringList& choices, int chars);

/// A number entry 8 characters wide holding `text`.
QLineEdit* number_entry(const QString& text);

/// The mouse wheel changes the drop-down lists and spin boxes inside `form` only while one has the keyboard
/// focus (a click or Tab gives it); a wheel that merely passes over one scrolls the form around it instead
/// of changing a setting nobody chose. The wheel no longer gives them the focus either.
void wheel_changes_only_focused_fields(QWidget* form);

}  // namespace lumetra
