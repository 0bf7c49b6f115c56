// Spacing and sizing helpers of the window's forms.
#include "form_layout.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "event_hook.hpp"

namespace lumetra {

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

void wheel_changes_only_focused_fields(QWidget* form) {
    QList<QWidget*> fields;
    for (QWidget* box : form->findChildren<QComboBox*>()) fields << box;
    for (QWidget* box : form->findChildren<QAbstractSpinBox*>()) fields << box;
    for (QWidget* field : fields) {
        // Qt's default lets a wheel over the field take the focus first, and then change it.
        field->setFocusPolicy(Qt::StrongFocus);
        new EventHook(field, [field](QEvent* event) {
            if (event->type() != QEvent::Wheel || field->hasFocus()) return false;
            // Kept from the field and handed to the scroll area around it, as if the wheel had been turned
            // over the form's background. Qt would pass an ignored wheel up the parents itself, but only one
            // that came from the system, not one sent by the program (a test, an accessibility aid).
            QAbstractScrollArea* area = nullptr;
            for (QWidget* up = field->parentWidget(); up && !area; up = up->parentWidget())
                area = qobject_cast<QAbstractScrollArea*>(up);
            if (!area) {
                event->ignore();
                return true;
            }
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const QPointF at = area->viewport()->mapFromGlobal(wheel->globalPosition());
            QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                  wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                  wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(area->viewport(), &forwarded);
            event->setAccepted(forwarded.isAccepted());
            return true;
        });
    }
}

}  // namespace lumetra
