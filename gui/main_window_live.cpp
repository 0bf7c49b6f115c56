// The live panel of the main window, the previews of the list's frames and the way to the preview dialog.
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "live_preview.hpp"
#include "main_window.hpp"
#include "preview_dialog.hpp"
#include "qt_text.hpp"

namespace {

const QString NO_DATA = QStringLiteral("(noch keine Daten)");

// The reduction factor as the field holds it now; 1 for a text that is no whole number.
int reduce_factor_of(const QComboBox* field) {
    bool ok = false;
    const int factor = field->currentText().trimmed().toInt(&ok);
    return ok ? factor : 1;
}

}  // namespace

void SunCenterGUI::_build_live_panel() {
    frm_live = new QGroupBox("Live-Erkennung");
    // The panel keeps its width whatever it shows; only the left column follows the window's width.
    frm_live->setFixedWidth(live_max_dim + 40);
    auto* layout = new QVBoxLayout(frm_live);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lbl_live_image = new QLabel;
    lbl_live_image->setAlignment(Qt::AlignCenter);
    lbl_live_image->setContentsMargins(6, 6, 6, 6);
    // The image takes the room the text leaves; it never makes the window taller than the user made it.
    lbl_live_image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(lbl_live_image, 1);

    var_live_detail = new QLabel(NO_DATA);
    var_live_detail->setWordWrap(true);
    var_live_detail->setContentsMargins(6, 0, 6, 6);
    var_live_detail->setFixedWidth(live_max_dim + 12);  // the text wraps at live_max_dim
    var_live_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(var_live_detail, 0);
}

void SunCenterGUI::_reset_live_panel() {
    live_photo = QPixmap();
    lbl_live_image->clear();
    var_live_detail->setText(NO_DATA);
}

void SunCenterGUI::_handle_preview_message(const UiMessage& message) {
    if (message.png_bytes && !message.png_bytes->empty()) {
        QPixmap image;
        if (image.loadFromData(message.png_bytes->data(), static_cast<uint>(message.png_bytes->size()),
                               "PNG")) {
            live_photo = image;
            lbl_live_image->setPixmap(live_photo);
        }
    }
    var_live_detail->setText(qstr(message.name) + "\n" + qstr(message.detail));

    // The list's selection follows the frame shown, without starting a preview of its own.
    for (std::size_t i = 0; i < _all_files.size() && static_cast<int>(i) < lst_all->count(); ++i) {
        if (lumetra::file_name_text(_all_files[i]) != message.name) continue;
        const int row = static_cast<int>(i);
        const QList<QListWidgetItem*> selected = lst_all->selectedItems();
        if (selected.isEmpty() || lst_all->row(selected.front()) != row) {
            _selection_from_code = true;
            lst_all->clearSelection();
            lst_all->item(row)->setSelected(true);
            lst_all->scrollToItem(lst_all->item(row));
            _selection_from_code = false;
        }
        break;
    }
}

void SunCenterGUI::_handle_flagged_message(const UiMessage& message) {
    // The list may have been refilled with fewer frames since the run began: such items are ignored.
    for (const auto& item : message.items) {
        if (item.index < 0 || item.index >= lst_all->count()) continue;
        lst_all->item(item.index)->setForeground(QBrush(QColor(item.skipped ? "#b00000" : "#b06000")));
    }
}

void SunCenterGUI::_on_list_select() {
    const QList<QListWidgetItem*> selected = lst_all->selectedItems();
    if (selected.isEmpty()) return;
    const int row = lst_all->row(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= _all_files.size()) return;
    // Each selection gets its own thread; the one whose result arrives last is what the panel shows.
    _start_background_thread(
        [queue = msg_queue, path = _all_files[static_cast<std::size_t>(row)],
         factor = reduce_factor_of(var_reduce), max_dim = live_max_dim,
         detect = var_precise_limb->isChecked() ? precise_detect_fn : detect_fn] {
            _render_manual_preview(queue, path, factor, max_dim, detect);
        });
}

void SunCenterGUI::_render_manual_preview(const std::shared_ptr<UiQueue>& queue,
                                          const std::filesystem::path& path, int reduce_factor, int max_dim,
                                          const lumetra::DetectFn& detect) {
    auto preview = lumetra::render_manual_preview(path, reduce_factor, max_dim, detect);
    queue->push(
        ui_msg::preview(std::move(preview.name), std::move(preview.png_bytes), std::move(preview.detail)));
}

PreviewCallback SunCenterGUI::_make_preview_cb(bool live_preview_enabled, int reduce_factor) const {
    return lumetra::make_live_preview_cb(
        live_preview_enabled, reduce_factor, live_max_dim,
        [queue = msg_queue](lumetra::PanelPreview preview) {
            queue->push(ui_msg::preview(std::move(preview.name), std::move(preview.png_bytes),
                                        std::move(preview.detail)));
        });
}

void SunCenterGUI::_on_list_click() {
    const QList<QListWidgetItem*> selected = lst_all->selectedItems();
    if (selected.isEmpty()) return;
    const int row = lst_all->row(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= _all_files.size()) return;
    const std::filesystem::path path = _all_files[static_cast<std::size_t>(row)];
    _open_preview_dialog(path.parent_path(), reduce_factor_of(var_reduce), path);
}

void SunCenterGUI::_open_preview() {
    const QString text = var_input->text().trimmed();
    const std::filesystem::path folder = sun_align::path_from_text(utf8(text));
    std::error_code ec;
    if (text.isEmpty() || !std::filesystem::is_directory(folder, ec)) {
        show_error("Bitte zuerst einen gültigen Bilder-Ordner wählen.");
        return;
    }
    _open_preview_dialog(folder, reduce_factor_of(var_reduce), std::nullopt);
}

void SunCenterGUI::_open_preview_dialog(const std::filesystem::path& folder, int reduce_factor,
                                        const std::optional<std::filesystem::path>& initial_file) {
    lumetra::PreviewServices services;
    services.detect = var_precise_limb->isChecked() ? precise_detect_fn : detect_fn;
    // Counted like every thread of this window, so the program knows to end without destructors while one
    // runs.
    services.start_thread = [this](std::function<void()> body) { _start_background_thread(std::move(body)); };
    auto* dialog = new lumetra::PreviewDialog(this, folder, reduce_factor, initial_file, std::move(services));
    dialog->show();
}
