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

/// How far a preview enlarges a small crop: beyond this the picture shows its pixels more than the disc.
inline constexpr double MAX_ZOOM = 8.0;

/// The lit band, measured across (screen pixels), below which a crescent counts as thin: its circle is
/// then drawn one pixel wide so that it does not cover the band it is drawn on.
inline constexpr double THIN_BAND_PX = 12.0;

/// Colour (BGR) of the moon's circle; the body's is green, or red when the run did not accept it.
inline const cv::Scalar MOON_COLOUR{255, 255, 0};

/// What a preview draws besides the body's circle and centre.
struct PreviewMarks {
    std::optional<sun_align::Circle> moon;  ///< reduced coordinates, as the body's circle
    bool rejected = false;                  ///< the run did not accept this detection: its circle is red
    /// The user asked for the detail view: a small crop is enlarged (up to MAX_ZOOM times) and the circles
    /// on a thin crescent are drawn one pixel wide. Off, the crop is only ever shrunk and the circle keeps
    /// its three pixels, as everywhere else in the program.
    bool detail_view = false;
};

/// What the panel and the dialog show of a detection: the crop shrunk to `max_dim` (in the detail view a
/// small one enlarged up to MAX_ZOOM times), with circles and cross drawn afterwards, so that they keep
/// their width in screen pixels at any frame size. The circles are drawn thin behind the moon and, in the
/// detail view, on a thin crescent.
cv::Mat display_crop(const cv::Mat& small, double cx, double cy, double r, int max_dim,
                     const PreviewMarks& marks = {});

/// `vis` shrunk (bilinear, never enlarged) so that its longer side is at most `max_dim`.
cv::Mat shrink_to_fit(const cv::Mat& vis, int max_dim);

/// `vis` brought bilinearly to a longer side of `max_dim`: shrunk, or enlarged at most `max_zoom` times.
cv::Mat zoom_to_fit(const cv::Mat& vis, int max_dim, double max_zoom = MAX_ZOOM);

/// Whether the light inside the circle (pixels of `shown`) is a band narrower than THIN_BAND_PX: its area
/// spread along the limb, as a crescent between two discs of about the same size has it.
bool thin_lit_band(const cv::Mat& shown, double cx, double cy, double r);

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
                                   const DetectFn& detect, bool rejected = false, bool detail_view = false);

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
                                         SecondsClock clock = steady_seconds, bool detail_view = false);

/// make_live_preview_cb for the run's richer callback: the same throttle, and the moon's circle drawn
/// where the run fitted it.
using FramePreviewCallback = std::function<void(const sun_align::FramePreview& frame)>;
FramePreviewCallback make_frame_preview_cb(bool enabled, int reduce_factor, int max_dim,
                                           PanelPreviewSink sink, SecondsClock clock = steady_seconds,
                                           bool detail_view = false);

}  // namespace lumetra
