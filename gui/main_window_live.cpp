// The live panel of the main window, the list's previews and the way to the preview dialog.
// First, minimal version: the panel and the two message kinds; previews follow.
#include <QBrush>
#include <QColor>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "app_info.hpp"
#include "main_window.hpp"

void SunCenterGUI::_build_live_panel() {
    frm_live = new QGroupBox("Live-Erkennung");
    frm_live->setFixedWidth(live_max_dim + 40);
    auto* layout = new QVBoxLayout(frm_live);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    lbl_live_image = new QLabel;
    lbl_live_image->setAlignment(Qt::AlignCenter);
    lbl_live_image->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(lbl_live_image, 1);
    var_live_detail = new QLabel("(noch keine Daten)");
    var_live_detail->setWordWrap(true);
    var_live_detail->setMaximumWidth(live_max_dim + 12);
    var_live_detail->setContentsMargins(6, 0, 6, 6);
    var_live_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(var_live_detail, 0);
}

void SunCenterGUI::_reset_live_panel() {
    live_photo = QPixmap();
    lbl_live_image->clear();
    var_live_detail->setText("(noch keine Daten)");
}

void SunCenterGUI::_handle_preview_message(const UiMessage& message) {
    if (message.png_bytes && !message.png_bytes->empty()) {
        QPixmap image;
        if (image.loadFromData(message.png_bytes->data(), static_cast<uint>(message.png_bytes->size()), "PNG")) {
            live_photo = image;
            lbl_live_image->setPixmap(live_photo);
        }
    }
    var_live_detail->setText(QString::fromStdString(message.name) + "\n" + QString::fromStdString(message.detail));
}

void SunCenterGUI::_handle_flagged_message(const UiMessage& message) {
    for (const auto& item : message.items) {
        if (item.index < 0 || item.index >= lst_all->count()) continue;
        lst_all->item(item.index)->setForeground(QBrush(QColor(item.skipped ? "#b00000" : "#b06000")));
    }
}

void SunCenterGUI::_on_list_select() {}

void SunCenterGUI::_on_list_click() {}

void SunCenterGUI::_open_preview() {
    const QString folder = var_input->text().trimmed();
    if (folder.isEmpty() || !QDir(folder).exists()) {
        show_error("Bitte zuerst einen gültigen Bilder-Ordner wählen.");
    }
}

PreviewCallback SunCenterGUI::_make_preview_cb(bool /*live_preview_enabled*/, int /*reduce_factor*/) const {
    return {};
}

void SunCenterGUI::_render_manual_preview(const std::shared_ptr<UiQueue>& queue, const std::filesystem::path& path,
                                          int /*reduce_factor*/, int /*max_dim*/) {
    queue->push(ui_msg::preview(sun_align::path_text(path.filename()), std::nullopt, "Keine Erkennung möglich."));
}
