// An eclipse series: contacts from the relative path, the photographer's schedule, the mount's drift and
// knocks, rendering, EXIF capture times and the truth file.
#include "eclipse_series.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sun_align/text_format.hpp"
#include "synthetic.hpp"
#include "truth_table.hpp"

namespace sun_align::synth {
namespace {

// Plans and writes a series of eclipse frames from one recipe, and reads its truth table back. The
// contacts come first, since the schedule of shots and the times of the knocks hang on them. Each
// shot then gets its pointing, seeing and moon position, and this truth is turned into a frame
// recipe for rendering. Times are seconds from mid-eclipse throughout, negative before it. Random
// values come from generators seeded by the recipe, so adding, dropping or reordering a draw
// changes what follows it in the same generator.
constexpr double PI = std::numbers::pi;

// Dividing a 32-bit draw by 2^32 gives a value from 0 up to but not including 1, which the integer
// picks below rely on.
double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }
double uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * unit(rng); }

struct Vec {
    double x, y;
};

// Moon centre minus sun centre in sun radii along the path (u) and across it (n), at t s from mid-eclipse.
Vec relative_position(const EclipseSeriesRecipe& r, double t) {
    // Arcseconds per second over the radius in arcseconds gives sun radii per second: 0.5 over
    // 1000 is 0.0005.
    const double v = r.rate_arcsec_per_s / r.sun_r_arcsec;
    // The bend depends on t squared, so the path is the same on both sides of mid-eclipse.
    // eclipse_contacts relies on this when it mirrors the times.
    return {v * t, r.impact + 0.5 * r.curvature * t * t};
}

double separation(const EclipseSeriesRecipe& r, double t) {
    const Vec p = relative_position(r, t);
    return std::hypot(p.x, p.y);
}

// The time after mid-eclipse when the centres are `distance` sun radii apart (the separation only grows).
double time_at_separation(const EclipseSeriesRecipe& r, double distance) {
    // Doubling finds an upper bound, then halving closes in. For a crossing at 5 s, hi goes 1, 2,
    // 4, 8 and the search runs in 0 to 8. The separation at t = 0 must lie below `distance`,
    // otherwise the result shrinks to 0.
    double lo = 0.0;
    double hi = 1.0;
    while (separation(r, hi) < distance) hi *= 2.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (separation(r, mid) < distance ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

struct Shot {
    double t;
    EclipseClass cls;
    bool filtered;
    double exposure;
};

// Where the camera points: a slow curve of the mount's drift, plus the knocks when the filter comes off
// before second contact and goes on again after third.
struct Pointing {
    Vec base, linear, square, knock_off, knock_on;
    double filter_off = 0.0;
    double filter_on = 0.0;
    double span = 1.0;
    bool knocks = false;

    // With the span set to fourth contact, s runs from -1 at first contact to 1 at fourth. The
    // linear part changes sign at mid-eclipse, the square part does not. Knocks add up: after
    // filter_on both remain in force.
    Vec at(double t) const {
        const double s = t / span;
        Vec p{base.x + linear.x * s + square.x * s * s, base.y + linear.y * s + square.y * s * s};
        if (knocks && t >= filter_off) p = {p.x + knock_off.x, p.y + knock_off.y};
        if (knocks && t >= filter_on) p = {p.x + knock_on.x, p.y + knock_on.y};
        return p;
    }
};

Vec random_vector(std::mt19937& rng, double length) {
    // One draw sets the direction alone; the length is exactly the one given.
    const double a = uniform(rng, 0.0, 2.0 * PI);
    return {length * std::cos(a), length * std::sin(a)};
}

// Capture times carry milliseconds, so the geometry is computed at the rounded time and agrees
// with the stamp in the file.
double round_ms(double t) { return std::round(t * 1000.0) / 1000.0; }

// Seconds an irregular burst waits between frames.
constexpr double BURST_GAP_MIN = 2.0;
constexpr double BURST_GAP_MAX = 6.0;
// Filter off this long before second contact and on again as long after third.
constexpr double FILTER_MARGIN = 13.0;
// Totality's brackets start and stop this far from the contacts, once the beads are gone.
constexpr double BRACKET_MARGIN = 4.0;

// The loops run forward in time, from sparse to dense partial frames, a burst, the central phase,
// and the same in reverse. The schedule is symmetric but for the random gaps of the bursts.
std::vector<Shot> script_schedule(const EclipseSeriesRecipe& r, const Contacts& c, std::mt19937& rng) {
    std::vector<Shot> shots;
    const bool total = !r.annular;
    const auto partial = [&](double t) { shots.push_back({t, EclipseClass::partial, true, 1.0}); };
    const auto near_contact = [&](double t) {
        if (total) {
            shots.push_back({t, EclipseClass::beads, false, 1.0});
        } else {
            // The whole moon lies inside the sun's disc once the separation is at most 1 -
            // moon_ratio, for example 0.045 sun radii at a ratio of 0.955.
            const bool ring = separation(r, t) <= 1.0 - r.moon_ratio;
            shots.push_back({t, ring ? EclipseClass::annular : EclipseClass::partial, true, 1.0});
        }
    };
    // The strict comparison leaves the shot at c2 - 180 to the next loop, so it is not taken
    // twice.
    for (double t = c.c1 + 30.0; t < c.c2 - 180.0; t += 120.0) partial(t);
    // The small tolerance keeps the last shot, at c2 - 15, if the summed steps end a rounding
    // error too high.
    for (double t = c.c2 - 180.0; t <= c.c2 - 15.0 + 1e-9; t += 15.0) partial(t);
    // The burst starts 12 s before the contact and ends at most 1 s after it. Gaps of 2 to 6 s
    // make that 3 to 7 frames.
    for (double t = c.c2 - 12.0; t <= c.c2 + 1.0; t += uniform(rng, BURST_GAP_MIN, BURST_GAP_MAX))
        near_contact(t);
    // A bracket takes three shots a second apart, so its last one, at t + 2, must also keep the
    // margin. A totality of 60 s has brackets at 4, 24 and 44 s after second contact; one under 10
    // s has none.
    for (double t = c.c2 + BRACKET_MARGIN; t + 2.0 <= c.c3 - BRACKET_MARGIN; t += 20.0) {
        if (total) {
            for (int k = 0; k < 3; ++k) {
                // The exposures are 1, 8 and 64.
                shots.push_back({t + k, EclipseClass::totality, false, std::pow(8.0, k)});
            }
        } else {
            shots.push_back({t, EclipseClass::annular, true, 1.0});
        }
    }
    // The random start falls within the last second before third contact, so the burst does not
    // begin at a fixed distance from it.
    for (double t = c.c3 - 1.0 + uniform(rng, 0.0, 1.0); t <= c.c3 + 12.0;
         t += uniform(rng, BURST_GAP_MIN, BURST_GAP_MAX)) {
        near_contact(t);
    }
    for (double t = c.c3 + 15.0; t <= c.c3 + 180.0 + 1e-9; t += 15.0) partial(t);
    // The first sparse shot follows the last dense one, at c3 + 180, by the usual 120 s.
    for (double t = c.c3 + 300.0; t <= c.c4 - 30.0; t += 120.0) partial(t);
    return shots;
}

std::vector<Shot> regular_schedule(const EclipseSeriesRecipe& r, const Contacts& c) {
    std::vector<Shot> shots;
    int bracket = 0;
    for (int i = 0; i < r.regular_frames; ++i) {
        // The shots are centred on mid-eclipse: five at 10 s fall at -20, -10, 0, 10 and 20.
        const double t = (i - 0.5 * (r.regular_frames - 1)) * r.regular_interval_s;
        if (r.annular) {
            const bool ring = separation(r, t) <= 1.0 - r.moon_ratio;
            shots.push_back({t, ring ? EclipseClass::annular : EclipseClass::partial, true, 1.0});
        } else if (t < c.c2 - FILTER_MARGIN || t > c.c3 + FILTER_MARGIN) {
            shots.push_back({t, EclipseClass::partial, true, 1.0});
        } else if (t >= c.c2 + BRACKET_MARGIN && t <= c.c3 - BRACKET_MARGIN) {
            // The counter moves on only for totality shots, so the cycle of exposures 1, 8, 64
            // starts with the first of them.
            shots.push_back({t, EclipseClass::totality, false, std::pow(8.0, bracket++ % 3)});
        } else {
            // What is left runs from 13 s before second contact to 4 s after it, and likewise
            // mirrored around third. The class is provisional, as plan_eclipse_series decides it
            // anew for frames without filter.
            shots.push_back({t, EclipseClass::beads, false, 1.0});
        }
    }
    return shots;
}

SolarCorona series_corona(const EclipseSeriesRecipe& r) {
    // The generator is made afresh from the series seed at each call, so each frame gets the same
    // corona although it is drawn again for each.
    std::mt19937 rng(r.seed * 40503u + 0xc020u);
    SolarCorona corona;
    corona.falloff = uniform(rng, 3.0, 4.0);
    corona.equator_deg = uniform(rng, 0.0, 180.0);
    // Truncation gives 3 to 6 streamers, and 3 to 7 prominences below.
    corona.streamers = 3 + static_cast<int>(unit(rng) * 4.0);
    corona.prominences = 3 + static_cast<int>(unit(rng) * 5.0);
    return corona;
}

std::string number_text(double v) { return format_shortest(v); }

void write_capture_time(const std::filesystem::path& path, const EclipseSeriesRecipe& recipe, double t) {
    const CaptureTime ct = capture_time(recipe, t);
    auto image = Exiv2::ImageFactory::open(path.string());
    // The image must already be on disk. Its metadata is read first so that writing it back adds
    // the three tags to what is there.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = ct.date_time;
    exif["Exif.Photo.SubSecTimeOriginal"] = ct.sub_sec;
    exif["Exif.Photo.OffsetTimeOriginal"] = recipe.utc_offset;
    image->writeMetadata();
}

}  // namespace

const char* eclipse_class_name(EclipseClass c) {
    // read_eclipse_truth matches these same words, so a changed name must change there too.
    switch (c) {
        case EclipseClass::partial:
            return "partial";
        case EclipseClass::beads:
            return "beads";
        case EclipseClass::totality:
            return "totality";
        case EclipseClass::annular:
            return "annular";
    }
    return "partial";
}

Contacts eclipse_contacts(const EclipseSeriesRecipe& recipe) {
    const double k = recipe.moon_ratio;
    const double inner = std::abs(k - 1.0);
    // The inner contacts exist only if the centres come closer than |k - 1|. The check must
    // precede the search, which has no crossing to find otherwise.
    if (recipe.impact >= inner) {
        throw std::runtime_error("the moon's path misses the central phase: impact must stay below |k - 1|");
    }
    // At a distance of 1 + k the discs touch from outside (first and fourth contact), at |k - 1|
    // from inside (second and third).
    const double outer_t = time_at_separation(recipe, 1.0 + k);
    const double inner_t = time_at_separation(recipe, inner);
    return {-outer_t, -inner_t, inner_t, outer_t};
}

CaptureTime capture_time(const EclipseSeriesRecipe& recipe, double seconds_from_mid) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(recipe.mid_eclipse.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) {
        throw std::runtime_error("mid-eclipse time not as YYYY-MM-DD HH:MM:SS: " + recipe.mid_eclipse);
    }
    using namespace std::chrono;
    const sys_days day{year{y} / month{static_cast<unsigned>(mo)} /
                       std::chrono::day{static_cast<unsigned>(d)}};
    // Adding whole milliseconds on a calendar time line carries over midnight, month and year. The
    // time stays in the recipe's own clock; no zone is applied, and the offset goes into a tag of
    // its own.
    const auto mid = time_point_cast<milliseconds>(day + hours{h} + minutes{mi} + seconds{s});
    const auto at = mid + milliseconds{static_cast<long long>(std::llround(seconds_from_mid * 1000.0))};
    // Rounding down to the day leaves a time of day that is not negative: 12.5 s before 00:00:10
    // becomes 23:59:57.500 on the previous day.
    const auto at_day = floor<days>(at);
    const year_month_day ymd{at_day};
    const hh_mm_ss<milliseconds> tod{at - at_day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02u:%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    char sub[8];
    // The tag holds the digits after the decimal point, so 7 ms must be written 007; a bare 7
    // would read as 0.7 s.
    std::snprintf(sub, sizeof sub, "%03d", static_cast<int>(tod.subseconds().count()));
    return {text, sub};
}

std::vector<EclipseFrameTruth> plan_eclipse_series(const EclipseSeriesRecipe& recipe) {
    const Contacts c = eclipse_contacts(recipe);
    // Separate generators keep the parts independent: a schedule with more draws leaves drift and
    // seeing as they were, and wobble can be switched on without moving the other values.
    std::mt19937 schedule_rng(recipe.seed * 2654435761u + 0x5c4eu);
    std::mt19937 geometry_rng(recipe.seed * 2246822519u + 0x6e0u);
    std::mt19937 sky_rng(recipe.seed * 3266489917u + 0x5c1u);
    std::mt19937 wobble_rng(recipe.seed * 668265263u + 0x3b0u);
    const std::vector<Shot> shots =
        recipe.regular ? regular_schedule(recipe, c) : script_schedule(recipe, c, schedule_rng);

    // A negative angle asks for a random one. That takes a draw from geometry_rng, so fixing the
    // angle also changes the base, drift and knocks drawn after it.
    const double angle = recipe.path_angle_deg >= 0.0 ? recipe.path_angle_deg * PI / 180.0
                                                      : uniform(geometry_rng, 0.0, 2.0 * PI);
    const Vec along{std::cos(angle), std::sin(angle)};
    // A quarter turn of `along`; with y pointing down, a path to the right has its across
    // direction downwards.
    const Vec across{-along.y, along.x};
    Pointing pointing;
    // Coordinates count from pixel centres, so the middle of 640 columns is 319.5. The random part
    // shifts it by up to 3 % of the width, here 19.2 px. Braces evaluate left to right, which
    // fixes x as the first draw.
    pointing.base = {0.5 * (recipe.width - 1) + uniform(geometry_rng, -0.03, 0.03) * recipe.width,
                     0.5 * (recipe.height - 1) + uniform(geometry_rng, -0.03, 0.03) * recipe.height};
    // The shares 0.6 and 0.4 add up to 1, so between first and fourth contact the drift stays
    // within drift_share sun radii of the base.
    pointing.linear = random_vector(geometry_rng, 0.6 * recipe.drift_share * recipe.sun_r);
    pointing.square = random_vector(geometry_rng, 0.4 * recipe.drift_share * recipe.sun_r);
    // The length is drawn before the direction, since the argument is evaluated before the
    // function body runs.
    pointing.knock_off = random_vector(geometry_rng, recipe.knock_px * uniform(geometry_rng, 0.7, 1.3));
    pointing.knock_on = random_vector(geometry_rng, recipe.knock_px * uniform(geometry_rng, 0.7, 1.3));
    // The same margin decides in regular_schedule which shots lose the filter, so the jump falls
    // between filtered and unfiltered frames. The scripted burst starts at c2 - 12, just after it.
    pointing.filter_off = c.c2 - FILTER_MARGIN;
    pointing.filter_on = c.c3 + FILTER_MARGIN;
    pointing.span = c.c4;
    pointing.knocks = !recipe.annular;

    const int digits = std::max(4, static_cast<int>(std::to_string(shots.size()).size()));
    std::vector<EclipseFrameTruth> truths;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const Shot& shot = shots[i];
        EclipseFrameTruth t;
        t.index = static_cast<int>(i);
        t.file = "eclipse_" + format_zero_padded(static_cast<int>(i) + 1, digits) + recipe.extension;
        t.cls = shot.cls;
        t.time_s = round_ms(shot.t);
        t.filtered = shot.filtered;
        t.exposure = shot.exposure;
        // Wind shakes the camera by a fraction of a pixel between frames.
        Vec shake{uniform(sky_rng, -0.2, 0.2), uniform(sky_rng, -0.2, 0.2)};
        if (recipe.wobble_px > 0.0) {
            // The swing is drawn even when no gust comes, so each frame uses three draws and a
            // changed wobble_share leaves the swings of the other frames alone.
            const bool gust = unit(wobble_rng) < recipe.wobble_share;
            const Vec swing{uniform(wobble_rng, -recipe.wobble_px, recipe.wobble_px),
                            uniform(wobble_rng, -recipe.wobble_px, recipe.wobble_px)};
            if (gust) shake = {shake.x + swing.x, shake.y + swing.y};
        }
        t.seeing_sigma = uniform(sky_rng, recipe.seeing_min, recipe.seeing_max);
        const int span = recipe.jpeg_quality_max - recipe.jpeg_quality_min + 1;
        // Both ends of the quality range can occur: 85 to 95 gives a span of 11, and a draw of
        // 0.999 gives 10, hence 95.
        t.jpeg_quality = recipe.jpeg_quality_min + std::min(span - 1, static_cast<int>(unit(sky_rng) * span));
        const Vec sun = pointing.at(t.time_s);
        t.sun_cx = sun.x + shake.x;
        t.sun_cy = sun.y + shake.y;
        t.sun_r = recipe.sun_r;
        const Vec p = relative_position(recipe, t.time_s);
        // The moon is placed from the shaken sun, so shake and drift move both discs together and
        // their separation stays that of the path.
        t.moon_cx = t.sun_cx + recipe.sun_r * (p.x * along.x + p.y * across.x);
        t.moon_cy = t.sun_cy + recipe.sun_r * (p.x * along.y + p.y * across.y);
        t.moon_r = recipe.moon_ratio * recipe.sun_r;
        // A frame without filter shows beads while some photosphere is left between the moon's mountains,
        // whether it belongs to a burst or to a bracket: on an oblique path the limb clears them slowly.
        if (!t.filtered) {
            // The sun and moon fields must be filled in by now, because the frame recipe is built
            // from them. The result replaces the class from the schedule.
            const bool bare = visible_photosphere_area(eclipse_frame_recipe_for(recipe, t)) > 0.0;
            t.cls = bare ? EclipseClass::beads : EclipseClass::totality;
        }
        truths.push_back(t);
    }
    return truths;
}

EclipseFrameRecipe eclipse_frame_recipe_for(const EclipseSeriesRecipe& recipe,
                                            const EclipseFrameTruth& truth) {
    EclipseFrameRecipe f;
    f.width = recipe.width;
    f.height = recipe.height;
    f.sun_cx = truth.sun_cx;
    f.sun_cy = truth.sun_cy;
    f.sun_r = truth.sun_r;
    f.moon_cx = truth.moon_cx;
    f.moon_cy = truth.moon_cy;
    f.moon_r = truth.moon_r;
    // Arcseconds become pixels through the sun's radius: 2 arcsec on a sun of 1000 arcsec and 120
    // px is 0.24 px.
    f.moon_limb_relief = recipe.sun_r * recipe.limb_relief_arcsec / recipe.sun_r_arcsec;
    // Seed and angle are those of the series, so the moon keeps the same limb in the same position
    // in each frame.
    f.moon_limb_angle_deg = static_cast<double>(recipe.seed % 360u);
    f.filtered = truth.filtered;
    f.exposure = truth.exposure;
    f.seeing_sigma = truth.seeing_sigma;
    f.noise_sigma = recipe.noise_sigma;
    f.bit_depth = recipe.bit_depth;
    f.corona = series_corona(recipe);
    f.features_seed = recipe.seed;
    // Adding the index gives each frame of a series its own noise. The factor keeps series with
    // neighbouring seeds apart for 7919 frames: seed 1 starts at 7920, seed 2 at 15839.
    f.seed = recipe.seed * 7919u + static_cast<unsigned>(truth.index) + 1u;
    return f;
}

std::vector<EclipseFrameTruth> write_eclipse_series(const std::filesystem::path& dir,
                                                    const EclipseSeriesRecipe& recipe) {
    std::filesystem::create_directories(dir);
    const std::vector<EclipseFrameTruth> truths = plan_eclipse_series(recipe);
    std::ofstream csv(dir / "truth.csv", std::ios::binary | std::ios::trunc);
    csv << "file,class,time_s,sun_cx,sun_cy,sun_r,moon_cx,moon_cy,moon_r,filtered,exposure,seeing_sigma,"
           "jpeg_quality\n";
    for (const EclipseFrameTruth& t : truths) {
        const cv::Mat frame = render_eclipse_frame(eclipse_frame_recipe_for(recipe, t));
        // The image comes first, since the capture time is written into the finished file.
        write_image(dir / t.file, frame, t.jpeg_quality);
        if (recipe.capture_times) write_capture_time(dir / t.file, recipe, t.time_s);
        csv << t.file.string() << ',' << eclipse_class_name(t.cls) << ',' << number_text(t.time_s) << ','
            << number_text(t.sun_cx) << ',' << number_text(t.sun_cy) << ',' << number_text(t.sun_r) << ','
            << number_text(t.moon_cx) << ',' << number_text(t.moon_cy) << ',' << number_text(t.moon_r) << ','
            << (t.filtered ? 1 : 0) << ',' << number_text(t.exposure) << ',' << number_text(t.seeing_sigma)
            << ',' << t.jpeg_quality << '\n';
    }
    csv.flush();
    // A stream keeps its error state, so this one check after the flush covers a failed open as
    // well as failed writes.
    if (!csv) throw std::runtime_error("cannot write " + (dir / "truth.csv").string());
    return truths;
}

std::vector<EclipseFrameTruth> read_eclipse_truth(const std::filesystem::path& csv_path) {
    const TruthTable table(csv_path);
    // The columns not listed here are optional; where one is absent, the field keeps its default.
    table.require({"file", "class", "time_s", "sun_cx", "sun_cy", "sun_r", "moon_cx", "moon_cy", "moon_r"});
    std::vector<EclipseFrameTruth> truths;
    for (std::size_t row = 0; row < table.rows(); ++row) {
        const auto num = [&](const char* name) { return table.number(row, name); };
        EclipseFrameTruth t;
        // The index is the row's position, which matches the planned index because rows are
        // written in that order.
        t.index = static_cast<int>(truths.size());
        t.file = table.text(row, "file");
        const std::string cls = table.text(row, "class");
        if (cls == "partial") {
            t.cls = EclipseClass::partial;
        } else if (cls == "beads") {
            t.cls = EclipseClass::beads;
        } else if (cls == "totality") {
            t.cls = EclipseClass::totality;
        } else if (cls == "annular") {
            t.cls = EclipseClass::annular;
        } else {
            throw std::runtime_error("truth.csv: unknown class " + cls);
        }
        t.time_s = num("time_s");
        t.sun_cx = num("sun_cx");
        t.sun_cy = num("sun_cy");
        t.sun_r = num("sun_r");
        t.moon_cx = num("moon_cx");
        t.moon_cy = num("moon_cy");
        t.moon_r = num("moon_r");
        if (table.has("filtered")) t.filtered = table.text(row, "filtered") == "1";
        if (table.has("exposure")) t.exposure = num("exposure");
        if (table.has("seeing_sigma")) t.seeing_sigma = num("seeing_sigma");
        if (table.has("jpeg_quality")) t.jpeg_quality = static_cast<int>(num("jpeg_quality"));
        truths.push_back(t);
    }
    return truths;
}

EclipseSeriesRecipe small_eclipse() { return EclipseSeriesRecipe{}; }

EclipseSeriesRecipe realistic_eclipse() {
    EclipseSeriesRecipe r;
    r.width = 3000;
    r.height = 2000;
    r.sun_r = 400.0;
    r.knock_px = 6.0;
    return r;
}

EclipseSeriesRecipe small_annular() {
    EclipseSeriesRecipe r;
    r.annular = true;
    // A ratio below 1 lets the moon fit inside the sun's disc; the ring then lasts while the
    // centres are within 0.045 sun radii.
    r.moon_ratio = 0.955;
    return r;
}

}  // namespace sun_align::synth
