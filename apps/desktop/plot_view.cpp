// The plot widget and its window.
#include "plot_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "file_choosers.hpp"
#include "lumetra_plot/plot_render.hpp"
#include "qt_text.hpp"
#include "sun_align/text_format.hpp"

namespace lumetra {

// Draws a run's plot in a widget and wraps that widget in a window that explains the plot and
// exports it as PNG. The window moves the plot data into its view and keeps no second copy, so a
// later set_data on the view changes both the screen and the next saved picture. The run's outputs
// are kept beside it, to pick a file name and to hand to the PNG writer.
PlotView::PlotView(QWidget* parent) : QWidget(parent) { setMinimumSize(480, 360); }

void PlotView::set_data(plot::PlotData data) {
    data_ = std::move(data);
    // update() only queues a repaint, so several calls in a row can end in one paint, and
    // paintEvent finds data_ already replaced.
    update();
}

void PlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    plot::paint_plot(painter, data_, size());
}

PlotDialog::PlotDialog(plot::PlotData plot_data, QString title_detail, QWidget* parent,
                       sun_align::RunOutputs run)
    : QDialog(parent), run_(std::move(run)) {
    setWindowTitle(QStringLiteral("Verlauf") + (title_detail.isEmpty() ? QString() : " - " + title_detail));
    auto* layout = new QVBoxLayout(this);
    view_ = new PlotView(this);
    view_->set_data(std::move(plot_data));
    layout->addWidget(view_, 1);
    auto* note = new QLabel(
        QStringLiteral(
            "Punkte: erkannte Position je Bild (schwarz verwendet, orange interpoliert, rot "
            "ausgelassen; Dreieck am Rand: keine Erkennung). Linie: Position, auf die ausgerichtet "
            "wurde."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* btn_save = new QPushButton(QStringLiteral("Als Bild speichern..."), this);
    auto* btn_close = new QPushButton(QStringLiteral("Schließen"), this);
    row->addWidget(btn_save);
    row->addStretch(1);
    row->addWidget(btn_close);
    layout->addLayout(row);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    connect(btn_save, &QPushButton::clicked, this, [this] {
        const QString file = choose_file_to_save(this, QStringLiteral("Verlauf speichern"), suggested_file(),
                                                 QStringLiteral("PNG-Bild (*.png)"));
        if (file.isEmpty()) return;
        const QString error = save_to(file);
        if (!error.isEmpty()) QMessageBox::critical(this, QStringLiteral("Lumetra"), error);
    });
    resize(1100, 760);
}

// A run in folder "out" that wrote its own plot gives out/Verlauf.png; with no output folder the
// bare name is returned.
QString PlotDialog::suggested_file() const {
    // The run's own plot is one of its outputs, which this window never replaces.
    const char* name = run_.plot ? "Verlauf.png" : sun_align::PLOT_FILE_NAME;
    if (run_.output_dir.empty()) return QString::fromLatin1(name);
    return qstr(sun_align::path_text(run_.output_dir / name));
}

QString PlotDialog::save_to(const QString& file) const {
    // This runs inside a button's slot, and an exception must not escape into Qt's event loop, so
    // a failure comes back as text.
    try {
        // The size is fixed, so the saved picture does not depend on how large the window is.
        plot::save_plot_png(view_->data(), QSize(1400, 900), sun_align::path_from_text(utf8(file)), run_);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace lumetra
