// The pictures and texts of the live panel and the preview dialog.
#include "live_preview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace lumetra {

using sun_align::format_fixed;
using sun_align::round_half_even;

namespace {

// Drawing takes int coordinates; a far-off circle must saturate, not wrap around.
int drawn(double value) {
    const long long rounded = round_half_even(value);
    return static_cast<int>(std::clamp<long long>(rounded, std::numeric_limits<int>::min() / 2,
                                                  std::numeric_limits<int>::max() / 2));
}

}  // namespace

std::optional<sun_align::DiscDetection> detect_in_image(const cv::Mat& small) {
    const auto disc = sun_align::detect_disc(small);
    if (!disc) return std::nullopt;
    const sun_align::Circle& c = disc->circle;
    return sun_align::DiscDetection{c.cx, c.cy, c.r, disc->hull.sw, disc->hull.sh};
}

DetectFn default_detect() {
    return [](const cv::Mat& small, const std::filesystem::path&, int) { return detect_in_image(small); };
}

DetectFn precise_detect() {
    // The refinement needs the full frame, which the reduced image no longer holds: the file is decoded
    // once more, a cost the user accepted by choosing the slower mode.
    return [](const cv::Mat&, const std::filesystem::path& path, int reduce_factor) {
        return sun_align::detect_sun_precise(path, reduce_factor);
    };
}

cv::Mat _crop_on_circle(const cv::Mat& small, double cx, double cy, double r, double margin) {
    const CropWindow crop = crop_window(small, cx, cy, r, margin);
    return sun_align::draw_overlay(crop.image, crop.cx, crop.cy, crop.r);
}

cv::Mat display_crop(const cv::Mat& small, double cx, double cy, double r, int max_dim,
                     const PreviewMarks& marks) {
    const CropWindow crop = crop_window(small, cx, cy, r);
    const cv::Mat shown =
        marks.detail_view ? zoom_to_fit(crop.image, max_dim) : shrink_to_fit(crop.image, max_dim);
    const double scale = static_cast<double>(shown.cols) / static_cast<double>(crop.image.cols);
    const double scx = crop.cx * scale, scy = crop.cy * scale, sr = crop.r * scale;
    const bool thin = marks.moon || (marks.detail_view && thin_lit_band(shown, scx, scy, sr));
    if (!thin && !marks.moon) return sun_align::draw_overlay(shown, scx, scy, sr, marks.rejected);

    cv::Mat out = shown.clone();
    const int width = thin ? 1 : 3;
    if (marks.moon) {
        // The moon in the window's pixels: the crop shifted the body's centre by the same whole pixels.
        const double mx = (marks.moon->cx - cx + crop.cx) * scale;
        const double my = (marks.moon->cy - cy + crop.cy) * scale;
        if (std::isfinite(mx) && std::isfinite(my) && std::isfinite(marks.moon->r) && marks.moon->r > 0.0)
            cv::circle(out, cv::Point(drawn(mx), drawn(my)), drawn(marks.moon->r * scale), MOON_COLOUR,
                       width);
    }
    const cv::Point centre(drawn(scx), drawn(scy));
    const cv::Scalar colour = marks.rejected ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 255, 0);
    cv::circle(out, centre, drawn(sr), colour, width);
    cv::drawMarker(out, centre, cv::Scalar(0, 0, 255), cv::MARKER_CROSS, 30, width);
    return out;
}

cv::Mat zoom_to_fit(const cv::Mat& vis, int max_dim, double max_zoom) {
    const int longest = std::max(vis.rows, vis.cols);
    if (longest <= 0 || longest >= max_dim) return shrink_to_fit(vis, max_dim);
    const double zoom = std::min(max_zoom, static_cast<double>(max_dim) / static_cast<double>(longest));
    if (!(zoom > 1.0)) return vis;
    const int width = std::max(1, static_cast<int>(static_cast<double>(vis.cols) * zoom));
    const int height = std::max(1, static_cast<int>(static_cast<double>(vis.rows) * zoom));
    cv::Mat enlarged;
    cv::resize(vis, enlarged, cv::Size(width, height), 0.0, 0.0, cv::INTER_LINEAR);
    return enlarged;
}

bool thin_lit_band(const cv::Mat& shown, double cx, double cy, double r) {
    if (shown.empty() || shown.depth() != CV_8U || !(r >= 1.0) || !std::isfinite(cx) || !std::isfinite(cy))
        return false;
    cv::Mat grey;
    if (shown.channels() == 3) {
        cv::cvtColor(shown, grey, cv::COLOR_BGR2GRAY);
    } else if (shown.channels() == 1) {
        grey = shown;
    } else {
        return false;
    }
    // Lit is what stands above halfway between the darkest sky and the brightest light of the window.
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(grey, &lo, &hi);
    if (hi - lo < 16.0) return false;  // nothing stands out: no band to keep visible
    const double level = 0.5 * (lo + hi);
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - r)));
    const int x1 = std::min(grey.cols - 1, static_cast<int>(std::ceil(cx + r)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - r)));
    const int y1 = std::min(grey.rows - 1, static_cast<int>(std::ceil(cy + r)));
    double lit = 0.0;
    for (int y = y0; y <= y1; ++y) {
        const auto* row = grey.ptr<unsigned char>(y);
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= r * r && row[x] > level) lit += 1.0;
        }
    }
    // A crescent between discs of about equal size, d apart, covers about 4 r d: its widest part is d.
    return lit / (4.0 * r) < THIN_BAND_PX;
}

CropWindow crop_window(const cv::Mat& small, double cx, double cy, double r, double margin) {
    // The window depends on the radius alone and keeps the centre in its middle even where it leaves the
    // frame, so that size and centring of the preview stay the same from frame to frame. Whole numbers are
    // kept as doubles, which hold them exactly at any size a frame can have and cannot overflow beyond.
    const double half = static_cast<double>(round_half_even(std::max(8.0, r * margin)));
    const double side = 2.0 * half;
    const double x0 = static_cast<double>(round_half_even(cx)) - half;
    const double y0 = static_cast<double>(round_half_even(cy)) - half;
    // The part of the window inside the frame, ends excluded.
    const double sx0 = std::max(0.0, x0);
    const double sy0 = std::max(0.0, y0);
    const double sx1 = std::min(static_cast<double>(small.cols), x0 + side);
    const double sy1 = std::min(static_cast<double>(small.rows), y0 + side);
    const bool overlaps = sx1 > sx0 && sy1 > sy0;
    const auto frame_part = [&] {
        return small(cv::Rect(static_cast<int>(sx0), static_cast<int>(sy0), static_cast<int>(sx1 - sx0),
                              static_cast<int>(sy1 - sy0)));
    };

    if (side <= CROP_SIDE_LIMIT) {
        const int n = static_cast<int>(side);
        cv::Mat window = cv::Mat::zeros(n, n, small.type());
        if (overlaps) {
            const cv::Mat part = frame_part();
            part.copyTo(window(
                cv::Rect(static_cast<int>(sx0 - x0), static_cast<int>(sy0 - y0), part.cols, part.rows)));
        }
        // The unrounded centre, shifted by the whole-pixel origin: within half a pixel of (half, half).
        return CropWindow{window, cx - x0, cy - y0, r};
    }

    // A nearly straight edge (a horizon, a cloud bank) can fit a circle of enormous radius, whose window at
    // full scale could take gigabytes. It is built at the scale that gives it CROP_SIDE_LIMIT pixels.
    const double scale = CROP_SIDE_LIMIT / side;
    cv::Mat window = cv::Mat::zeros(CROP_SIDE_LIMIT, CROP_SIDE_LIMIT, small.type());
    const int dx0 = static_cast<int>(std::floor((sx0 - x0) * scale));
    const int dy0 = static_cast<int>(std::floor((sy0 - y0) * scale));
    const int dx1 = static_cast<int>(std::min<double>(CROP_SIDE_LIMIT, std::ceil((sx1 - x0) * scale)));
    const int dy1 = static_cast<int>(std::min<double>(CROP_SIDE_LIMIT, std::ceil((sy1 - y0) * scale)));
    if (overlaps && dx1 > dx0 && dy1 > dy0) {
        const cv::Size size(dx1 - dx0, dy1 - dy0);
        cv::resize(frame_part(), window(cv::Rect(cv::Point(dx0, dy0), size)), size, 0.0, 0.0, cv::INTER_AREA);
    }
    return CropWindow{window, (cx - x0) * scale, (cy - y0) * scale, r * scale};
}

cv::Mat shrink_to_fit(const cv::Mat& vis, int max_dim) {
    const int longest = std::max(vis.rows, vis.cols);
    if (longest <= 0) return vis;
    const double scale = std::min(1.0, static_cast<double>(max_dim) / static_cast<double>(longest));
    if (!(scale < 1.0)) return vis;
    const int width = std::max(1, static_cast<int>(static_cast<double>(vis.cols) * scale));
    const int height = std::max(1, static_cast<int>(static_cast<double>(vis.rows) * scale));
    cv::Mat shrunk;
    cv::resize(vis, shrunk, cv::Size(width, height), 0.0, 0.0, cv::INTER_LINEAR);
    return shrunk;
}

std::string live_detail_text(double cx, double cy, double r) {
    return "Mittelpunkt: (" + format_fixed(cx, 1) + ", " + format_fixed(cy, 1) +
           ")  Radius: " + format_fixed(r, 1) + "px";
}

std::string dialog_detail_text(const sun_align::DiscDetection& det, int reduce_factor) {
    const long long full_width = static_cast<long long>(det.sw) * reduce_factor;
    const long long full_height = static_cast<long long>(det.sh) * reduce_factor;
    return "Mittelpunkt: (" + format_fixed(det.cx, 1) + ", " + format_fixed(det.cy, 1) +
           ")   Radius: " + format_fixed(det.r, 1) + "px   (verkleinerte Koordinaten, Downsample 1/" +
           std::to_string(reduce_factor) + "; volles Bild " + std::to_string(full_width) + "x" +
           std::to_string(full_height) + "px)";
}

std::string dialog_info_text(std::size_t index, std::size_t count, const std::filesystem::path& path) {
    return "Bild " + std::to_string(index + 1) + "/" + std::to_string(count) + ": " + file_name_text(path);
}

std::string file_name_text(const std::filesystem::path& path) {
    return sun_align::path_text(path.filename());
}

PanelPreview render_manual_preview(const std::filesystem::path& path, int reduce_factor, int max_dim,
                                   const DetectFn& detect, bool rejected, bool detail_view) {
    PanelPreview out;
    out.name = file_name_text(path);
    try {
        const auto small = sun_align::imread_unicode(path, sun_align::reduce_flag_for(reduce_factor));
        if (!small) {
            out.detail = "Bild konnte nicht gelesen werden.";
            return out;
        }
        const auto det = detect(*small, path, reduce_factor);
        if (det) {
            out.image = display_crop(*small, det->cx, det->cy, det->r, max_dim,
                                     PreviewMarks{std::nullopt, rejected, detail_view});
            out.detail = live_detail_text(det->cx, det->cy, det->r);
        } else {
            out.image = shrink_to_fit(*small, max_dim).clone();
            out.detail = "Keine Erkennung möglich.";
        }
    } catch (const std::exception& e) {
        out.image.reset();
        out.detail = std::string("Fehler: ") + e.what();
    } catch (...) {
        out.image.reset();
        out.detail = "Fehler: unbekannter Fehler";
    }
    return out;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LivePreviewCallback make_live_preview_cb(bool enabled, int reduce_factor, int max_dim, PanelPreviewSink sink,
                                         SecondsClock clock, bool detail_view) {
    const FramePreviewCallback framed = make_frame_preview_cb(enabled, reduce_factor, max_dim,
                                                              std::move(sink), std::move(clock), detail_view);
    return [framed](const std::filesystem::path& path, double cx, double cy, double r) {
        framed(sun_align::FramePreview{path, sun_align::Circle{cx, cy, r}, std::nullopt});
    };
}

FramePreviewCallback make_frame_preview_cb(bool enabled, int reduce_factor, int max_dim,
                                           PanelPreviewSink sink, SecondsClock clock, bool detail_view) {
    // Time of the last preview that passed the throttle; only the run's collecting thread touches it.
    auto last = std::make_shared<std::optional<double>>();
    return [=](const sun_align::FramePreview& frame) {
        if (!enabled) return;
        try {
            const double now = clock();
            if (*last && now - **last < LIVE_PREVIEW_INTERVAL_S) return;  // dropped, not deferred
            *last = now;  // before the work: a failed attempt counts as shown too
            const auto small =
                sun_align::imread_unicode(frame.path, sun_align::reduce_flag_for(reduce_factor));
            if (!small) return;
            const sun_align::Circle& c = frame.circle;
            cv::Mat shown =
                display_crop(*small, c.cx, c.cy, c.r, max_dim, PreviewMarks{frame.moon, false, detail_view});
            if (shown.empty()) return;
            sink(PanelPreview{file_name_text(frame.path), std::move(shown),
                              live_detail_text(c.cx, c.cy, c.r)});
        } catch (...) {
            // The live preview must never disturb the run.
        }
    };
}

}  // namespace lumetra
