// Reading an alignment log back into plot data, and the plot's geometry.
#include "lumetra_plot/plot_data.hpp"

#include <algorithm>
#include <cmath>

#include "sun_align/alignment_log.hpp"

namespace lumetra::plot {
namespace {

// Turns alignment log rows into frames sorted by index, and works out where a plot of them puts
// its panels, values and ticks. Both log readers pass their parsed rows through one conversion, so
// text and file give the same data. The layout then takes the frame range from the first and last
// frame, picks the panels by which measurements exist, and fits each value range to its data.
// Drawing code maps values to pixels through the layout, so it must use a panel together with the
// layout that holds it.
Range padded(double lo, double hi, double min_span) {
    // With nothing to show, lo is still +infinity and hi -infinity, and the panel falls back to 0
    // to 1. Written as a negation so that a NaN bound ends here too.
    if (!(lo <= hi)) return {0.0, 1.0};
    const double span = std::max(hi - lo, min_span);
    const double mid = 0.5 * (lo + hi);
    // Leaves 5 % of the span free at each end: 100 to 110 becomes 99.5 to 110.5. Equal values of
    // 100 with a min_span of 1 become 99.45 to 100.55, so the range is never empty.
    return {mid - 0.55 * span, mid + 0.55 * span};
}

// The two residual fields stay empty here, since they are not taken from the log rows; until a
// caller fills them, the layout has only its three position panels.
PlotData plot_data_from_rows(const std::vector<sun_align::AlignmentLogRow>& rows) {
    PlotData data;
    data.frames.reserve(rows.size());
    for (const auto& row : rows) {
        PlotFrame f;
        f.index = row.index;
        f.output_file = row.output_file;
        f.used_cx = row.used_cx_full;
        f.used_cy = row.used_cy_full;
        f.used_r = row.used_r_full;
        f.raw_cx = row.raw_cx;
        f.raw_cy = row.raw_cy;
        f.raw_r = row.raw_r;
        // Accepted wins over skipped; a row that is neither counts as interpolated.
        f.mark = row.accepted  ? FrameMark::accepted
                 : row.skipped ? FrameMark::left_out
                               : FrameMark::interpolated;
        data.frames.push_back(f);
    }
    // plot_layout reads the lowest and highest index from the two ends, and the line of used
    // positions is joined in this order.
    std::sort(data.frames.begin(), data.frames.end(),
              [](const PlotFrame& a, const PlotFrame& b) { return a.index < b.index; });
    return data;
}

}  // namespace

bool PlotData::has_residuals() const {
    return std::any_of(frames.begin(), frames.end(),
                       [](const PlotFrame& f) { return f.residual_px.has_value(); });
}

bool PlotData::has_turns() const {
    return std::any_of(frames.begin(), frames.end(),
                       [](const PlotFrame& f) { return f.residual_turn_deg.has_value(); });
}

PlotData plot_data_from_log_text(const std::string& text) {
    return plot_data_from_rows(sun_align::parse_alignment_log(text));
}

PlotData plot_data_from_log(const std::filesystem::path& csv_path) {
    return plot_data_from_rows(sun_align::read_alignment_log(csv_path));
}

// The pointer leads into `panels` and holds only as long as that vector is unchanged; null when
// the layout has no such panel.
const Panel* PlotLayout::find(PanelKind kind) const {
    for (const auto& p : panels) {
        if (p.kind == kind) return &p;
    }
    return nullptr;
}

// Pixel y grows downward, so the value fraction is flipped: values.lo lands on the bottom edge of
// the area. Nothing is clamped, so a value outside the range lands outside the area. Both ranges
// must have a width above zero, which plot_layout provides.
cv::Point2d PlotLayout::to_pixel(const Panel& panel, double index, double value) const {
    const double fx = (index - frames.lo) / (frames.hi - frames.lo);
    const double fy = (value - panel.values.lo) / (panel.values.hi - panel.values.lo);
    return {panel.area.x + fx * panel.area.width, panel.area.y + (1.0 - fy) * panel.area.height};
}

PlotLayout plot_layout(const PlotData& data, cv::Size size) {
    PlotLayout layout;
    layout.size = size;
    const double last =
        data.frames.empty() ? 1.0 : std::max(1.0, static_cast<double>(data.frames.back().index));
    const double first = data.frames.empty() ? 0.0 : static_cast<double>(data.frames.front().index);
    // At least half an index of room on both sides, so a single frame with index 5 gives 4.5 to
    // 5.5 and no zero width for to_pixel to divide by.
    const double pad = std::max(0.5, 0.02 * (last - first));
    layout.frames = {first - pad, last + pad};

    struct PanelChoice {
        PanelKind kind;
        const char* title;
    };
    std::vector<PanelChoice> chosen = {{PanelKind::centre_x, "Mittelpunkt x (px)"},
                                       {PanelKind::centre_y, "Mittelpunkt y (px)"},
                                       {PanelKind::radius, "Radius (px)"}};
    if (data.has_residuals()) chosen.push_back({PanelKind::residual, "Restbewegung (px)"});
    if (data.has_turns()) chosen.push_back({PanelKind::turn, "Restdrehung (\u00b0)"});

    // Margins hold the tick labels (left), the legend and the first title (top) and the frame axis (bottom);
    // the gap between panels holds the next title.
    constexpr double left = 78.0, right = 16.0, top = 50.0, bottom = 40.0, gap = 26.0, title_h = 16.0;
    const double n = static_cast<double>(chosen.size());
    // Three panels in a height of 700 share 700 - 50 - 40 - 2 * 26 = 558 pixels, 186 each, with
    // tops at 50, 262 and 474. The floor of 10 keeps the height positive in a very small image.
    const double panel_h = std::max(10.0, (size.height - top - bottom - gap * (n - 1.0)) / n);
    const double width = std::max(10.0, size.width - left - right);

    for (std::size_t k = 0; k < chosen.size(); ++k) {
        double lo = INFINITY, hi = -INFINITY;
        const auto take = [&](std::optional<double> v) {
            if (v) {
                lo = std::min(lo, *v);
                hi = std::max(hi, *v);
            }
        };
        for (const auto& f : data.frames) {
            switch (chosen[k].kind) {
                case PanelKind::centre_x:
                    take(f.raw_cx);
                    take(f.used_cx);
                    break;
                case PanelKind::centre_y:
                    take(f.raw_cy);
                    take(f.used_cy);
                    break;
                case PanelKind::radius:
                    take(f.raw_r);
                    take(f.used_r);
                    break;
                case PanelKind::residual:
                    take(f.residual_px);
                    // Zero is the ideal value, so it stays in view however far off the
                    // measurements are.
                    take(0.0);
                    break;
                case PanelKind::turn:
                    take(f.residual_turn_deg);
                    take(0.0);
                    break;
            }
        }
        Panel p;
        p.kind = chosen[k].kind;
        p.title = chosen[k].title;
        p.area = cv::Rect2d(left, top + static_cast<double>(k) * (panel_h + gap), width, panel_h);
        p.title_box = cv::Rect2d(left, p.area.y - title_h - 2.0, width, title_h);
        // Residuals of a good run are hundredths of a pixel and thousandths of a degree; positions span
        // many pixels.
        const double min_span = chosen[k].kind == PanelKind::residual ? 0.05
                                : chosen[k].kind == PanelKind::turn   ? 0.01
                                                                      : 1.0;
        p.values = padded(lo, hi, min_span);
        layout.panels.push_back(p);
    }
    return layout;
}

// The step is the first of 1, 2, 5 or 10 times a power of ten that is not below span / target. For
// 99.5 to 110.5 and a target of 4 that is 2.75, so the step is 5 and the ticks are 100, 105 and
// 110.
std::vector<double> nice_ticks(Range range, int target) {
    const double span = range.hi - range.lo;
    if (!(span > 0.0) || target < 1) return {};
    const double raw = span / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    std::vector<double> ticks;
    // Adding the step repeatedly gathers rounding error; the small tolerance keeps a tick that
    // belongs exactly on the upper end.
    for (double v = std::ceil(range.lo / step) * step; v <= range.hi + 1e-9 * span; v += step) {
        // A tick that should be zero can come out as a tiny remainder, perhaps negative, and would
        // be labelled "-0".
        ticks.push_back(std::abs(v) < 1e-12 * span ? 0.0 : v);
    }
    return ticks;
}

}  // namespace lumetra::plot
