// What the result plot shows, and where: Qt-free, read from an alignment log, testable without a display.
#pragma once

#include <cstddef>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::plot {

/// How the run treated a frame; the colours follow the desktop program's list of frames.
enum class FrameMark { accepted, interpolated, left_out };

struct PlotFrame {
    int index = 0;
    std::string output_file;       ///< the output's base name, "(uebersprungen)" when left out
    std::optional<double> raw_cx;  ///< the detection, full coordinates; absent without a detection
    std::optional<double> raw_cy;
    std::optional<double> raw_r;
    double used_cx = 0.0;  ///< the position used for the alignment, after filter and smoothing
    double used_cy = 0.0;
    double used_r = 0.0;
    FrameMark mark = FrameMark::accepted;
    std::optional<double> residual_px;  ///< measured distance from the series' still point, when checked
    /// turn of the written frame's disc against the first written one, degrees counter-clockwise, read off
    /// the disc's own features; measured only when the run turned its frames
    std::optional<double> residual_turn_deg;
};

struct PlotData {
    std::vector<PlotFrame> frames;  ///< in frame index order
    bool has_residuals() const;
    bool has_turns() const;
};

/// Reads an alignment log; columns are found by their header names, so added columns do no harm.
/// Throws sun_align::Error (German) when the file cannot be read or a needed column or value is missing.
PlotData plot_data_from_log(const std::filesystem::path& csv_path);
PlotData plot_data_from_log_text(const std::string& text);

enum class PanelKind { centre_x, centre_y, radius, residual, turn };

/// A closed value range of one axis.
struct Range {
    double lo = 0.0;
    double hi = 1.0;
};

struct Panel {
    PanelKind kind = PanelKind::centre_x;
    std::string title;
    cv::Rect2d area;       ///< the plotting area in image pixels
    cv::Rect2d title_box;  ///< above `area`, so that no mark can cover the title
    Range values;          ///< the values shown from the bottom to the top of `area`
};

/// Panels stacked over one frame-index axis; the residual and turn panels only when those were measured.
struct PlotLayout {
    cv::Size size;
    Range frames;  ///< frame index at the left and right edge of every panel
    std::vector<Panel> panels;

    const Panel* find(PanelKind kind) const;
    /// Where a value of a panel at a frame index is drawn.
    cv::Point2d to_pixel(const Panel& panel, double index, double value) const;
};

PlotLayout plot_layout(const PlotData& data, cv::Size size);

/// Round tick values inside a range, about `target` of them.
std::vector<double> nice_ticks(Range range, int target);

}  // namespace lumetra::plot
