// The result plot painted with QPainter over the geometry of plot_layout.
#include "lumetra_plot/plot_render.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "sun_align/errors.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace lumetra::plot {
namespace {

// Paints the plot in layers: grid, frame and labels of every panel first, then the data clipped to
// each panel, then the legend. All positions come from one layout computed for the requested size,
// and the PNG is painted by the same routine as any other painter's target. The helpers change the
// painter's pen and brush freely, because the outer paint routine saves and restores its state.
// Marks and legend share their shapes and colour functions, so a change there reaches both.
constexpr double DOT_RADIUS = 3.5;

QPointF qt(const cv::Point2d& p) { return {p.x, p.y}; }

// `base` is the middle of the lower side; the tip lies 9 pixels above it, as y grows downward.
QPolygonF no_detection_mark(QPointF base) {
    return QPolygonF({base + QPointF(-5.0, 0.0), base + QPointF(0.0, -9.0), base + QPointF(5.0, 0.0)});
}

QString tick_text(double v, double step) {
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return QString::number(v, 'f', decimals);
}

// What a panel draws as a dot; empty means the frame has no detection or, on the two residual
// panels, no measurement.
std::optional<double> raw_value(const PlotFrame& f, PanelKind kind) {
    switch (kind) {
        case PanelKind::centre_x:
            return f.raw_cx;
        case PanelKind::centre_y:
            return f.raw_cy;
        case PanelKind::radius:
            return f.raw_r;
        case PanelKind::residual:
            return f.residual_px;
        case PanelKind::turn:
            return f.residual_turn_deg;
    }
    return std::nullopt;
}

// The zeros for the residual panels only complete the switch; paint_panel draws no line there.
double used_value(const PlotFrame& f, PanelKind kind) {
    switch (kind) {
        case PanelKind::centre_x:
            return f.used_cx;
        case PanelKind::centre_y:
            return f.used_cy;
        case PanelKind::radius:
            return f.used_r;
        case PanelKind::residual:
        case PanelKind::turn:
            return 0.0;
    }
    return 0.0;
}

void paint_axes(QPainter& p, const PlotLayout& layout, const Panel& panel, bool frame_labels) {
    const QRectF area(panel.area.x, panel.area.y, panel.area.width, panel.area.height);
    p.setPen(QPen(QColor("#e4e4e4"), 1.0));
    const auto y_ticks = nice_ticks(panel.values, 4);
    // A lone tick has no neighbour to take the step from, so it is labelled as a whole number.
    const double y_step = y_ticks.size() > 1 ? y_ticks[1] - y_ticks[0] : 1.0;
    for (const double v : y_ticks) {
        // Only y is used, so any frame index would do; the vertical lines below likewise use only
        // x.
        const double y = layout.to_pixel(panel, layout.frames.lo, v).y;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    const auto x_ticks = nice_ticks(layout.frames, 8);
    for (const double v : x_ticks) {
        const double x = layout.to_pixel(panel, v, panel.values.lo).x;
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    p.setPen(QPen(QColor("#808080"), 1.0));
    p.drawRect(area);
    p.setPen(QColor("#303030"));
    for (const double v : y_ticks) {
        const double y = layout.to_pixel(panel, layout.frames.lo, v).y;
        // The label box ends 6 pixels left of the area and is centred on its grid line.
        p.drawText(QRectF(0.0, y - 8.0, area.left() - 6.0, 16.0), Qt::AlignRight | Qt::AlignVCenter,
                   tick_text(v, y_step));
    }
    if (frame_labels) {
        for (const double v : x_ticks) {
            const double x = layout.to_pixel(panel, v, panel.values.lo).x;
            p.drawText(QRectF(x - 30.0, area.bottom() + 2.0, 60.0, 16.0), Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(v, 'f', 0));
        }
        p.drawText(QRectF(area.left(), area.bottom() + 18.0, area.width(), 16.0), Qt::AlignHCenter,
                   QStringLiteral("Bild-Nr. (Index)"));
    }
    p.drawText(QRectF(panel.title_box.x, panel.title_box.y, panel.title_box.width, panel.title_box.height),
               Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(panel.title));
}

void paint_panel(QPainter& p, const PlotLayout& layout, const Panel& panel, const PlotData& data) {
    p.save();
    // Keeps dots and line off the titles and tick labels; the restore at the end lifts the clip
    // for the next panel.
    p.setClipRect(QRectF(panel.area.x, panel.area.y, panel.area.width, panel.area.height));
    // The residual panels show measurements alone: there is no position the run used.
    const bool measured = panel.kind == PanelKind::residual || panel.kind == PanelKind::turn;
    if (!measured) {
        QPolygonF used;
        for (const auto& f : data.frames) {
            // Every frame adds a point, including interpolated and left-out ones, so the line runs
            // on without gaps.
            used << qt(layout.to_pixel(panel, f.index, used_value(f, panel.kind)));
        }
        p.setPen(QPen(used_colour(), 1.6));
        p.drawPolyline(used);
    }
    // The marks are filled only; without this they would get an outline in the line's colour.
    p.setPen(Qt::NoPen);
    for (const auto& f : data.frames) {
        const QColor colour = measured ? residual_colour() : mark_colour(f.mark);
        if (const auto v = raw_value(f, panel.kind)) {
            p.setBrush(colour);
            p.drawEllipse(qt(layout.to_pixel(panel, f.index, *v)), DOT_RADIUS, DOT_RADIUS);
        } else if (!measured) {
            // No detection: a triangle on the bottom edge, in the frame's colour.
            p.setBrush(colour);
            // values.lo maps to the bottom edge and the triangle points upward from it, so it
            // stays inside the clip. On the residual panels a frame without a value gets no mark.
            p.drawPolygon(no_detection_mark(qt(layout.to_pixel(panel, f.index, panel.values.lo))));
        }
    }
    p.restore();
}

// Lays the entries out from left to right, with `y` as the middle line of the symbols. Each entry
// takes 19 pixels for the symbol, the width of its text and 18 pixels of space.
void paint_legend(QPainter& p, double x, double y) {
    const QFontMetricsF metrics(p.font());
    for (const auto& e : legend_entries()) {
        // The previous entry left its text pen set, which would outline this symbol.
        p.setPen(Qt::NoPen);
        p.setBrush(e.colour);
        switch (e.marker) {
            case Marker::line:
                p.setPen(QPen(e.colour, 2.0));
                p.drawLine(QPointF(x, y), QPointF(x + 14.0, y));
                break;
            case Marker::dot:
                p.drawEllipse(QPointF(x + 7.0, y), DOT_RADIUS, DOT_RADIUS);
                break;
            case Marker::triangle:
                // The triangle is 9 pixels high, so lowering its base by 4.5 centres it on `y`.
                p.drawPolygon(no_detection_mark(QPointF(x + 7.0, y + 4.5)));
                break;
        }
        p.setPen(QColor("#303030"));
        const QString text = QString::fromUtf8(e.text);
        // drawText takes the baseline here, so about half the ascent is added to centre the
        // letters on the symbol.
        p.drawText(QPointF(x + 19.0, y + metrics.ascent() / 2.0 - 1.0), text);
        x += 19.0 + metrics.horizontalAdvance(text) + 18.0;
    }
}

}  // namespace

QColor mark_colour(FrameMark mark) {
    switch (mark) {
        case FrameMark::accepted:
            return QColor("#000000");
        case FrameMark::interpolated:
            return QColor("#b06000");
        case FrameMark::left_out:
            return QColor("#b00000");
    }
    return QColor("#000000");
}

QColor used_colour() { return QColor("#2a6fdb"); }

// Dots differ by colour alone. The triangle is a neutral grey because on the panels it takes the
// colour of its frame's mark.
std::vector<LegendEntry> legend_entries() {
    return {{mark_colour(FrameMark::accepted), "erkannt, verwendet", Marker::dot},
            {mark_colour(FrameMark::interpolated), "unplausibel, interpoliert", Marker::dot},
            {mark_colour(FrameMark::left_out), "unplausibel, ausgelassen", Marker::dot},
            {QColor("#606060"), "keine Erkennung", Marker::triangle},
            {used_colour(), "verwendete Position", Marker::line}};
}
QColor residual_colour() { return QColor("#1b7f3a"); }

void paint_plot(QPainter& painter, const PlotData& data, QSize size) {
    const PlotLayout layout = plot_layout(data, cv::Size(size.width(), size.height()));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    QFont font = painter.font();
    // Set in pixels, not points, so the text fits the layout's fixed 16-pixel boxes whatever the
    // device's resolution.
    font.setPixelSize(12);
    painter.setFont(font);
    for (std::size_t k = 0; k < layout.panels.size(); ++k) {
        // The panels share one frame axis, so only the lowest carries its labels.
        paint_axes(painter, layout, layout.panels[k], k + 1 == layout.panels.size());
    }
    for (const auto& panel : layout.panels) paint_panel(painter, layout, panel, data);
    // Height 16 lies in the top margin, above the first title, whose box starts at 50 - 16 - 2 =
    // 32.
    paint_legend(painter, layout.panels.empty() ? 8.0 : layout.panels.front().area.x, 16.0);
    painter.restore();
}

QImage render_plot(const PlotData& data, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_plot(painter, data, size);
    // The painter must let go of the image before it is handed back.
    painter.end();
    return image;
}

void save_plot_png(const PlotData& data, QSize size, const std::filesystem::path& path,
                   const sun_align::RunOutputs& run) {
    // Comes first, so a refused path throws before anything is painted or written.
    sun_align::check_output(run, path, sun_align::OutputKind::plot);
    const QImage image = render_plot(data, size);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The PNG is encoded in memory first, so a failure here throws before the output file is
    // touched. An empty size ends here as well: it gives a null image, which cannot be saved.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        throw sun_align::Error("Verlaufsgrafik '" + sun_align::path_text(path) +
                               "' konnte nicht erzeugt werden.");
    }
    sun_align::write_output_file(path,
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace lumetra::plot
