// One eclipse frame: the scene in linear light, seeing, the glare of the photosphere, exposure, noise.
#include "eclipse_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace sun_align::synth {
namespace {

constexpr double PI = std::numbers::pi;

// Levels in full-scale units of an exposure of factor 1. The bare photosphere outshines the inner corona
// by some 10^5 to 10^6: any of it left in a frame without filter drowns its surroundings in glare.
constexpr double PHOTOSPHERE_UNFILTERED = 2.0e5;
constexpr double PHOTOSPHERE_FILTERED = 0.92;
constexpr double EARTHSHINE = 0.0015;
constexpr double SKY_UNFILTERED = 0.0015;
// The glare of a camera lens and the air: shares of the light spread into ever wider, ever fainter halos,
// with their widths as shares of the sun's radius.
constexpr double HALO_SHARE[3] = {6.0e-3, 3.0e-3, 1.5e-3};
constexpr double HALO_WIDTH[3] = {0.03, 0.1, 0.35};

// Colours in BGR.
constexpr float FILTERED[3] = {0.38f, 0.80f, 1.0f};
constexpr float WHITE[3] = {1.0f, 1.0f, 1.0f};
constexpr float CORONA[3] = {0.92f, 0.97f, 1.0f};
constexpr float PINK[3] = {0.55f, 0.30f, 1.0f};
constexpr float EARTH[3] = {0.85f, 0.85f, 0.80f};
constexpr float SKY_BLUE[3] = {1.0f, 0.65f, 0.40f};
constexpr float SKY_FILTERED[3] = {18.0f / 255.0f, 11.0f / 255.0f, 8.0f / 255.0f};

// mt19937 is fixed bit for bit by the C++ standard, its distributions are not.
double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }
double uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * unit(rng); }

double coverage(double s) { return std::clamp(s + 0.5, 0.0, 1.0); }

// Smallest signed difference of two angles, in (-pi, pi].
double angle_diff(double a, double b) {
    double d = std::fmod(a - b, 2.0 * PI);
    if (d > PI) d -= 2.0 * PI;
    if (d <= -PI) d += 2.0 * PI;
    return d;
}

struct Harmonic {
    double k, amplitude, phase;
};

// The moon's limb: mountains and valleys as a sum of harmonics with a falling spectrum, scaled so that the
// deepest valley or highest peak reaches the relief. Its mean radius is the truth's.
struct LimbProfile {
    std::vector<Harmonic> harmonics;
    double turn = 0.0;
    double scale = 0.0;

    LimbProfile(const EclipseFrameRecipe& recipe) : turn(recipe.moon_limb_angle_deg * PI / 180.0) {
        if (recipe.moon_limb_relief <= 0.0) return;
        std::mt19937 rng(recipe.features_seed * 2246822519u + 0x11b7u);
        for (int k = 6; k <= 180; k += 1 + static_cast<int>(unit(rng) * 5.0)) {
            harmonics.push_back({static_cast<double>(k), uniform(rng, 0.3, 1.0) / std::pow(k, 0.9),
                                 uniform(rng, 0.0, 2.0 * PI)});
        }
        double extreme = 0.0;
        for (int i = 0; i < 4096; ++i) extreme = std::max(extreme, std::abs(raw(2.0 * PI * i / 4096.0)));
        scale = extreme > 0.0 ? recipe.moon_limb_relief / extreme : 0.0;
    }
    double raw(double a) const {
        double s = 0.0;
        for (const Harmonic& h : harmonics) s += h.amplitude * std::cos(h.k * a + h.phase);
        return s;
    }
    double offset(double image_angle) const { return scale == 0.0 ? 0.0 : scale * raw(image_angle - turn); }
};

struct Streamer {
    double angle, width, level;
};
struct Prominence {
    double angle, half_width, height, level;
};
struct Mare {
    double x, y, size, depth;  // in moon radii about the moon's centre
};

struct Features {
    std::vector<Streamer> streamers;
    std::vector<Prominence> prominences;
    std::vector<Mare> maria;
};

Features make_features(const EclipseFrameRecipe& recipe) {
    std::mt19937 rng(recipe.features_seed * 2654435761u + 0xc0ffu);
    Features f;
    const double eq = recipe.corona.equator_deg * PI / 180.0;
    for (int i = 0; i < recipe.corona.streamers; ++i) {
        const double side = (i % 2 == 0) ? 0.0 : PI;
        f.streamers.push_back({eq + side + uniform(rng, -0.5, 0.5), uniform(rng, 0.07, 0.18),
                               recipe.corona.limb_level * uniform(rng, 0.5, 1.4)});
    }
    for (int i = 0; i < recipe.corona.prominences; ++i) {
        f.prominences.push_back({uniform(rng, 0.0, 2.0 * PI), uniform(rng, 0.006, 0.03),
                                 uniform(rng, 0.015, 0.06), uniform(rng, 0.8, 2.5)});
    }
    for (int i = 0; i < 5; ++i) {
        const double a = uniform(rng, 0.0, 2.0 * PI);
        const double d = uniform(rng, 0.0, 0.7);
        f.maria.push_back(
            {d * std::cos(a), d * std::sin(a), uniform(rng, 0.12, 0.3), uniform(rng, 0.2, 0.45)});
    }
    return f;
}

// The scene in linear light before the air: what each pixel receives, and the share of it that is bare
// photosphere (the source of glare).
struct Scene {
    const EclipseFrameRecipe& r;
    LimbProfile limb;
    Features features;
    double eq;

    explicit Scene(const EclipseFrameRecipe& recipe)
        : r(recipe),
          limb(recipe),
          features(make_features(recipe)),
          eq(recipe.corona.equator_deg * PI / 180.0) {}

    // Radius of the rough limb in the direction of (x, y), or of the mean circle where the relief cannot
    // reach.
    double limb_at(double dx, double dy, double d) const {
        if (r.moon_limb_relief <= 0.0 || std::abs(d - r.moon_r) > r.moon_limb_relief + 1.0) return r.moon_r;
        return r.moon_r + limb.offset(std::atan2(dy, dx));
    }

    double moon_cover(double x, double y) const {
        const double dx = x - r.moon_cx;
        const double dy = y - r.moon_cy;
        const double d = std::hypot(dx, dy);
        return coverage(limb_at(dx, dy, d) - d);
    }

    // Share of the pixel where bare photosphere shows. Where both limbs cross one pixel the product of
    // their coverages would let light through a gap that is not there (or hide one that is), so such a
    // pixel is sampled on a fine grid.
    double bare_share(double x, double y, double moon) const {
        const double cov = coverage(r.sun_r - std::hypot(x - r.sun_cx, y - r.sun_cy));
        if (cov <= 0.0 || moon >= 1.0) return 0.0;
        if (cov >= 1.0 || moon <= 0.0) return cov * (1.0 - moon);
        constexpr int kSub = 8;
        const double dx = x - r.moon_cx;
        const double dy = y - r.moon_cy;
        const double limb_r = limb_at(dx, dy, std::hypot(dx, dy));
        int bare = 0;
        for (int j = 0; j < kSub; ++j) {
            const double sy = y - 0.5 + (j + 0.5) / kSub;
            for (int i = 0; i < kSub; ++i) {
                const double sx = x - 0.5 + (i + 0.5) / kSub;
                if (std::hypot(sx - r.sun_cx, sy - r.sun_cy) < r.sun_r &&
                    std::hypot(sx - r.moon_cx, sy - r.moon_cy) >= limb_r) {
                    ++bare;
                }
            }
        }
        return static_cast<double>(bare) / (kSub * kSub);
    }

    double photosphere(double x, double y, double moon) const {
        const double share = bare_share(x, y, moon);
        if (share <= 0.0) return 0.0;
        const double d = std::hypot(x - r.sun_cx, y - r.sun_cy);
        const double rho = std::min(1.0, d / r.sun_r);
        return share * (1.0 - r.limb_darkening * (1.0 - std::sqrt(1.0 - rho * rho)));
    }

    // Corona, chromosphere and prominences at a pixel outside the photosphere, in BGR.
    void outer_light(double x, double y, float out[3]) const {
        const double dx = x - r.sun_cx;
        const double dy = y - r.sun_cy;
        const double d = std::hypot(dx, dy);
        const double outside = 1.0 - coverage(r.sun_r - d);
        if (outside <= 0.0) return;
        const double rho = std::max(1.0, d / r.sun_r);
        const double a = std::atan2(dy, dx);
        const double c_eq = std::cos(a - eq);
        const double log_rho = std::log(rho);
        double corona =
            r.corona.limb_level * std::exp(-r.corona.falloff * log_rho) * (0.35 + 0.65 * c_eq * c_eq);
        // Streamers reach farther out than the corona around them, and narrow with height.
        const double streamer_fall = std::exp(-(r.corona.falloff - 0.8) * log_rho);
        for (const Streamer& s : features.streamers) {
            const double w = s.width * (0.6 + 0.4 / rho);
            const double t = angle_diff(a, s.angle) / w;
            if (std::abs(t) < 5.0) corona += s.level * streamer_fall * std::exp(-0.5 * t * t);
        }
        double pink = 0.0;
        const double above = std::max(0.0, d - r.sun_r);
        const double h = std::max(0.5, r.corona.height_share * r.sun_r);
        if (above < 12.0 * h) pink += r.corona.chromosphere * std::exp(-above / h);
        for (const Prominence& p : features.prominences) {
            const double height = p.height * r.sun_r;
            if (above > 3.0 * height) continue;
            // A tongue: wide at its foot, narrowing and fading upwards.
            const double half = p.half_width * (1.0 - 0.5 * std::min(1.0, above / (2.0 * height)));
            const double t = angle_diff(a, p.angle) / half;
            if (std::abs(t) < 4.0) pink += p.level * std::exp(-0.5 * t * t) * std::exp(-above / height);
        }
        for (int k = 0; k < 3; ++k) {
            out[k] += static_cast<float>(outside * (corona * CORONA[k] + pink * PINK[k]));
        }
    }

    double earthshine(double x, double y) const {
        const double u = (x - r.moon_cx) / r.moon_r;
        const double v = (y - r.moon_cy) / r.moon_r;
        double level = 1.0;
        for (const Mare& m : features.maria) {
            const double du = (u - m.x) / m.size;
            const double dv = (v - m.y) / m.size;
            level -= m.depth * std::exp(-0.5 * (du * du + dv * dv));
        }
        return EARTHSHINE * std::max(0.3, level);
    }

    // Fills the linear image (CV_32FC3) and the bare photosphere (CV_32F, in full-scale units).
    void render(cv::Mat& light, cv::Mat& photo) const {
        light.create(r.height, r.width, CV_32FC3);
        photo.create(r.height, r.width, CV_32F);
        cv::parallel_for_(cv::Range(0, r.height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                auto* lrow = light.ptr<cv::Vec3f>(y);
                auto* prow = photo.ptr<float>(y);
                for (int x = 0; x < r.width; ++x) {
                    const double moon = moon_cover(x, y);
                    const double ph = photosphere(x, y, moon);
                    float c[3] = {0.0f, 0.0f, 0.0f};
                    if (r.filtered) {
                        for (int k = 0; k < 3; ++k)
                            c[k] = static_cast<float>(ph * PHOTOSPHERE_FILTERED) * FILTERED[k];
                        prow[x] = 0.0f;
                    } else {
                        const float bare = static_cast<float>(ph * PHOTOSPHERE_UNFILTERED);
                        if (moon < 1.0) outer_light(x, y, c);
                        const float behind = static_cast<float>(1.0 - moon);
                        const float front = static_cast<float>(moon * earthshine(x, y));
                        for (int k = 0; k < 3; ++k) c[k] = c[k] * behind + front * EARTH[k] + bare * WHITE[k];
                        prow[x] = bare;
                    }
                    lrow[x] = cv::Vec3f(c[0], c[1], c[2]);
                }
            }
        });
    }
};

// Wide halos of the bare photosphere, computed on a coarser grid: only their far, smooth wings matter.
cv::Mat glare(const cv::Mat& photo, double sun_r) {
    const double narrowest = HALO_WIDTH[0] * sun_r;
    const int step = std::max(1, static_cast<int>(std::floor(narrowest)));
    cv::Mat small;
    if (step > 1) {
        cv::resize(photo, small, cv::Size((photo.cols + step - 1) / step, (photo.rows + step - 1) / step), 0,
                   0, cv::INTER_AREA);
    } else {
        small = photo;
    }
    cv::Mat sum = cv::Mat::zeros(small.size(), CV_32F);
    for (int i = 0; i < 3; ++i) {
        cv::Mat blurred;
        const double sigma = HALO_WIDTH[i] * sun_r / step;
        cv::GaussianBlur(small, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
        cv::scaleAdd(blurred, HALO_SHARE[i], sum, sum);
    }
    cv::Mat full;
    cv::resize(sum, full, photo.size(), 0, 0, cv::INTER_LINEAR);
    return full;
}

}  // namespace

std::vector<double> moon_limb_radii(const EclipseFrameRecipe& recipe, const std::vector<double>& angles_rad) {
    const LimbProfile limb(recipe);
    std::vector<double> radii;
    radii.reserve(angles_rad.size());
    for (double a : angles_rad) radii.push_back(recipe.moon_r + limb.offset(a));
    return radii;
}

double visible_photosphere_area(const EclipseFrameRecipe& recipe) {
    const Scene scene(recipe);
    const int x0 = std::max(0, static_cast<int>(std::floor(recipe.sun_cx - recipe.sun_r - 1.0)));
    const int x1 =
        std::min(recipe.width - 1, static_cast<int>(std::ceil(recipe.sun_cx + recipe.sun_r + 1.0)));
    const int y0 = std::max(0, static_cast<int>(std::floor(recipe.sun_cy - recipe.sun_r - 1.0)));
    const int y1 =
        std::min(recipe.height - 1, static_cast<int>(std::ceil(recipe.sun_cy + recipe.sun_r + 1.0)));
    double area = 0.0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) area += scene.bare_share(x, y, scene.moon_cover(x, y));
    }
    return area;
}

cv::Mat render_eclipse_frame(const EclipseFrameRecipe& recipe) {
    const Scene scene(recipe);
    cv::Mat light;
    cv::Mat photo;
    scene.render(light, photo);
    if (recipe.seeing_sigma > 0.0) {
        cv::GaussianBlur(light, light, cv::Size(0, 0), recipe.seeing_sigma, recipe.seeing_sigma,
                         cv::BORDER_REPLICATE);
    }
    cv::Mat halo;
    if (!recipe.filtered && cv::countNonZero(photo) > 0) halo = glare(photo, recipe.sun_r);

    const bool deep = recipe.bit_depth == 16;
    const double full_scale = deep ? 65535.0 : 255.0;
    const double per_level = full_scale / 255.0;  // noise is given in 8-bit levels
    const double exposure = recipe.filtered ? 1.0 : recipe.exposure;
    cv::Mat img(recipe.height, recipe.width, deep ? CV_16UC3 : CV_8UC3);
    // Each row draws its noise from its own generator, so the result does not depend on the threads.
    cv::parallel_for_(cv::Range(0, recipe.height), [&](const cv::Range& rows) {
        std::vector<float> noise(static_cast<std::size_t>(recipe.width) * 3, 0.0f);
        for (int y = rows.start; y < rows.end; ++y) {
            cv::RNG row_rng((static_cast<std::uint64_t>(recipe.seed) << 32) ^
                            static_cast<std::uint64_t>(y + 1));
            cv::Mat noise_mat(1, recipe.width * 3, CV_32F, noise.data());
            row_rng.fill(noise_mat, cv::RNG::NORMAL, 0.0, 1.0);
            const auto* lrow = light.ptr<cv::Vec3f>(y);
            const float* hrow = halo.empty() ? nullptr : halo.ptr<float>(y);
            for (int x = 0; x < recipe.width; ++x) {
                double out[3];
                for (int k = 0; k < 3; ++k) {
                    double level = static_cast<double>(lrow[x][k]);
                    if (hrow != nullptr) level += static_cast<double>(hrow[x]) * WHITE[k];
                    level = recipe.filtered ? level + SKY_FILTERED[k]
                                            : (level + SKY_UNFILTERED * SKY_BLUE[k]) * exposure;
                    const double levels8 = std::min(255.0, 255.0 * level);
                    // Read noise plus shot noise: a bright pixel is noisier than a dark one.
                    const double sigma = std::sqrt(recipe.noise_sigma * recipe.noise_sigma +
                                                   0.25 * recipe.noise_sigma * levels8);
                    out[k] = level * full_scale +
                             static_cast<double>(
                                 noise[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(k)]) *
                                 sigma * per_level;
                }
                if (deep) {
                    img.ptr<cv::Vec3w>(y)[x] =
                        cv::Vec3w(cv::saturate_cast<ushort>(out[0]), cv::saturate_cast<ushort>(out[1]),
                                  cv::saturate_cast<ushort>(out[2]));
                } else {
                    img.ptr<cv::Vec3b>(y)[x] =
                        cv::Vec3b(cv::saturate_cast<uchar>(out[0]), cv::saturate_cast<uchar>(out[1]),
                                  cv::saturate_cast<uchar>(out[2]));
                }
            }
        }
    });
    return img;
}

}  // namespace sun_align::synth
