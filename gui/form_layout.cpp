// Spacing and sizing helpers of the window's forms.
#include "form_layout.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace lumetra {

// Wraps widgets in padding, lays out form grids and gives entries and choice boxes a width counted
// in characters. number_entry takes its width from set_width_chars, which measures the entry's own
// font and asks its style for the frame. The helpers share no state and hold nothing back for
// later calls.
QBoxLayout* add_padded(QBoxLayout* column, QWidget* widget, QMargins padding, Qt::Alignment align,
                       int stretch) {
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(padding);
    slot->setSpacing(0);
    slot->addWidget(widget, 0, align);
    column->addLayout(slot, stretch);
    return slot;
}

QGridLayout* padded_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(16);
    // Neighbouring cells share the gap, so it is twice the outer margin: 4 px below one row plus 4
    // px above the next.
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    return grid;
}

void set_width_chars(QLineEdit* entry, int chars) {
    const QFontMetrics fm(entry->font());
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    const QMargins text = entry->textMargins();
    const int content = fm.horizontalAdvance(QLatin1Char('0')) * chars + 4 + text.left() + text.right();
    // The style adds its own frame to the content, so the digits fit whatever style is active.
    const QSize size =
        entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(content, fm.height()), entry);
    entry->setFixedWidth(size.width());
}

QComboBox* read_only_choice(const QStringList& choices, int chars) {
    auto* box = new QComboBox;
    box->addItems(choices);
    box->setEditable(false);
    box->setMinimumContentsLength(chars);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

QLineEdit* number_entry(const QString& text) {
    auto* entry = new QLineEdit(text);
    set_width_chars(entry, 8);
    return entry;
}

}  // namespace lumetra
