// The precise limb: frames on which the coarse detection is known to be off, bad input, the robust fit,
// the series' common radius for short arcs, and the option in a whole run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detection/thin_band.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"
#include "truth_table.hpp"

namespace fs = std::filesystem;
using namespace sun_align;

namespace {

// The detection at reduced size as a run makes it, in full coordinates (pixel-centre offset included).
std::optional<Circle> coarse_full(const cv::Mat& image, int factor) {
    cv::Mat small = image;
    if (factor > 1) cv::resize(image, small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    const auto hull = extract_hull_points_from_image(small);
    if (!hull) return std::nullopt;
    const auto fit = robust_circle_fit(hull->points);
    if (!fit || !(fit->r > 0.0)) return std::nullopt;
    const double off = (factor - 1) / 2.0;
    return Circle{fit->cx * factor + off, fit->cy * factor + off, fit->r * factor};
}

double centre_error(const Circle& c, const synth::FrameRecipe& truth) {
    return std::hypot(c.cx - truth.cx, c.cy - truth.cy);
}

struct HardFrame {
    const char* name;
    synth::FrameRecipe recipe;
    int factor;
    double limit_px;  ///< refined centre within this of the truth
};

synth::FrameRecipe frame(int w, int h, double cx, double cy, double r, double lit, double moon_angle) {
    synth::FrameRecipe f;
    f.width = w;
    f.height = h;
    f.cx = cx;
    f.cy = cy;
    f.r = r;
    f.lit_fraction = lit;
    f.occluder_angle_deg = moon_angle;
    f.noise_sigma = 2.0;
    f.seed = 7;
    return f;
}

std::vector<HardFrame> hard_frames() {
    synth::FrameRecipe blurred_short = frame(480, 400, 251.3, 187.6, 150.0, 0.12, 150.0);
    blurred_short.seeing_sigma = 1.2;
    blurred_short.exposure_gain = 0.8;
    return {
        // A lit band 4 px wide: the opening erases it at every factor, the coarse chain finds nothing. Its
        // own arc of some 80 degrees fixes the centre only to a few pixels (radius and centre trade off
        // along the arc's axis); the series' common radius brings it to tenths (PreciseLimbRun).
        {"thin crescent, factor 4",
         frame(480, 400, 242.7, 205.2, 150.0, synth::lit_fraction_for_band(150.0, 4.0), 30.0), 4, 6.0},
        {"thin crescent, factor 1",
         frame(480, 400, 242.7, 205.2, 150.0, synth::lit_fraction_for_band(150.0, 4.0), 30.0), 1, 6.0},
        // A short arc: the hull's chord and the quantised reduced pixels pull the coarse circle off.
        {"short arc, factor 4", frame(480, 400, 236.4, 190.9, 150.0, 0.1, 200.0), 4, 0.1},
        {"short arc, blurred and dark, factor 2", blurred_short, 2, 0.1},
        // The body cut by the left border: the hull runs along the frame's edge.
        {"disc clipped by the border, factor 4", frame(480, 400, 70.35, 196.8, 150.0, 1.0, 0.0), 4, 0.05},
        // A dark moon takes a bite out of the disc: its edge is an edge with the bright side outwards.
        {"occulting moon edge, factor 4", frame(480, 400, 238.2, 201.45, 150.0, 0.7, 315.0), 4, 0.05},
    };
}

TEST(PreciseLimb, RefinedCentreLiesWithinItsLimitWhereTheCoarseDetectionIsOff) {
    for (const auto& c : hard_frames()) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = synth::render_frame(c.recipe);
        const auto coarse = coarse_full(image, c.factor);
        const auto fit = detect_limb_precise(image, c.factor);
        ASSERT_TRUE(fit.has_value());
        const double refined = centre_error(fit->circle, c.recipe);
        EXPECT_LT(refined, c.limit_px);
        EXPECT_NEAR(fit->circle.r, c.recipe.r, 2.0 * c.limit_px);
        // The fixture shows the fault: no coarse circle, or one clearly worse than the refined one.
        if (coarse) {
            EXPECT_GT(centre_error(*coarse, c.recipe), 2.0 * refined);
        }
    }
}

TEST(PreciseLimb, FramesWithoutABodyStayWithoutDetection) {
    const cv::Mat black(300, 400, CV_8UC3, cv::Scalar::all(0));
    cv::Mat noise(300, 400, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(20), cv::Scalar::all(4));
    cv::Mat stars = black.clone();
    std::mt19937 rng(3);
    for (int i = 0; i < 60; ++i) {
        cv::circle(stars, cv::Point(static_cast<int>(rng() % 400), static_cast<int>(rng() % 300)), 1,
                   cv::Scalar::all(255), cv::FILLED);
    }
    cv::Mat flat(300, 400, CV_8UC3, cv::Scalar::all(200));
    for (const auto& [name, image] : {std::pair{"black", black}, std::pair{"noise", noise},
                                      std::pair{"stars", stars}, std::pair{"flat grey", flat}}) {
        SCOPED_TRACE(name);
        for (const int factor : {1, 4}) EXPECT_FALSE(detect_limb_precise(image, factor).has_value());
    }
}

TEST(PreciseLimb, BadInputGivesNoDetectionAndNoCrash) {
    const cv::Mat disc = synth::make_disc_frame({200, 160}, {100.0, 80.0}, 50.0);
    EXPECT_FALSE(detect_limb_precise(cv::Mat(), 2).has_value());
    EXPECT_FALSE(detect_limb_precise(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(255)), 1).has_value());
    cv::Mat wide;
    disc.convertTo(wide, CV_16UC3, 256.0);
    EXPECT_FALSE(refine_limb(wide, Circle{100, 80, 50}).has_value());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Circle& start : {Circle{nan, 80, 50}, Circle{100, 80, 0}, Circle{100, 80, -3},
                                Circle{100, 80, 1e12}, Circle{-5000, 80, 50}}) {
        EXPECT_FALSE(refine_limb(disc, start).has_value());
    }
    // A start within the search band of a disc finds it; grey input works as well as colour.
    cv::Mat grey;
    cv::cvtColor(disc, grey, cv::COLOR_BGR2GRAY);
    const auto fit = refine_limb(grey, Circle{103.0, 78.0, 52.0});
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->circle.cx, 100.0, 0.05);
    EXPECT_NEAR(fit->circle.cy, 80.0, 0.05);

    TempDir dir;
    std::ofstream(dir / "not_an_image.jpg") << "no image here";
    EXPECT_FALSE(detect_sun_precise(dir / "not_an_image.jpg", 2).has_value());
    EXPECT_THROW(detect_sun_precise(dir / "missing.jpg", 2), Error);
}

TEST(PreciseLimb, DetectSunPreciseGivesReducedCoordinatesAndTheReducedSize) {
    TempDir dir;
    const synth::FrameRecipe f = frame(401, 301, 200.3, 150.6, 90.0, 1.0, 0.0);
    imwrite_unicode(dir / "disc.png", synth::render_frame(f));
    const auto d = detect_sun_precise(dir / "disc.png", 4);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(d->cx * 4, f.cx, 0.05);
    EXPECT_NEAR(d->cy * 4, f.cy, 0.05);
    EXPECT_NEAR(d->r * 4, f.r, 0.3);
    EXPECT_EQ(d->sw, 101);
    EXPECT_EQ(d->sh, 76);
}

std::vector<cv::Point2f> arc_points(const Circle& c, double from_deg, double to_deg, int n, double noise,
                                    unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<cv::Point2f> pts;
    for (int i = 0; i < n; ++i) {
        const double a = (from_deg + (to_deg - from_deg) * i / (n - 1)) * std::numbers::pi / 180.0;
        const double rr = c.r + (noise > 0.0 ? gauss(rng) : 0.0);
        pts.emplace_back(static_cast<float>(c.cx + rr * std::cos(a)),
                         static_cast<float>(c.cy + rr * std::sin(a)));
    }
    return pts;
}

TEST(PreciseLimbFit, ExactArcAmongOutliersIsFittedExactly) {
    const Circle truth{120.25, 95.5, 80.0};
    std::vector<cv::Point2f> pts = arc_points(truth, -60.0, 240.0, 300, 0.0, 1);
    // A frame border cutting the disc (a straight run of edges) and stray edges in the band (spots, a cloud).
    for (int i = 0; i < 60; ++i) pts.emplace_back(41.0f, 60.0f + static_cast<float>(i));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi), radius(72.0, 88.0);
    for (int i = 0; i < 40; ++i) {
        const double a = angle(rng), rr = radius(rng);
        pts.emplace_back(static_cast<float>(truth.cx + rr * std::cos(a)),
                         static_cast<float>(truth.cy + rr * std::sin(a)));
    }
    const auto fit = fit_limb_edges(pts, Circle{118.0, 97.0, 78.0});
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->circle.cx, truth.cx, 1e-3);
    EXPECT_NEAR(fit->circle.cy, truth.cy, 1e-3);
    EXPECT_NEAR(fit->circle.r, truth.r, 1e-3);
    EXPECT_GE(fit->n_inliers, 300);
    EXPECT_LE(fit->n_inliers, 305);  // a stray edge may happen to lie on the limb
    // Fixed radius: the centre alone, from a start several pixels off.
    const auto fixed =
        fit_limb_edges(arc_points(truth, -20.0, 20.0, 41, 0.0, 3), Circle{124, 92, 80}, 80.0, 0.0);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_NEAR(fixed->circle.cx, truth.cx, 1e-3);
    EXPECT_NEAR(fixed->circle.cy, truth.cy, 1e-3);
    EXPECT_DOUBLE_EQ(fixed->circle.r, 80.0);
    EXPECT_FALSE(fit_limb_edges(arc_points(truth, 0, 90, 15, 0.0, 4), truth).has_value());
}

LimbFit limb_from(const Circle& truth, double from_deg, double to_deg, int n, double noise, unsigned seed) {
    LimbFit l;
    const auto pts = arc_points(truth, from_deg, to_deg, n, noise, seed);
    const auto fit = fit_limb_edges(pts, truth);
    l.circle = fit->circle;
    l.sigma_px = fit->sigma_px;
    l.sigma_r = fit->sigma_r;
    l.n_edges = fit->n_inliers;
    l.coverage = (to_deg - from_deg) / 360.0;
    if (l.coverage < 0.9) l.edges = pts;
    return l;
}

TEST(PreciseLimbSeries, ShortArcsGainFromTheCommonRadiusAndFullDiscsKeepTheirOwn) {
    // Eight frames seen all round, then eight short arcs (+-20 degrees), the same body, noisy edges.
    std::vector<std::optional<LimbFit>> fits;
    std::vector<Circle> truths;
    for (int i = 0; i < 16; ++i) {
        const Circle t{400.0 + 0.37 * i, 300.0 - 0.21 * i, 150.0};
        truths.push_back(t);
        const bool full = i < 8;
        fits.push_back(limb_from(t, full ? 0.0 : 160.0 + 7.0 * i, full ? 360.0 : 200.0 + 7.0 * i,
                                 full ? 900 : 100, 0.15, 10u + static_cast<unsigned>(i)));
    }
    fits.push_back(std::nullopt);
    truths.push_back({});
    const auto own = fit_short_arcs_at_common_radius(fits, ShortArcRule::own_radius);
    const auto weighted = fit_short_arcs_at_common_radius(fits);
    ASSERT_EQ(weighted.size(), fits.size());
    EXPECT_FALSE(weighted.back().has_value());
    double own_worst = 0.0, weighted_worst = 0.0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < 8) {  // seen all round: untouched
            EXPECT_EQ(weighted[i]->cx, fits[i]->circle.cx);
            EXPECT_EQ(weighted[i]->cy, fits[i]->circle.cy);
            continue;
        }
        own_worst = std::max(own_worst, std::hypot(own[i]->cx - truths[i].cx, own[i]->cy - truths[i].cy));
        weighted_worst = std::max(weighted_worst,
                                  std::hypot(weighted[i]->cx - truths[i].cx, weighted[i]->cy - truths[i].cy));
        EXPECT_NEAR(weighted[i]->r, 150.0, 0.05);
    }
    EXPECT_LT(weighted_worst, 0.3);
    EXPECT_LT(weighted_worst, own_worst / 3.0);

    // Fewer than three detections: nothing to learn a common radius from.
    const std::vector<std::optional<LimbFit>> two{fits[9], fits[10]};
    const auto alone = fit_short_arcs_at_common_radius(two);
    EXPECT_EQ(alone[0]->cx, fits[9]->circle.cx);
    EXPECT_EQ(alone[1]->cy, fits[10]->circle.cy);
}

// Seeing moves the steepest fall of a limb-darkened limb inwards, the more the wider the blur: frame by
// frame the apparent radius changes, and a short arc held at one common radius turns that into centre
// error along its axis. Each frame's own blur tells how far its limb moved.
TEST(PreciseLimbSeries, EachFramesSeeingMovesItsLimbByItsOwnBlur) {
    const double true_r = 120.0, darkening = 0.095;
    std::vector<std::optional<LimbFit>> fits;
    std::vector<Circle> truths;
    // Long arcs in middling seeing know the radius; short arcs in the best and the worst seeing lean on it.
    for (int i = 0; i < 12; ++i) {
        const bool long_arc = i % 2 == 0;
        const double blur = long_arc ? 0.8 + 0.08 * i : (i % 4 == 1 ? 0.6 : 1.9);
        const Circle t{300.0 + 0.41 * i, 250.0 - 0.23 * i, true_r};
        truths.push_back(t);
        const Circle seen{t.cx, t.cy, true_r - 1.0304 * darkening * std::pow(blur, 1.5)};
        const double from = 29.0 * i;
        LimbFit l = limb_from(seen, from, from + (long_arc ? 300.0 : 60.0), long_arc ? 900 : 200, 0.1,
                              70u + static_cast<unsigned>(i));
        l.edge_sigma = blur;
        l.darkening = darkening;
        l.darkening_rays = 100;
        fits.push_back(l);
    }
    const auto worst_of = [&](const std::vector<std::optional<Circle>>& circles) {
        double worst = 0.0;
        for (std::size_t i = 0; i < circles.size(); ++i)
            worst = std::max(worst, std::hypot(circles[i]->cx - truths[i].cx, circles[i]->cy - truths[i].cy));
        return worst;
    };
    const double moved = worst_of(fit_short_arcs_at_common_radius(fits));
    const double ignored =
        worst_of(fit_short_arcs_at_common_radius(fits, ShortArcRule::weighted, SeeingRule::ignored));
    EXPECT_LT(moved, 0.06) << ignored;
    EXPECT_GT(ignored, 2.0 * moved);

    // A limb without darkening (the moon's, a flat disc) moves nothing, nor does a series whose frames
    // could not read it.
    auto flat = fits;
    for (auto& f : flat) f->darkening_rays = 0;
    const auto flat_moved = fit_short_arcs_at_common_radius(flat);
    const auto flat_ignored =
        fit_short_arcs_at_common_radius(flat, ShortArcRule::weighted, SeeingRule::ignored);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        EXPECT_EQ(flat_moved[i]->cx, flat_ignored[i]->cx);
        EXPECT_EQ(flat_moved[i]->cy, flat_ignored[i]->cy);
    }
}

// The limb measures how the body darkens towards it: near the limb every law of darkening rises as the
// square root of the depth, u / ((1 - u) sqrt(2 r)) for the linear law of the synthetic disc.
TEST(PreciseLimb, ReadsTheLimbDarkeningThatSeeingTurnsIntoAnInwardMove) {
    struct Case {
        double r, u;
    };
    for (const Case c : {Case{120.0, 0.6}, Case{300.0, 0.6}, Case{200.0, 0.3}, Case{150.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "r " << c.r << " u " << c.u);
        const int side = static_cast<int>(2.0 * c.r + 60.0);
        synth::FrameRecipe f = frame(side, side, side / 2.0 + 0.37, side / 2.0 - 0.21, c.r, 1.0, 0.0);
        f.limb_darkening = c.u;
        f.seeing_sigma = 1.2;
        const auto fit = refine_limb(synth::render_frame(f), Circle{f.cx + 1.5, f.cy - 1.0, c.r - 2.0});
        ASSERT_TRUE(fit.has_value());
        const double expected = c.u / ((1.0 - c.u) * std::sqrt(2.0 * c.r));
        EXPECT_GT(fit->darkening_rays, 100);
        EXPECT_NEAR(fit->darkening, expected, 0.25 * expected + 0.01);
        EXPECT_GT(fit->edge_sigma, 1.0);
        EXPECT_LT(fit->edge_sigma, 2.0);
    }
}

LimbFit fit_of(double r, double coverage, double sigma_px, double sigma_r) {
    LimbFit f;
    f.circle = {300.0, 200.0, r};
    f.coverage = coverage;
    f.sigma_px = sigma_px;
    f.sigma_r = sigma_r;
    return f;
}

TEST(PreciseLimbSeries, OnlyASoundFitVouchesForItself) {
    // Six limbs seen on most of their circle: r = 150 within a few hundredths, edges within 0.15 px.
    std::vector<std::optional<LimbFit>> series;
    for (const double r : {150.00, 150.04, 149.97, 150.02, 149.98, 150.03})
        series.push_back(fit_of(r, 0.8, 0.15, 0.005));
    struct Case {
        const char* name;
        std::optional<LimbFit> fit;
        bool vouches;
    };
    const std::vector<Case> cases = {
        {"a limb like the others", fit_of(150.01, 0.7, 0.16, 0.006), true},
        {"seen on just over half its circle", fit_of(150.05, 0.55, 0.2, 0.01), true},
        // A percent of the radius: a halo, the corona or cloud taken for the limb, never seeing alone.
        {"the radius a percent off", fit_of(151.5, 0.8, 0.15, 0.005), false},
        {"edges scattered four times as far", fit_of(150.0, 0.8, 0.6, 0.02), false},
        // A short arc's centre along its axis is only as good as its radius.
        {"a short arc of uncertain radius", fit_of(150.4, 0.2, 0.15, 1.5), false},
        {"a short arc whose radius is certain", fit_of(150.03, 0.3, 0.15, 0.01), true},
        {"a short arc of certain but wrong radius (the moon's)", fit_of(157.5, 0.3, 0.15, 0.01), false},
        {"no fit", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fits = series;
        fits.push_back(c.fit);
        const std::vector<bool> vouched = self_vouching_fits(fits);
        ASSERT_EQ(vouched.size(), fits.size());
        EXPECT_EQ(vouched.back(), c.vouches);
        for (std::size_t i = 0; i < series.size(); ++i) EXPECT_TRUE(vouched[i]);
    }
    // Two long arcs are no series to judge against.
    const std::vector<std::optional<LimbFit>> two{series[0], series[1], fit_of(150.0, 0.3, 0.15, 0.01)};
    for (const bool v : self_vouching_fits(two)) EXPECT_FALSE(v);
}

TEST(PreciseLimbRun, ThinCrescentsAreFoundAndTheRunRecordsTheRefinedCircle) {
    TempDir dir;
    const int n = 4;
    std::vector<synth::FrameRecipe> truths;
    for (int i = 0; i < n; ++i) {
        synth::FrameRecipe f = frame(360, 280, 180.2 + 0.4 * i, 140.7 + 0.3 * i, 100.0,
                                     synth::lit_fraction_for_band(100.0, 4.0 + 0.5 * i), 200.0);
        f.seed = 20u + static_cast<unsigned>(i);
        imwrite_unicode(dir / ("f" + std::to_string(i) + ".png"), synth::render_frame(f));
        truths.push_back(f);
    }
    PipelineOptions o;
    o.input_dir = dir.path();
    o.output_dir = dir / "out";
    o.reduce_factor = 4;
    o.workers = 2;
    // The reduced chain finds none of them; the default run's full-resolution second look finds all.
    EXPECT_EQ(run_pipeline(o).n_ok, n);
    fs::remove_all(o.output_dir);

    o.precise_limb = true;
    std::vector<std::array<double, 3>> previews;
    o.preview_cb = [&](const fs::path&, double cx, double cy, double r) { previews.push_back({cx, cy, r}); };
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_bad, 0);
    EXPECT_EQ(s.n_ok, n);
    ASSERT_EQ(previews.size(), static_cast<std::size_t>(n));
    std::ifstream log(s.csv_log);
    std::string line;
    std::getline(log, line);
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(std::getline(log, line));
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
        ASSERT_GE(cells.size(), 6u);
        const double cx = std::stod(cells[3]), cy = std::stod(cells[4]);
        EXPECT_NEAR(cx, truths[static_cast<std::size_t>(i)].cx, 0.5);
        EXPECT_NEAR(cy, truths[static_cast<std::size_t>(i)].cy, 0.5);
    }
    // The preview shows each frame's own refined circle in reduced coordinates, before the series' common
    // radius settles the short arcs.
    for (const auto& p : previews) {
        bool near_a_truth = false;
        for (const auto& t : truths)
            near_a_truth = near_a_truth || std::hypot(p[0] * 4 - t.cx, p[1] * 4 - t.cy) < 4.0;
        EXPECT_TRUE(near_a_truth);
        EXPECT_NEAR(p[2] * 4, 100.0, 4.0);
    }
}

// Thin crescents that only the default run's second look finds: each short arc alone trades its centre
// against its radius along the arc's axis (pixels); among themselves the frames know their radius, and the
// default run lands them as the precise limb does.
TEST(PreciseLimbRun, DefaultSecondLookPlacesThinCrescentsAtTheirCommonRadius) {
    TempDir dir;
    const int n = 6;
    std::vector<synth::FrameRecipe> truths;
    for (int i = 0; i < n; ++i) {
        synth::FrameRecipe f = frame(360, 280, 180.2 + 0.4 * i, 140.7 + 0.3 * i, 100.0,
                                     synth::lit_fraction_for_band(100.0, 3.5 + 0.5 * i), 200.0 + 9.0 * i);
        f.seed = 40u + static_cast<unsigned>(i);
        f.seeing_sigma = 0.4 + 0.2 * i;
        imwrite_unicode(dir / ("f" + std::to_string(i) + ".png"), synth::render_frame(f));
        truths.push_back(f);
    }
    PipelineOptions o;
    o.input_dir = dir.path();
    o.output_dir = dir / "out";
    o.reduce_factor = 4;
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, n);
    const auto rows = read_alignment_log(s.csv_log);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    fs::remove_all(o.output_dir);
    o.precise_limb = true;
    const auto precise_rows = read_alignment_log(run_pipeline(o).csv_log);
    ASSERT_EQ(precise_rows.size(), rows.size());
    // The same frames, the same common radius: the default run's second look lands where the precise run
    // does, to the log's rounding.
    constexpr double kSameAsPrecisePx = 0.01;
    // Seeing up to 1.4 px moves the limb of a limb-darkened disc inwards by some tenths of a pixel, and a
    // short arc at the common radius turns that into centre error along its axis, as in the precise run;
    // each arc's own free radius puts these centres pixels off.
    constexpr double kCentreTolPx = 0.75;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[static_cast<std::size_t>(i)];
        const auto& precise = precise_rows[static_cast<std::size_t>(i)];
        ASSERT_TRUE(row.raw_cx && row.raw_cy && precise.raw_cx && precise.raw_cy);
        EXPECT_NEAR(*row.raw_cx, *precise.raw_cx, kSameAsPrecisePx);
        EXPECT_NEAR(*row.raw_cy, *precise.raw_cy, kSameAsPrecisePx);
        EXPECT_NEAR(*row.raw_cx, truths[static_cast<std::size_t>(i)].cx, kCentreTolPx);
        EXPECT_NEAR(*row.raw_cy, truths[static_cast<std::size_t>(i)].cy, kCentreTolPx);
    }
}

// The reduced frame's outline tells a thin crescent from an ordinary one by the share of the disc it
// lights; the outline's own circle is not asked, as on a thin band it may miss the radius by a fifth.
TEST(ThinBand, TheOutlineOfAFewPercentIsThinAndOrdinaryCrescentsAreNot) {
    struct Case {
        double r, lit;
        bool thin;
    };
    const Case cases[] = {
        {260.0, 1.0, false},
        {260.0, 0.5, false},
        {260.0, 0.2, false},
        {260.0, 0.12, false},
        {260.0, 0.055, true},
        {260.0, 0.03, true},
        {260.0, 0.02, true},
        {60.0, 1.0, false},
        {60.0, 0.5, false},
        {60.0, 0.2, false},
        {25.0, 0.55, false},
        {600.0, 0.04, true},
        // On a smaller body the clean-up cuts the cusps of a thin band, and the extent falls short of the
        // diameter: the band's width tells it.
        {160.0, 0.055, true},
        {120.0, 0.07, true},
        {200.0, 0.07, true},
        {120.0, 0.09, false},
        {160.0, 0.09, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.r << " lit " << c.lit);
        const int side = static_cast<int>(2.0 * c.r + 80.0);
        synth::FrameRecipe f = frame(side, side, side / 2.0 + 0.3, side / 2.0 - 0.2, c.r, c.lit, 30.0);
        f.seeing_sigma = 1.0;
        const auto disc = detect_disc(synth::render_frame(f));
        ASSERT_TRUE(disc.has_value());
        EXPECT_EQ(detail::is_thin_crescent(disc->hull, disc->circle), c.thin)
            << "share " << detail::lit_share(disc->hull) << " width " << disc->hull.band_width;
    }
    EXPECT_FALSE(detail::is_thin_crescent(HullResult{}, Circle{0.0, 0.0, 100.0}));
}

// Thin crescents whose band the reduced chain still finds: the circle through the outline strays by
// pixels along the band's axis (the threshold cuts a band of a few pixels where its brightness and the
// seeing put it), so the default run measures their limb at full resolution and lands them as the
// precise limb does. A real sky: seeing and exposure change from frame to frame, JPEG.
TEST(PreciseLimbRun, DefaultRunPlacesThinCrescentsTheReducedChainFindsByTheirLimb) {
    TempDir dir;
    const int n = 8;
    std::vector<synth::FrameRecipe> truths;
    double worst_outline_px = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = 260.0;
        synth::FrameRecipe f =
            frame(640, 600, 320.3 + 0.45 * i, 300.6 - 0.35 * i, r, 0.05 - 0.004 * i, 35.0 + 23.0 * i);
        f.seed = 60u + static_cast<unsigned>(i);
        f.noise_sigma = 3.0;
        f.seeing_sigma = 0.3 + 0.17 * i;
        f.exposure_gain = i % 2 == 0 ? 0.82 : 1.15;
        const cv::Mat image = synth::render_frame(f);
        imwrite_unicode(dir / ("f" + std::to_string(i) + ".jpg"), image, 85 + i);
        truths.push_back(f);
        // The fixture is one the outline alone gets wrong.
        const auto decoded = imread_unicode(dir / ("f" + std::to_string(i) + ".jpg"), cv::IMREAD_COLOR);
        ASSERT_TRUE(decoded.has_value());
        const auto outline = coarse_full(*decoded, 1);
        ASSERT_TRUE(outline.has_value());
        const auto disc = detect_disc(*decoded);
        ASSERT_TRUE(disc.has_value());
        EXPECT_TRUE(detail::is_thin_crescent(disc->hull, disc->circle));
        worst_outline_px = std::max(worst_outline_px, centre_error(*outline, f));
    }
    EXPECT_GT(worst_outline_px, 0.5);

    PipelineOptions o;
    o.input_dir = dir.path();
    o.output_dir = dir / "out";
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, n);
    const auto rows = read_alignment_log(s.csv_log);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    fs::remove_all(o.output_dir);
    o.precise_limb = true;
    const auto precise_rows = read_alignment_log(run_pipeline(o).csv_log);
    ASSERT_EQ(precise_rows.size(), rows.size());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[static_cast<std::size_t>(i)];
        const auto& precise = precise_rows[static_cast<std::size_t>(i)];
        ASSERT_TRUE(row.raw_cx && row.raw_cy && precise.raw_cx && precise.raw_cy);
        EXPECT_TRUE(row.accepted);
        EXPECT_LT(std::hypot(*row.raw_cx - truths[static_cast<std::size_t>(i)].cx,
                             *row.raw_cy - truths[static_cast<std::size_t>(i)].cy),
                  0.5);
        EXPECT_NEAR(*row.raw_cx, *precise.raw_cx, 0.01);
        EXPECT_NEAR(*row.raw_cy, *precise.raw_cy, 0.01);
    }
}

// Bands a little wider than the reduced chain's clean-up: it keeps only the widest piece of some, and the
// circle through that piece misses the body by tens of pixels. The thinner frames, which only the second
// look finds, tell the body's radius, and the pieces are measured at full resolution too.
TEST(PreciseLimbRun, DefaultRunMeasuresTheBandsTheCleanUpCutAtFullResolution) {
    TempDir dir;
    const int n = 8;
    const double r = 120.0;
    std::vector<synth::FrameRecipe> truths;
    int pieces = 0;
    for (int i = 0; i < n; ++i) {
        synth::FrameRecipe f = frame(400, 380, 200.4 + 0.5 * i, 190.2 + 0.3 * i, r,
                                     synth::lit_fraction_for_band(r, 12.0 - i), 100.0 + 31.0 * i);
        f.seed = 80u + static_cast<unsigned>(i);
        f.noise_sigma = 3.0;
        f.seeing_sigma = 0.4 + 0.15 * i;
        f.exposure_gain = i % 2 == 0 ? 1.12 : 0.86;
        imwrite_unicode(dir / ("f" + std::to_string(i) + ".jpg"), synth::render_frame(f), 95 - i);
        truths.push_back(f);
        const auto decoded = imread_unicode(dir / ("f" + std::to_string(i) + ".jpg"), cv::IMREAD_COLOR);
        ASSERT_TRUE(decoded.has_value());
        const auto disc = detect_disc(*decoded);
        if (disc && !detail::is_thin_crescent(disc->hull, disc->circle) &&
            centre_error(disc->circle, f) > 5.0)
            ++pieces;
    }
    // The fixture holds pieces that the share of the disc alone does not tell from a body.
    EXPECT_GE(pieces, 1);

    PipelineOptions o;
    o.input_dir = dir.path();
    o.output_dir = dir / "out";
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, n);
    const auto rows = read_alignment_log(s.csv_log);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[static_cast<std::size_t>(i)];
        ASSERT_TRUE(row.raw_cx && row.raw_cy);
        EXPECT_TRUE(row.accepted);
        EXPECT_FALSE(row.skipped);
        EXPECT_LT(std::hypot(*row.raw_cx - truths[static_cast<std::size_t>(i)].cx,
                             *row.raw_cy - truths[static_cast<std::size_t>(i)].cy),
                  0.5);
    }
}

}  // namespace
