// Reading an alignment log back into plot data, and the plot's geometry.
#include "lumetra_plot/plot_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace lumetra::plot {
namespace {

using sun_align::Error;

// Comma-separated rows with fields quoted as the log writes them; CR LF or LF ends a row.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.empty()) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

Range padded(double lo, double hi, double min_span) {
    if (!(lo <= hi)) return {0.0, 1.0};
    const double span = std::max(hi - lo, min_span);
    const double mid = 0.5 * (lo + hi);
    return {mid - 0.55 * span, mid + 0.55 * span};
}

}  // namespace

bool PlotData::has_residuals() const {
    return std::any_of(frames.begin(), frames.end(),
                       [](const PlotFrame& f) { return f.residual_px.has_value(); });
}

PlotData plot_data_from_log_text(const std::string& text) {
    const auto rows = parse_csv(text);
    if (rows.empty()) throw Error("Protokoll ist leer.");
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
    const auto col = [&](const char* name) {
        const auto it = column.find(name);
        if (it == column.end()) throw Error(std::string("Protokoll: Spalte '") + name + "' fehlt.");
        return it->second;
    };
    const std::size_t c_output = col("output_file"), c_index = col("index"), c_raw_cx = col("raw_cx"),
                      c_raw_cy = col("raw_cy"), c_raw_r = col("raw_r"), c_accepted = col("accepted"),
                      c_skipped = col("skipped"), c_cx = col("used_cx_full"), c_cy = col("used_cy_full"),
                      c_r = col("used_r_full");
    const std::size_t needed =
        std::max({c_output, c_index, c_raw_cx, c_raw_cy, c_raw_r, c_accepted, c_skipped, c_cx, c_cy, c_r});

    PlotData data;
    for (std::size_t n = 1; n < rows.size(); ++n) {
        const auto& row = rows[n];
        const std::string where = "Protokoll, Zeile " + std::to_string(n + 1);
        if (row.size() <= needed) throw Error(where + ": zu wenige Felder.");
        PlotFrame f;
        const auto index = number(row[c_index]);
        const auto cx = number(row[c_cx]);
        const auto cy = number(row[c_cy]);
        const auto r = number(row[c_r]);
        if (!index || !cx || !cy || !r) throw Error(where + ": ungültige Zahl.");
        f.index = static_cast<int>(*index);
        f.output_file = row[c_output];
        f.used_cx = *cx;
        f.used_cy = *cy;
        f.used_r = *r;
        f.raw_cx = number(row[c_raw_cx]);
        f.raw_cy = number(row[c_raw_cy]);
        f.raw_r = number(row[c_raw_r]);
        const bool accepted = row[c_accepted] == "True";
        const bool skipped = row[c_skipped] == "True";
        f.mark = accepted ? FrameMark::accepted : skipped ? FrameMark::left_out : FrameMark::interpolated;
        data.frames.push_back(f);
    }
    std::sort(data.frames.begin(), data.frames.end(),
              [](const PlotFrame& a, const PlotFrame& b) { return a.index < b.index; });
    return data;
}

PlotData plot_data_from_log(const std::filesystem::path& csv_path) {
    std::ifstream in(csv_path, std::ios::binary);
    if (!in) throw Error("Protokoll '" + sun_align::path_text(csv_path) + "' konnte nicht gelesen werden.");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return plot_data_from_log_text(text);
}

const Panel* PlotLayout::find(PanelKind kind) const {
    for (const auto& p : panels) {
        if (p.kind == kind) return &p;
    }
    return nullptr;
}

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

    // Margins hold the tick labels (left), the legend (top) and the frame axis (bottom).
    constexpr double left = 78.0, right = 16.0, top = 34.0, bottom = 40.0, gap = 26.0;
    const double n = static_cast<double>(chosen.size());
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
                    take(0.0);
                    break;
            }
        }
        Panel p;
        p.kind = chosen[k].kind;
        p.title = chosen[k].title;
        p.area = cv::Rect2d(left, top + static_cast<double>(k) * (panel_h + gap), width, panel_h);
        // Residuals of a good run are hundredths of a pixel; positions span many pixels.
        p.values = padded(lo, hi, chosen[k].kind == PanelKind::residual ? 0.05 : 1.0);
        layout.panels.push_back(p);
    }
    return layout;
}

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
    for (double v = std::ceil(range.lo / step) * step; v <= range.hi + 1e-9 * span; v += step) {
        ticks.push_back(std::abs(v) < 1e-12 * span ? 0.0 : v);
    }
    return ticks;
}

}  // namespace lumetra::plot
