// Draws the result plot with QPainter: the same picture for the desktop program and for alignment_plot.png.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <filesystem>
#include <vector>

#include "lumetra_plot/plot_data.hpp"
#include "sun_align/run_outputs.hpp"

namespace lumetra::plot {

/// The colours of the marks: those of the list of frames, and one for the position used.
QColor mark_colour(FrameMark mark);
QColor used_colour();
QColor residual_colour();

/// The shapes the plot marks frames with.
enum class Marker { dot, triangle, line };
inline constexpr Marker ALL_MARKERS[] = {Marker::dot, Marker::triangle, Marker::line};

struct LegendEntry {
    QColor colour;
    const char* text;
    Marker marker;
};

/// The legend above the panels: one entry per kind of mark, so that every shape drawn is explained.
std::vector<LegendEntry> legend_entries();

/// Paints the whole plot into a `size` rectangle at the painter's origin.
void paint_plot(QPainter& painter, const PlotData& data, QSize size);

/// The plot as an image (white background).
QImage render_plot(const PlotData& data, QSize size);

/// Writes the plot as PNG to `path`, checked as the plot of `run` (the summary's outputs of the run it
/// shows; left empty, only the path itself is checked: a plain file or a new name, no address, no folder,
/// no device) and written through the core's writer, which replaces a link there instead of following it.
/// Throws sun_align::Error (German) when the path is refused or the file cannot be written.
void save_plot_png(const PlotData& data, QSize size, const std::filesystem::path& path,
                   const sun_align::RunOutputs& run = {});

}  // namespace lumetra::plot
