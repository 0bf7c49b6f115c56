// The pictures and texts of the live panel and the preview dialog, free of any widget.
// Every image here is 8-bit, three-channel BGR as OpenCV holds it.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "sun_align_core.hpp"

namespace lumetra {

/// Half the side of the square preview window per unit of radius.
inline constexpr double PREVIEW_MARGIN = 1.4;

/// Seconds that must pass between two live previews of one run.
inline constexpr double LIVE_PREVIEW_INTERVAL_S = 0.25;

/// A frame's detection on its decoded reduced image (`small`, read from `path` at 1/reduce_factor), so
/// that a preview decodes its file once; injectable so that tests can slow it down or make it fail.
using DetectFn = std::function<std::optional<sun_align::DiscDetection>(
    const cv::Mat& small, const std::filesystem::path& path, int reduce_factor)>;

/// The detection of sun_align::detect_sun, made on the image already decoded.
std::optional<sun_align::DiscDetection> detect_in_image(const cv::Mat& small);

/// detect_in_image as a DetectFn.
DetectFn default_detect();

/// sun_align::detect_sun_precise as a DetectFn: the limb refined at full resolution.
DetectFn precise_detect();

/// Largest side of a preview window built at full scale.
inline constexpr int CROP_SIDE_LIMIT = 4096;

/// A square window of side 2 * round(max(8, r * margin)) cut around the circle (reduced coordinates), the
/// rounded centre in its middle, black where it leaves `small`, with the circle and centre drawn over it.
/// A window wider than CROP_SIDE_LIMIT comes scaled down to that side. `small` is left unchanged.
/// Throws sun_align::Error for a circle that cannot be rounded (not finite, or beyond any frame).
cv::Mat _crop_on_circle(const cv::Mat& small, double cx, double cy, double r, double margin = PREVIEW_MARGIN);

/// The window of _crop_on_circle without the overlay, and the circle in its pixels.
struct CropWindow {
    cv::Mat image;
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
};
CropWindow crop_window(const cv::Mat& small, double cx, double cy, double r, double margin = PREVIEW_MARGIN);

/// What the panel and the dialog show of a detection: the crop shrunk to at most `max_dim`, with circle
/// and cross drawn after shrinking, so that they keep their width in screen pixels at any frame size.
/// `rejected`: the run did not accept this detection; its circle is drawn in red.
cv::Mat display_crop(const cv::Mat& small, double cx, double cy, double r, int max_dim,
                     bool rejected = false);

/// `vis` shrunk (bilinear, never enlarged) so that its longer side is at most `max_dim`.
cv::Mat shrink_to_fit(const cv::Mat& vis, int max_dim);

/// "Mittelpunkt: (12.3, 45.6)  Radius: 7.8px", the live panel's detail line.
std::string live_detail_text(double cx, double cy, double r);

/// The preview dialog's detail line for a detection made at 1/reduce_factor, with the full frame's size.
std::string dialog_detail_text(const sun_align::DiscDetection& det, int reduce_factor);

/// "Bild 3/10: name.jpg", the preview dialog's info line; `index` counts from 0.
std::string dialog_info_text(std::size_t index, std::size_t count, const std::filesystem::path& path);

/// The file name of `path` without its folder, as UTF-8.
std::string file_name_text(const std::filesystem::path& path);

/// The payload of a "preview" message: what the live panel shows next.
struct PanelPreview {
    std::string name;              ///< file name without folder
    std::optional<cv::Mat> image;  ///< at most max_dim on its longer side; absent: the panel keeps its image
    std::string detail;
};

/// The manual preview of one frame for the live panel: its detection cropped and drawn, the whole frame
/// when nothing is detected, or only a text when the frame cannot be read. Decodes the file once.
/// Never throws. `rejected`: the last run left the frame out or filled it in; its circle is red.
PanelPreview render_manual_preview(const std::filesystem::path& path, int reduce_factor, int max_dim,
                                   const DetectFn& detect, bool rejected = false);

/// Seconds on a clock that never jumps backwards.
using SecondsClock = std::function<double()>;
double steady_seconds();

/// The live-preview callback of one run. Called for a detection on the run's collecting thread, it shows at
/// most one detection per LIVE_PREVIEW_INTERVAL_S (the first of the run always): it reads the frame again at
/// `reduce_factor`, crops and shrinks it (display_crop) and hands the result to `sink`. Later detections
/// inside the interval are dropped, and a failed attempt counts as shown. Never throws; does nothing when
/// `enabled` is false.
using PanelPreviewSink = std::function<void(PanelPreview preview)>;
using LivePreviewCallback =
    std::function<void(const std::filesystem::path& path, double cx, double cy, double r)>;
LivePreviewCallback make_live_preview_cb(bool enabled, int reduce_factor, int max_dim, PanelPreviewSink sink,
                                         SecondsClock clock = steady_seconds);

}  // namespace lumetra
