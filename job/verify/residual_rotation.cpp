// In polar coordinates a turn about the centre is a shift along the angle, which the phase correlation
// finds to a fraction of a sample; the angle axis is periodic, so it needs no window along it.
#include "residual_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sun_align/image_io.hpp"

namespace sun_align::verify {
namespace {

constexpr double INNER = 0.15;  ///< near the centre the angle is smeared over too few pixels
constexpr double OUTER = 0.85;  ///< the limb's ring is the same at every angle and carries no turn
/// Below this correlation of the aligned feature maps a disc shows nothing but noise.
constexpr double MIN_CORRELATION = 0.5;

/// About two samples per pixel along the outer circle of a small disc, at most 4096 for a large one
/// (still hundreds of samples per degree of turn), at a size the Fourier transform takes unpadded:
/// padding would break the angle's periodicity.
int angle_samples(double r) {
    return cv::getOptimalDFTSize(std::clamp(static_cast<int>(4.0 * CV_PI * r * OUTER), 512, 4096));
}

/// Rings enough to hold the features; a large disc's are taken further apart, which keeps the check quick.
constexpr int MAX_RINGS = 160;

cv::Mat polar_features(const cv::Mat& image, cv::Point2d centre, double r, int angles) {
    cv::Mat grey;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = image;
    }
    cv::Mat level;
    grey.convertTo(level, CV_64F);
    const int radial = std::clamp(static_cast<int>(std::lround(r * OUTER)), 16, MAX_RINGS);
    cv::Mat polar;
    cv::warpPolar(level, polar, cv::Size(radial, angles), centre, r * OUTER,
                  static_cast<int>(cv::INTER_CUBIC) | static_cast<int>(cv::WARP_POLAR_LINEAR));
    const int first = static_cast<int>(radial * (INNER / OUTER));
    cv::Mat band = polar.colRange(first, radial).clone();
    // What is the same at every angle (limb darkening, the disc's level) says nothing about a turn.
    cv::Mat mean_over_angle;
    cv::reduce(band, mean_over_angle, 0, cv::REDUCE_AVG);
    for (int row = 0; row < band.rows; ++row) band.row(row) -= mean_over_angle;
    return band;
}

/// `band` read `rows` further along the angle, wrapping around the circle.
cv::Mat shifted(const cv::Mat& band, double rows, int interpolation) {
    cv::Mat out;
    const cv::Matx23d shift(1.0, 0.0, 0.0, 0.0, 1.0, rows);
    cv::warpAffine(band, out, shift, band.size(), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_WRAP);
    return out;
}

}  // namespace

std::optional<double> disc_turn_deg(const cv::Mat& reference, cv::Point2d reference_centre,
                                    const cv::Mat& frame, cv::Point2d centre, double r) {
    const int angles = angle_samples(r);
    const cv::Mat a = polar_features(reference, reference_centre, r, angles);
    const cv::Mat b = polar_features(frame, centre, r, angles);
    // The phase correlation finds the shift to the nearest sample; its own sub-sample estimate is biased
    // for features wider than a sample, so a least-squares fit along the angle takes it from there.
    double rows = std::round(cv::phaseCorrelate(a, b).y);
    cv::Mat aligned;
    for (int iteration = 0; iteration < 10; ++iteration) {
        aligned = shifted(b, rows, cv::INTER_CUBIC);
        const cv::Mat gradient =
            (shifted(aligned, 1.0, cv::INTER_NEAREST) - shifted(aligned, -1.0, cv::INTER_NEAREST)) * 0.5;
        const double curvature = gradient.dot(gradient);
        if (!(curvature > 0.0)) return std::nullopt;
        const double step = -gradient.dot(aligned - a) / curvature;
        rows += step;
        if (std::abs(step) < 1e-4) break;
    }
    aligned = shifted(b, rows, cv::INTER_CUBIC);
    const double energy = std::sqrt(a.dot(a) * aligned.dot(aligned));
    if (!(energy > 0.0) || a.dot(aligned) / energy < MIN_CORRELATION) return std::nullopt;
    // The polar angle grows clockwise on screen (y down): a counter-clockwise turn moves features back.
    return std::remainder(-rows * 360.0 / angles, 360.0);
}

ResidualRotation residual_rotation(const std::vector<std::filesystem::path>& frames,
                                   const std::vector<std::optional<cv::Point3d>>& discs) {
    ResidualRotation result;
    std::optional<cv::Mat> reference;
    cv::Point3d reference_disc;
    std::vector<double> turns;
    const std::size_t n = std::min(frames.size(), discs.size());
    result.per_frame.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!discs[i]) continue;
        const std::optional<cv::Mat> image = imread_unicode(frames[i], cv::IMREAD_GRAYSCALE);
        if (!image || image->empty()) continue;
        if (!reference) {
            reference = *image;
            reference_disc = *discs[i];
            result.per_frame[i] = 0.0;
            continue;
        }
        const double r = std::min(reference_disc.z, discs[i]->z);
        const auto turn = disc_turn_deg(*reference, cv::Point2d(reference_disc.x, reference_disc.y), *image,
                                        cv::Point2d(discs[i]->x, discs[i]->y), r);
        result.per_frame[i] = turn;
        if (turn) {
            turns.push_back(std::abs(*turn));
        } else {
            ++result.n_featureless;
        }
    }
    result.n_measured = turns.size();
    result.from_first = distance_stats(std::move(turns));
    return result;
}

}  // namespace sun_align::verify
