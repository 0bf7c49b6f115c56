// The precise limb: sub-pixel edge points of the limb at full resolution around a coarse circle, a robust
// geometric circle fit to them, and a series' common radius for frames that show only a short arc.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// The limb fitted at full resolution, in full coordinates (the top-left pixel's centre is 0,0).
struct LimbFit {
    Circle circle;
    double sigma_px = 0.0;  ///< robust scale of the edge points' distances from the circle
    double sigma_r = 0.0;   ///< standard error of the fitted radius
    int n_edges = 0;        ///< edge points that carry the fit
    double coverage = 0.0;  ///< share of the circle's circumference on which the limb was found
    /// The blur of the limb's fall (seeing, focus, the edge measure's own), as a Gaussian's sigma in px;
    /// 0 where the lit band is too thin to show it apart from its own width.
    double edge_sigma = 0.0;
    /// Limb darkening, as the body's brightness rises below its limb: the slope at depth t is
    /// darkening * step / sqrt(t), step the brightness just inside the limb above the sky. Blur moves the
    /// limb's steepest fall inwards by about 1.03 * darkening * edge_sigma^1.5. The median of
    /// darkening_rays rays (0 when none could tell it: a band too thin, or no such fit).
    double darkening = 0.0;
    int darkening_rays = 0;
    /// The edge points, kept only for a frame whose limb is not seen all round (coverage below 0.9),
    /// where a series' common radius can still improve the centre; thinned to at most 2048.
    std::vector<cv::Point2f> edges;
};

/// Measures the limb of a body brighter than its surroundings near the full-resolution circle `start`:
/// on rays from its centre, the steepest fall of brightness going outwards, to a fraction of a pixel.
/// Edges whose bright side faces away from the centre (a terminator, the edge of an occulting moon),
/// edges of a lit band too thin to show a clean limb (cusps), edges too weak to stand out of the noise,
/// and rays leaving the frame are dropped; the rest is fitted robustly. `image` is the full frame,
/// 8-bit, one or three channels. `search_px`: how far the limb may lie from the start circle; 0 means
/// a tenth of its radius (at least 8 px). Empty when too few limb edges remain.
std::optional<LimbFit> refine_limb(const cv::Mat& image, const Circle& start, double search_px = 0.0);

/// The whole precise detection of one full-resolution frame: the coarse detection on the frame reduced by
/// `reduce_factor`, then refine_limb. When the coarse detection finds nothing usable, or its circle leads
/// to no limb, it is repeated at full resolution with a light clean-up that keeps lit bands of a few
/// pixels (thin crescents). Empty when neither finds a limb.
std::optional<LimbFit> detect_limb_precise(const cv::Mat& image, int reduce_factor);

/// The full-resolution second look of detect_limb_precise alone (light clean-up, hull, limb fit), for a
/// frame in which the detection on the reduced frame found nothing: the 9 x 9 opening there erases a lit
/// band of a few pixels. Empty when it finds no limb either.
std::optional<LimbFit> detect_limb_second_look(const cv::Mat& image);

/// Decodes `path` at full size and runs detect_limb_precise. Empty when the file does not decode.
/// Throws as imread_unicode.
std::optional<LimbFit> detect_limb_precise(const std::filesystem::path& path, int reduce_factor);

/// detect_limb_precise on a file, as detect_sun returns its result: in reduced coordinates (the full
/// circle divided by `reduce_factor`), with the reduced frame's size. Throws as imread_unicode.
std::optional<DiscDetection> detect_sun_precise(const std::filesystem::path& path, int reduce_factor = 2);

/// The centre of a short arc at the series' common radius. Frames whose own radius is less certain than
/// the series knows its radius gain from it; a frame seen all round is left as it is. `fits` holds the
/// series' detections in frame order; returns one circle per entry (empty where the entry is empty).
/// The common radius is the median of the better-determined half of the frames, and it enters each
/// frame's fit with the weight of its spread from frame to frame beyond the frames' own errors.
/// `rule` exists to measure the choice: each frame's own radius, the weighted prior (the run's choice), or
/// the common radius for every frame not seen all round.
/// `seeing`: with moves_limb, each frame is fitted at the common radius less the inward move its own blur
/// gives a limb-darkened limb (see LimbFit::darkening), the common radius being that without blur; with
/// ignored, at the common radius as measured.
enum class ShortArcRule { own_radius, weighted, common_radius };
enum class SeeingRule { moves_limb, ignored };
std::vector<std::optional<Circle>> fit_short_arcs_at_common_radius(
    const std::vector<std::optional<LimbFit>>& fits, ShortArcRule rule = ShortArcRule::weighted,
    SeeingRule seeing = SeeingRule::moves_limb);

/// Which of a series' limb fits vouch for their own centre, so that no move limit need guard them: the
/// limb found on more than half its circle (or a shorter arc whose own radius is known as well as the
/// series knows it), its radius that of the series' limbs found on more than half their circle within
/// their spread, and its edges about as close to the circle as theirs. `fits` in frame order; one flag
/// per entry, all false with fewer than three such limbs (no series to compare with).
std::vector<bool> self_vouching_fits(const std::vector<std::optional<LimbFit>>& fits);

/// Robust geometric circle fit of edge points (Tukey weights, Gauss-Newton from `start`). With
/// `radius_prior` the radius is pulled towards prior_r with the given standard deviation (prior_sd 0:
/// fixed at prior_r). Empty when fewer than 16 points carry the fit.
struct EdgeFit {
    Circle circle;
    double sigma_px = 0.0;
    double sigma_r = 0.0;
    int n_inliers = 0;
    std::vector<bool> inlier;
};
std::optional<EdgeFit> fit_limb_edges(const std::vector<cv::Point2f>& edges, const Circle& start,
                                      std::optional<double> prior_r = std::nullopt, double prior_sd = 0.0);

}  // namespace sun_align
