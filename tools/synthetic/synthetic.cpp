// Synthetic frames of a bright disc with known truth: rendering, series planning and writing.
#include "synthetic.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sun_align/text_format.hpp"
#include "truth_table.hpp"

namespace sun_align::synth {
namespace {

// Colours in BGR, 8-bit levels. The disc's centre is bright but not clipped, the limb falls to 1 - u of it.
constexpr double SKY[3] = {18.0, 11.0, 8.0};
// render_frame mixes from SKY to SUN by the light level, so level 1 gives these values and level
// 0.5 gives 18 + 0.5 * 72 = 54 in blue.
constexpr double SUN[3] = {90.0, 200.0, 255.0};
constexpr double CLOUD[3] = {222.0, 225.0, 228.0};
constexpr double BRANCH[3] = {22.0, 28.0, 26.0};
constexpr double GROUND[3] = {7.0, 10.0, 9.0};

// mt19937 is fixed bit for bit by the C++ standard, its distributions are not, so draw uniforms by hand to
// keep a series identical on every platform.
double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }
// Takes exactly one draw even when lo equals hi, so setting a range to zero width leaves the later
// draws in place.
double uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * unit(rng); }

// Area covered by the signed distance s (positive inside) of a pixel's centre from a straight edge, for a
// unit pixel: exact for an edge along the pixel grid, close enough for the gentle curvature of a disc.
double coverage(double s) { return std::clamp(s + 0.5, 0.0, 1.0); }

// Area shared by two circles whose centres are d apart: two sectors minus the kite between the
// centres and the crossing points. Two unit circles at d = 1 share 2 * pi / 3 - 0.866 = 1.228. The
// early returns handle separate and nested circles, and also keep d = 0 out of the divisions
// below.
double overlap_area(double r1, double r2, double d) {
    if (d >= r1 + r2) return 0.0;
    if (d <= std::abs(r1 - r2)) {
        const double r_min = std::min(r1, r2);
        return std::numbers::pi * r_min * r_min;
    }
    // Near tangency rounding can push the cosine just past 1 or the product k just below 0; the
    // clamp and the max keep acos and sqrt from returning NaN.
    const double a1 = std::acos(std::clamp((d * d + r1 * r1 - r2 * r2) / (2.0 * d * r1), -1.0, 1.0));
    const double a2 = std::acos(std::clamp((d * d + r2 * r2 - r1 * r1) / (2.0 * d * r2), -1.0, 1.0));
    const double k = (-d + r1 + r2) * (d + r1 - r2) * (d - r1 + r2) * (d + r1 + r2);
    return r1 * r1 * a1 + r2 * r2 * a2 - 0.5 * std::sqrt(std::max(0.0, k));
}

// A soft patch with Gaussian falloff: centre, sigma along each axis in pixels, and alpha as the
// opacity at the centre.
struct Blob {
    double x, y, sx, sy, alpha;
};

struct Line {
    double nx, ny, offset, half_thickness;  // unit normal; distance = |n . p - offset|
};

// Puts the cloud near the limb, scaled to the disc: for r = 100 its centre lies 80 to 105 px from
// the disc's. Braces evaluate their elements from left to right, which fixes the order of the last
// three draws; arguments of an ordinary call would have no such order.
Blob make_cloud(const FrameRecipe& recipe, std::mt19937& rng) {
    const double angle = uniform(rng, 0.0, 2.0 * std::numbers::pi);
    const double dist = recipe.r * uniform(rng, 0.8, 1.05);
    return {recipe.cx + dist * std::cos(angle), recipe.cy + dist * std::sin(angle),
            recipe.r * uniform(rng, 0.4, 0.6), recipe.r * uniform(rng, 0.25, 0.4), uniform(rng, 0.8, 0.95)};
}

// Runs a straight bar through a point at most 0.3 r from the centre on each axis, so it crosses
// the disc. The half thickness is 0.06 r but at least 1.5 px: r = 300 gives 18, r = 10 gives 1.5.
Line make_branch(const FrameRecipe& recipe, std::mt19937& rng) {
    const double angle = uniform(rng, 0.0, std::numbers::pi);
    const double px = recipe.cx + recipe.r * uniform(rng, -0.3, 0.3);
    const double py = recipe.cy + recipe.r * uniform(rng, -0.3, 0.3);
    const double nx = -std::sin(angle);
    const double ny = std::cos(angle);
    return {nx, ny, nx * px + ny * py, std::max(1.5, 0.06 * recipe.r)};
}

std::string number_text(double v) { return format_shortest(v); }

bool contains(const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); }

// Share of the body's light that reaches pixel (x, y): limb darkening times edge coverage, with the moon.
struct BodyShape {
    // inv_r and outer2 = (r + 1)^2 are worked out once per frame to spare a division and most
    // square roots per pixel; u is the limb darkening coefficient.
    double cx, cy, r, inv_r, outer2, u;
    bool eclipsed;
    // Centre and radius of the moon, read only when eclipsed is set.
    double mx, my, rm;

    double level(int x, int y) const {
        const double dx = x - cx;
        const double dy = y - cy;
        const double d2 = dx * dx + dy * dy;
        // Coverage is already zero half a pixel outside the radius, so rejecting on the squared
        // distance at r + 1 loses no light.
        if (d2 >= outer2) return 0.0;
        const double d = std::sqrt(d2);
        double cov = coverage(r - d);
        // The sign is the reverse of the disc's: distance beyond the moon's edge is lit, and
        // pixels inside the moon go to zero.
        if (eclipsed && cov > 0.0) cov *= coverage(std::hypot(x - mx, y - my) - rm);
        if (cov <= 0.0) return 0.0;
        // Pixels on the limb can have d slightly above r, and without the cap the square root
        // below would get a negative number.
        const double rho = std::min(1.0, d * inv_r);
        const double mu = std::sqrt(1.0 - rho * rho);
        // With u = 0.5 and rho = 0.6, mu is 0.8 and the level is 1 - 0.5 * 0.2 = 0.9 of the
        // centre.
        return cov * (1.0 - u * (1.0 - mu));
    }
};

}  // namespace

// Distance between the centres of disc and moon that leaves the wanted share lit. A share of 1 or
// more puts the circles edge to edge, and 0 or less makes them concentric, which covers the disc
// as long as the radius factor is at least 1.
double occluder_distance(double r, double lit_fraction) {
    const double rm = OCCLUDER_RADIUS_FACTOR * r;
    if (lit_fraction >= 1.0) return r + rm;
    if (lit_fraction <= 0.0) return 0.0;
    // The covered area shrinks monotonically as the moon moves away; bisect for the wanted share.
    const double full = std::numbers::pi * r * r;
    double lo = rm - r;
    double hi = r + rm;
    // The bracket is 2 r wide and halves each time, so 80 rounds go past double precision and no
    // tolerance is needed. Too little light means the moon must move out, so lo rises.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double lit = 1.0 - overlap_area(r, rm, mid) / full;
        (lit < lit_fraction ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Composes each pixel from back to front: sky, body, cloud, branch, ground, then exposure and
// noise. The order matters, since each layer covers part of what is beneath it.
cv::Mat render_frame(const FrameRecipe& recipe) {
    cv::Mat img(recipe.height, recipe.width, CV_8UC3);
    std::mt19937 rng(recipe.seed);
    const bool eclipsed = recipe.lit_fraction < 1.0;
    BodyShape body{recipe.cx,
                   recipe.cy,
                   recipe.r,
                   recipe.r > 0.0 ? 1.0 / recipe.r : 0.0,
                   (recipe.r + 1.0) * (recipe.r + 1.0),
                   recipe.limb_darkening,
                   eclipsed,
                   0.0,
                   0.0,
                   OCCLUDER_RADIUS_FACTOR * recipe.r};
    if (eclipsed) {
        const double dist = occluder_distance(recipe.r, recipe.lit_fraction);
        // Image y grows downward, so an angle of 0 puts the moon to the right and 90 puts it below
        // the disc.
        const double a = recipe.occluder_angle_deg * std::numbers::pi / 180.0;
        body.mx = recipe.cx + dist * std::cos(a);
        body.my = recipe.cy + dist * std::sin(a);
    }
    // Cloud and branch share one generator, so switching the cloud on moves the branch to later
    // draws and changes its place.
    const Blob cloud = recipe.cloud ? make_cloud(recipe, rng) : Blob{};
    const Line branch = recipe.branch ? make_branch(recipe, rng) : Line{};

    // Seeing blurs the body's light before cloud, ground and branch, which lie near the camera.
    cv::Mat seen;
    // A blur needs the neighbours of a pixel, so the light level is first rendered as a whole
    // image. Without seeing, seen stays empty and the level is computed pixel by pixel in the main
    // loop.
    if (recipe.seeing_sigma > 0.0) {
        seen.create(recipe.height, recipe.width, CV_32F);
        cv::parallel_for_(cv::Range(0, recipe.height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                auto* row = seen.ptr<float>(y);
                for (int x = 0; x < recipe.width; ++x) row[x] = static_cast<float>(body.level(x, y));
            }
        });
        // Repeating the border pixels keeps a disc that is cut by the frame edge from darkening
        // there.
        cv::GaussianBlur(seen, seen, cv::Size(0, 0), recipe.seeing_sigma, recipe.seeing_sigma,
                         cv::BORDER_REPLICATE);
    }

    // Each row draws its noise from its own generator, so the result does not depend on how rows are
    // shared among threads.
    cv::parallel_for_(cv::Range(0, recipe.height), [&](const cv::Range& rows) {
        // The buffer belongs to one range of rows and is refilled for each row. With noise off it
        // stays zero, so the addition at the end needs no test.
        std::vector<float> noise(static_cast<std::size_t>(recipe.width) * 3, 0.0f);
        for (int y = rows.start; y < rows.end; ++y) {
            if (recipe.noise_sigma > 0.0) {
                // The seed fills the upper 32 bits and the row number the lower ones, which gives
                // each row its own starting state. Counting rows from 1 keeps that state from
                // being zero for seed 0.
                cv::RNG row_rng((static_cast<std::uint64_t>(recipe.seed) << 32) ^
                                static_cast<std::uint64_t>(y + 1));
                // This matrix is a view of the vector's memory, so fill writes straight into
                // noise.
                cv::Mat noise_mat(1, recipe.width * 3, CV_32F, noise.data());
                row_rng.fill(noise_mat, cv::RNG::NORMAL, 0.0, recipe.noise_sigma);
            }
            auto* px = img.ptr<cv::Vec3b>(y);
            const float* seen_row = seen.empty() ? nullptr : seen.ptr<float>(y);
            for (int x = 0; x < recipe.width; ++x) {
                double c[3] = {SKY[0], SKY[1], SKY[2]};
                const double level =
                    seen_row != nullptr ? static_cast<double>(seen_row[x]) : body.level(x, y);
                if (level > 0.0) {
                    for (int k = 0; k < 3; ++k) c[k] += level * (SUN[k] - SKY[k]);
                }
                if (recipe.cloud) {
                    const double u = (x - cloud.x) / cloud.sx;
                    const double v = (y - cloud.y) / cloud.sy;
                    const double q = u * u + v * v;
                    // The cut is at 4 sigma, where the weight is exp(-8), about 0.0003: less than
                    // a tenth of a grey level, so skipping the exponential leaves no visible edge.
                    if (q < 16.0) {
                        const double a = cloud.alpha * std::exp(-0.5 * q);
                        for (int k = 0; k < 3; ++k) c[k] += a * (CLOUD[k] - c[k]);
                    }
                }
                if (recipe.branch) {
                    const double dist = std::abs(branch.nx * x + branch.ny * y - branch.offset);
                    const double b = coverage(branch.half_thickness - dist);
                    for (int k = 0; k < 3; ++k) c[k] += b * (BRANCH[k] - c[k]);
                }
                if (recipe.horizon) {
                    // Rows below horizon_y are ground, with a soft edge: for 100, row 99 gets
                    // none, row 100 half and row 101 full cover.
                    const double g = coverage(y - recipe.horizon_y);
                    for (int k = 0; k < 3; ++k) c[k] += g * (GROUND[k] - c[k]);
                }
                // The gain scales the finished scene but not the noise, which is added afterwards
                // at its set sigma.
                if (recipe.exposure_gain != 1.0) {
                    for (double& ck : c) ck *= recipe.exposure_gain;
                }
                const float* n = noise.data() + static_cast<std::size_t>(x) * 3;
                // saturate_cast rounds and clips, so 255 at a gain of 1.2 is stored as 255 instead
                // of wrapping round from 306.
                px[x] =
                    cv::Vec3b(cv::saturate_cast<uchar>(c[0] + n[0]), cv::saturate_cast<uchar>(c[1] + n[1]),
                              cv::saturate_cast<uchar>(c[2] + n[2]));
            }
        }
    });
    return img;
}

cv::Mat make_disc_frame(cv::Size size, cv::Point2d centre, double radius, unsigned seed) {
    return make_crescent_frame(size, centre, radius, 1.0, seed);
}

// Settings not passed in, such as noise, limb darkening and the moon's direction, stay at the
// FrameRecipe defaults.
cv::Mat make_crescent_frame(cv::Size size, cv::Point2d centre, double radius, double lit_fraction,
                            unsigned seed) {
    FrameRecipe recipe;
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.cx = centre.x;
    recipe.cy = centre.y;
    recipe.r = radius;
    recipe.lit_fraction = lit_fraction;
    recipe.seed = seed;
    return render_frame(recipe);
}

// Decides the truth of all frames without rendering anything, so the same recipe gives the same
// plan. A frame count of zero or less gives an empty plan.
std::vector<FrameTruth> plan_series(const SeriesRecipe& recipe) {
    std::vector<FrameTruth> truths;
    truths.reserve(static_cast<std::size_t>(std::max(0, recipe.n_frames)));
    std::mt19937 rng(recipe.seed);
    // The harder sky draws from a generator of its own, three values per frame whether used or not, so
    // that neither the older fields' draws nor one another's change when a range is switched on.
    std::mt19937 sky_rng(recipe.seed * 2654435761u + 0x5eedu);
    // Names have at least four digits and more when the count needs them: 60 frames give
    // frame_0001, 12000 give frame_00001. The names therefore sort in frame order.
    const int digits = std::max(4, static_cast<int>(std::to_string(std::max(1, recipe.n_frames)).size()));
    for (int i = 0; i < recipe.n_frames; ++i) {
        FrameTruth t;
        t.index = i;
        t.file = "frame_" + format_zero_padded(i + 1, digits) + recipe.extension;
        // Both jitters are drawn in separate statements to fix their order, and are drawn even for
        // zero jitter.
        const double jx = uniform(rng, -recipe.jitter_px, recipe.jitter_px);
        const double jy = uniform(rng, -recipe.jitter_px, recipe.jitter_px);
        t.cx = recipe.start_cx + recipe.velocity_x * i + jx;
        t.cy = recipe.start_cy + recipe.velocity_y * i + jy;
        if (recipe.accel_x != 0.0 || recipe.accel_y != 0.0) {
            // Half the acceleration times the index squared: 0.02 adds 1 px by frame 10. The
            // product starts with a double, so i * i is never formed as an int.
            t.cx += 0.5 * recipe.accel_x * i * i;
            t.cy += 0.5 * recipe.accel_y * i * i;
        }
        if (recipe.bump_frame >= 0 && i >= recipe.bump_frame) {
            t.cx += recipe.bump_dx;
            t.cy += recipe.bump_dy;
        }
        t.seeing_sigma = uniform(sky_rng, recipe.seeing_sigma_min, recipe.seeing_sigma_max);
        t.exposure_gain = uniform(sky_rng, recipe.exposure_gain_min, recipe.exposure_gain_max);
        const double q = unit(sky_rng);
        t.jpeg_quality = recipe.jpeg_quality;
        // A positive minimum switches on per-frame quality. Both ends are included: 80 to 90 spans
        // 11 values, so q = 0 gives 80 and q = 0.99 gives 80 + 10 = 90.
        if (recipe.jpeg_quality_min > 0 && recipe.jpeg_quality_max >= recipe.jpeg_quality_min) {
            const int span = recipe.jpeg_quality_max - recipe.jpeg_quality_min + 1;
            t.jpeg_quality = recipe.jpeg_quality_min + std::min(span - 1, static_cast<int>(q * span));
        }
        const int from_end = recipe.n_frames - i;  // 1 for the last frame
        if (recipe.horizon_frames > 0 && from_end <= recipe.horizon_frames) {
            // Counts the rising steps: with 10 frames and horizon_frames = 4, index 6 is step 1
            // and index 9 is step 4.
            const int j = recipe.horizon_frames - from_end + 1;  // 1 .. horizon_frames
            t.horizon = true;
            // The ground rises from the bottom of the disc, measured from this frame's own centre.
            // With a cover of 0.5 and four steps, the first edge lies at cy + 0.75 r and the last
            // at cy.
            t.horizon_y =
                t.cy + recipe.r -
                2.0 * recipe.r * recipe.horizon_cover * static_cast<double>(j) / recipe.horizon_frames;
        }
        // The index lists count from 0 and the file names from 1, so index 17 refers to
        // frame_0018. A broken frame still gets its full planned truth.
        t.broken = contains(recipe.broken_frames, i);
        t.r = recipe.r;
        // Runs from 0 on the first frame to 1 on the last; a single frame uses lit_start, which
        // also avoids dividing by zero.
        const double s = recipe.n_frames > 1 ? static_cast<double>(i) / (recipe.n_frames - 1) : 0.0;
        t.lit_fraction = recipe.lit_start + (recipe.lit_end - recipe.lit_start) * s;
        t.cloud =
            std::find(recipe.cloud_frames.begin(), recipe.cloud_frames.end(), i) != recipe.cloud_frames.end();
        t.branch = std::find(recipe.branch_frames.begin(), recipe.branch_frames.end(), i) !=
                   recipe.branch_frames.end();
        truths.push_back(t);
    }
    return truths;
}

FrameRecipe frame_recipe_for(const SeriesRecipe& recipe, const FrameTruth& truth) {
    FrameRecipe f;
    f.width = recipe.width;
    f.height = recipe.height;
    f.cx = truth.cx;
    f.cy = truth.cy;
    f.r = truth.r;
    f.lit_fraction = truth.lit_fraction;
    f.occluder_angle_deg = recipe.occluder_angle_deg;
    f.limb_darkening = recipe.limb_darkening;
    f.noise_sigma = recipe.noise_sigma;
    f.cloud = truth.cloud;
    f.branch = truth.branch;
    // The step of 7919 keeps the frame seeds of neighbouring series apart for up to 7919 frames.
    // The arithmetic is unsigned, so a large seed wraps in a defined way.
    f.seed = recipe.seed * 7919u + static_cast<unsigned>(truth.index) + 1u;
    f.seeing_sigma = truth.seeing_sigma;
    f.exposure_gain = truth.exposure_gain;
    f.horizon = truth.horizon;
    f.horizon_y = truth.horizon_y;
    return f;
}

namespace {

// Bytes no decoder takes for an image: what a failed copy or a card error leaves behind.
void write_garbage(const std::filesystem::path& path, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes = "broken frame\n";
    bytes.resize(4096);
    // Starts after the 13 characters of the text, which must stay readable at the front; the seed
    // makes the rest repeatable.
    for (std::size_t i = 13; i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng() & 0xffu);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Encodes in memory and writes through a stream opened from the filesystem path. The extension
// picks the format; those other than JPEG and PNG, such as .tif, use the encoder's default
// settings.
void write_image(const std::filesystem::path& path, const cv::Mat& img, int jpeg_quality) {
    std::string ext = path.extension().string();
    // Lower case makes .JPG take the same branch as .jpg. The unsigned char parameter matters, as
    // tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, jpeg_quality};
    if (ext == ".png") params = {cv::IMWRITE_PNG_COMPRESSION, 3};
    std::vector<uchar> bytes;
    if (!cv::imencode(ext, img, bytes, params)) throw std::runtime_error("cannot encode " + path.string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Plans the series, then writes frames and truth rows in plan order. Broken frames get a row as
// well, so the table has one line per planned frame.
std::vector<FrameTruth> write_series(const std::filesystem::path& dir, const SeriesRecipe& recipe) {
    std::filesystem::create_directories(dir);
    const std::vector<FrameTruth> truths = plan_series(recipe);
    // Binary mode keeps the line ends the same on every platform.
    std::ofstream csv(dir / "truth.csv", std::ios::binary | std::ios::trunc);
    csv << "index,file,cx,cy,r,lit_fraction,cloud,branch,seeing_sigma,exposure_gain,jpeg_quality,horizon_y,"
           "broken\n";
    for (const FrameTruth& t : truths) {
        if (t.broken) {
            write_garbage(dir / t.file, recipe.seed * 31u + static_cast<unsigned>(t.index));
        } else {
            cv::Mat frame = render_frame(frame_recipe_for(recipe, t));
            // 255 * 257 = 65535, so the 8-bit range maps exactly onto the full 16-bit one; the
            // number of distinct levels does not grow.
            if (recipe.bit_depth == 16) frame.convertTo(frame, CV_16UC3, 257.0);
            write_image(dir / t.file, frame, t.jpeg_quality);
        }
        csv << t.index << ',' << t.file.string() << ',' << number_text(t.cx) << ',' << number_text(t.cy)
            << ',' << number_text(t.r) << ',' << number_text(t.lit_fraction) << ',' << (t.cloud ? 1 : 0)
            << ',' << (t.branch ? 1 : 0) << ',' << number_text(t.seeing_sigma) << ','
            << number_text(t.exposure_gain) << ',' << t.jpeg_quality << ','
            << (t.horizon ? number_text(t.horizon_y) : std::string()) << ',' << (t.broken ? 1 : 0) << '\n';
    }
    // Flushing first brings out errors still hidden in the buffer, so the check below sees them.
    csv.flush();
    if (!csv) throw std::runtime_error("cannot write " + (dir / "truth.csv").string());
    return truths;
}

// Reads back what write_series wrote. The column names here and in its header line must change
// together.
std::vector<FrameTruth> read_truth(const std::filesystem::path& csv_path) {
    const TruthTable table(csv_path);
    table.require({"index", "file", "cx", "cy", "r", "lit_fraction", "cloud", "branch"});
    // Series written before seeing, exposure and the horizon were drawn lack those columns.
    const bool conditions = table.has("seeing_sigma");
    std::vector<FrameTruth> truths;
    for (std::size_t row = 0; row < table.rows(); ++row) {
        FrameTruth t;
        t.index = static_cast<int>(table.number(row, "index"));
        t.file = table.text(row, "file");
        t.cx = table.number(row, "cx");
        t.cy = table.number(row, "cy");
        t.r = table.number(row, "r");
        t.lit_fraction = table.number(row, "lit_fraction");
        t.cloud = table.text(row, "cloud") == "1";
        t.branch = table.text(row, "branch") == "1";
        // The presence of seeing_sigma stands for the whole later group; without it those fields
        // keep their FrameTruth defaults.
        if (conditions) {
            t.seeing_sigma = table.number(row, "seeing_sigma");
            t.exposure_gain = table.number(row, "exposure_gain");
            t.jpeg_quality = static_cast<int>(table.number(row, "jpeg_quality"));
            // An empty cell means no horizon, so the number is parsed only when there is text.
            t.horizon = !table.text(row, "horizon_y").empty();
            if (t.horizon) t.horizon_y = table.number(row, "horizon_y");
            t.broken = table.text(row, "broken") == "1";
        }
        truths.push_back(t);
    }
    return truths;
}

SeriesRecipe tiny_series() { return SeriesRecipe{}; }

// The centre drifts 59 * 2.5 = 147.5 px in x and 59 in y, to about 707.5, 489. With a radius of
// 300 the disc stays inside the frame throughout.
SeriesRecipe demo_series() {
    SeriesRecipe s;
    s.n_frames = 60;
    s.width = 1280;
    s.height = 960;
    s.r = 300.0;
    s.start_cx = 560.0;
    s.start_cy = 430.0;
    s.velocity_x = 2.5;
    s.velocity_y = 1.0;
    s.jitter_px = 1.5;
    s.lit_start = 0.9;
    s.lit_end = 0.35;
    s.occluder_angle_deg = 200.0;
    s.cloud_frames = {17, 18, 41};
    s.branch_frames = {29};
    s.extension = ".jpg";
    s.jpeg_quality = 92;
    s.seed = 2024;
    return s;
}

// The centre has fractional coordinates, so the disc's edge does not line up with the pixel grid,
// and the disc fits wholly inside the 6000 x 4000 frame.
FrameRecipe benchmark_frame() {
    FrameRecipe f;
    f.width = 6000;
    f.height = 4000;
    f.cx = 3120.37;
    f.cy = 1945.81;
    f.r = 1400.0;
    f.lit_fraction = 0.6;
    f.occluder_angle_deg = 35.0;
    f.seed = 24;
    return f;
}

}  // namespace sun_align::synth
