// The live panel.
#include "live_panel.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <algorithm>

#include "event_hook.hpp"

namespace lumetra {

namespace {

const QString NO_DATA = QStringLiteral("(noch keine Daten)");

}  // namespace

LivePanel::LivePanel(int live_max_dim, QWidget* parent)
    : QGroupBox(QStringLiteral("Live-Erkennung"), parent), live_max_dim_(live_max_dim) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lbl_live_image = new QLabel;
    lbl_live_image->setAlignment(Qt::AlignCenter);
    lbl_live_image->setContentsMargins(6, 6, 6, 6);
    // The image takes the room the text leaves; it never makes the window larger than the user made it.
    lbl_live_image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(lbl_live_image, 1);
    new EventHook(lbl_live_image, [this](QEvent* event) {
        if (event->type() == QEvent::Resize) fit_photo();
        return false;
    });

    var_live_detail = new QLabel(NO_DATA);
    var_live_detail->setWordWrap(true);
    var_live_detail->setContentsMargins(6, 0, 6, 6);
    var_live_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    var_live_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    layout->addWidget(var_live_detail, 0);

    chk_detail_view = new QCheckBox(QStringLiteral("Kleine Scheiben vergrößern"));
    chk_detail_view->setToolTip(QStringLiteral(
        "Zeigt eine kleine Scheibe bis zu 8-fach vergrößert und zeichnet auf einer dünnen Sichel einen "
        "feinen Kreis, damit das helle Band sichtbar bleibt. Gilt ab dem nächsten angezeigten Bild."));
    chk_detail_view->setContentsMargins(6, 0, 6, 6);
    layout->addWidget(chk_detail_view, 0);
    connect(chk_detail_view, &QCheckBox::toggled, this, &LivePanel::detail_view_changed);

    // The panel's starting width; the splitter beside it lets the user change it.
    resize(live_max_dim_ + 40, height());
    setMinimumWidth(std::min(live_max_dim_ + 40, 200));
}

bool LivePanel::detail_view() const { return chk_detail_view->isChecked(); }

void LivePanel::show_preview(const std::optional<QImage>& image, const QString& text) {
    loading_ = false;
    if (image && !image->isNull()) live_photo = QPixmap::fromImage(*image);
    fit_photo();
    var_live_detail->setText(text);
}

void LivePanel::reset() {
    loading_ = false;
    live_photo = QPixmap();
    lbl_live_image->clear();
    var_live_detail->setText(NO_DATA);
}

void LivePanel::show_loading(const QString& name) {
    loading_ = true;
    fit_photo();
    var_live_detail->setText(name + QStringLiteral("\nLade Vorschau …"));
}

void LivePanel::fit_photo() {
    if (live_photo.isNull()) return;
    const QRect room = lbl_live_image->contentsRect();
    // Before the panel is laid out on screen its room means nothing yet: the picture at its own size.
    const bool fits = room.width() >= live_photo.width() && room.height() >= live_photo.height();
    const QPixmap shown = fits || !lbl_live_image->isVisible() || room.width() < 1 || room.height() < 1
                              ? live_photo
                              : live_photo.scaled(room.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!loading_) {
        lbl_live_image->setPixmap(shown);
        return;
    }
    // Faded in place, as the preview window does it: nothing jumps while the next frame is prepared.
    QPixmap dimmed(shown.size());
    dimmed.fill(palette().color(QPalette::Window));
    QPainter painter(&dimmed);
    painter.setOpacity(0.35);
    painter.drawPixmap(0, 0, shown);
    painter.end();
    lbl_live_image->setPixmap(dimmed);
}

}  // namespace lumetra
