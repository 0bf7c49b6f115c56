// The list of frames.
#include "frame_list.hpp"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <utility>

#include "event_hook.hpp"
#include "live_preview.hpp"
#include "qt_text.hpp"

namespace lumetra {

// Shows the frames as a list in which a row number is also the index into files_, skipped_ and
// reasons_. refill() sets all of these together, so it has to run before mark_flagged() and
// verdict() have rows to work on. A selection made by the user goes out as userSelected, a double
// click as rowActivated. Changes made by the code raise the same Qt signal, so refill() and
// select_quietly() set selection_from_code_ around them to keep them silent.
FrameList::FrameList(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 0, 6);
    layout->setSpacing(4);
    // The title is longer than the column at the usual widths: it wraps inside the frame instead of being
    // cut off, whatever width the user gives the column.
    auto* title =
        new QLabel(QStringLiteral("Alle Bilder (rot = unplausibel; Klick = Live-Ansicht, Doppelklick = "
                                  "Vorschau-Fenster)"));
    title->setWordWrap(true);
    title->setContentsMargins(2, 0, 6, 0);
    layout->addWidget(title);
    lst_all = new QListWidget;
    lst_all->setSelectionMode(QAbstractItemView::SingleSelection);
    lst_all->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(lst_all, 1);

    connect(lst_all, &QListWidget::itemSelectionChanged, this, [this] {
        if (selection_from_code_) return;
        if (const auto row = selected_row()) emit userSelected(*row);
    });
    // The mouse events of a list arrive at its viewport, so the hook sits there. It returns false
    // so that the list still handles the double click itself.
    new EventHook(lst_all->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (const auto row = selected_row()) emit rowActivated(*row);
        }
        return false;
    });
}

void FrameList::refill(std::vector<std::filesystem::path> files) {
    files_ = std::move(files);
    // Earlier verdicts are dropped here. mark_flagged() writes by index and relies on both vectors
    // being as long as the list.
    skipped_.assign(files_.size(), std::nullopt);
    reasons_.assign(files_.size(), {});
    selection_from_code_ = true;
    lst_all->clear();
    for (const auto& file : files_) lst_all->addItem(qstr(file_name_text(file)));
    selection_from_code_ = false;
}

void FrameList::mark_flagged(const std::vector<sun_align::FlaggedItem>& items) {
    for (const auto& item : items) {
        if (item.index < 0 || item.index >= lst_all->count()) continue;
        QListWidgetItem* row = lst_all->item(item.index);
        row->setForeground(QBrush(QColor(item.skipped ? "#b00000" : "#b06000")));
        // Both entries are stored before the tooltip is built, because verdict() reads them.
        skipped_[static_cast<std::size_t>(item.index)] = item.skipped;
        reasons_[static_cast<std::size_t>(item.index)] = item.reason;
        row->setToolTip(qstr(verdict(item.index)));
    }
}

std::string FrameList::verdict(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= skipped_.size()) return {};
    const auto& skipped = skipped_[static_cast<std::size_t>(row)];
    // Absent means not flagged, which differs from false: that is a flagged frame that was
    // interpolated.
    if (!skipped) return {};
    std::string text = *skipped ? "unplausibel (ausgelassen)" : "unplausibel (interpoliert)";
    const std::string& reason = reasons_[static_cast<std::size_t>(row)];
    return reason.empty() ? text : text + "\n" + reason;
}

std::optional<int> FrameList::row_of_name(const std::string& name) const {
    for (std::size_t i = 0; i < files_.size() && static_cast<int>(i) < lst_all->count(); ++i) {
        if (file_name_text(files_[i]) == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> FrameList::selected_row() const {
    const QList<QListWidgetItem*> selected = lst_all->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    const int row = lst_all->row(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= files_.size()) return std::nullopt;
    return row;
}

// A row already selected is left alone, without scrolling to it; a row outside the list is
// ignored.
void FrameList::select_quietly(int row) {
    if (row < 0 || row >= lst_all->count()) return;
    if (selected_row() == row) return;
    selection_from_code_ = true;
    lst_all->clearSelection();
    lst_all->item(row)->setSelected(true);
    lst_all->scrollToItem(lst_all->item(row));
    selection_from_code_ = false;
}

}  // namespace lumetra
