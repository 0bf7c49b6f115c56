// The truth comes from the same ephemeris as the run; what is checked is that the run turns the frames
// back by it, measured on the pixels.
#include "sky_series.hpp"

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

// Exiv2 0.27 hands its images out as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "sun_align/sky_place.hpp"
#include "sun_align/text_format.hpp"
#include "textured_disc.hpp"

namespace sun_align::synth {
namespace {

using namespace std::chrono;

// Splits an angle into the three EXIF rationals, with seconds kept to 1/10000. The sign is dropped
// here and must go into the matching Ref tag. For 40.5125 the parts are 40/1, 30/1 and
// 450000/10000, that is 40 degrees 30 minutes 45 seconds.
Exiv2::URationalValue degrees_minutes_seconds(double value) {
    const double a = std::abs(value);
    const auto deg = static_cast<std::uint32_t>(a);
    const auto min = static_cast<std::uint32_t>((a - deg) * 60.0);
    const double sec = (a - deg - min / 60.0) * 3600.0;
    Exiv2::URationalValue v;
    v.value_.emplace_back(deg, 1);
    v.value_.emplace_back(min, 1);
    v.value_.emplace_back(static_cast<std::uint32_t>(std::lround(sec * 10000.0)), 10000);
    return v;
}

std::string two(long long v) { return format_zero_padded(v, 2); }

}  // namespace

void write_sky_exif(const std::filesystem::path& file, const SkyExif& tags) {
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        // The existing tags are read and edited as a set, because setExifData replaces the whole
        // set: starting from an empty one would lose what the file already carries.
        Exiv2::ExifData exif = image->exifData();
        if (!tags.date_time_original.empty()) exif["Exif.Photo.DateTimeOriginal"] = tags.date_time_original;
        if (!tags.sub_sec_time_original.empty())
            exif["Exif.Photo.SubSecTimeOriginal"] = tags.sub_sec_time_original;
        if (!tags.offset_time_original.empty())
            exif["Exif.Photo.OffsetTimeOriginal"] = tags.offset_time_original;
        if (tags.gps) {
            // The hemisphere letter carries the sign that degrees_minutes_seconds removes; zero
            // counts as N or E.
            exif["Exif.GPSInfo.GPSLatitudeRef"] = tags.gps->latitude_deg < 0 ? "S" : "N";
            exif["Exif.GPSInfo.GPSLatitude"] = degrees_minutes_seconds(tags.gps->latitude_deg);
            exif["Exif.GPSInfo.GPSLongitudeRef"] = tags.gps->longitude_deg < 0 ? "W" : "E";
            exif["Exif.GPSInfo.GPSLongitude"] = degrees_minutes_seconds(tags.gps->longitude_deg);
        }
        image->setExifData(exif);
        image->writeMetadata();
    } catch (const Exiv2::AnyError& e) {
        throw std::runtime_error("cannot write EXIF to " + file.string() + ": " + e.what());
    }
}

// For each frame this works out the instant, asks sky_place for the parallactic angle, renders the
// disc turned by it, saves the JPEG and then tags it. The seed fixes the jitter, which takes two
// draws per frame, x before y.
std::vector<SkyFrameTruth> write_sky_series(const std::filesystem::path& dir, const SkySeriesRecipe& recipe) {
    std::filesystem::create_directories(dir);
    std::mt19937 rng(recipe.seed);
    std::uniform_real_distribution<double> jitter(-recipe.jitter_px, recipe.jitter_px);
    std::vector<SkyFrameTruth> truths;
    for (int i = 0; i < recipe.n_frames; ++i) {
        const sys_time<seconds> utc = recipe.start + recipe.interval * i;
        const double q =
            rotation::sky_place(recipe.body, rotation::UtcInstant(utc), recipe.where).parallactic_angle_deg;
        SkyFrameTruth truth;
        // Numbers start at 1 and are padded to four digits, so index 0 becomes sky_0001.jpg and
        // the names sort in time order.
        truth.file = "sky_" + std::string(i + 1 < 1000 ? "0" : "") + (i + 1 < 100 ? "0" : "") +
                     (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".jpg";
        // The path starts half the total drift before the middle of the frame, which keeps the
        // disc near the centre. With the defaults x runs from 240 - 9.75 = 230.25 to 248.25 over
        // 13 frames, before jitter.
        truth.cx = static_cast<double>(recipe.width) / 2.0 - recipe.drift_x * recipe.n_frames / 2.0 +
                   recipe.drift_x * i + jitter(rng);
        truth.cy = static_cast<double>(recipe.height) / 2.0 - recipe.drift_y * recipe.n_frames / 2.0 +
                   recipe.drift_y * i + jitter(rng);
        truth.parallactic_deg = q;
        truth.turn_deg = -q;  // north lies q clockwise of up
        TexturedDisc disc;
        disc.size = cv::Size(recipe.width, recipe.height);
        disc.centre = cv::Point2d(truth.cx, truth.cy);
        disc.r = recipe.r;
        disc.turn_deg = truth.turn_deg;
        disc.maria = recipe.body == rotation::Body::moon;
        // The same seed goes to the renderer for each frame, so frames differ by turn and centre
        // and not by a newly seeded pattern.
        disc.seed = recipe.seed;
        cv::Mat frame = render_textured_disc(disc);
        // An empty kernel size lets OpenCV derive it from sigma.
        if (recipe.seeing_sigma > 0.0) cv::GaussianBlur(frame, frame, cv::Size(), recipe.seeing_sigma);
        const auto path = dir / truth.file;
        if (!cv::imwrite(path.string(), frame, {cv::IMWRITE_JPEG_QUALITY, recipe.jpeg_quality}))
            throw std::runtime_error("cannot write " + path.string());

        // The camera clock is UTC plus the offset: 11:00 with 120 minutes reads 13:00. Date and
        // time are both taken from this shifted value, since the shift can cross midnight.
        const local_seconds local(utc.time_since_epoch() + minutes(recipe.utc_offset_minutes));
        const auto day = floor<days>(local);
        const year_month_day date(day);
        const hh_mm_ss<seconds> clock(local - day);
        SkyExif tags;
        tags.date_time_original = std::to_string(static_cast<int>(date.year())) + ":" +
                                  two(static_cast<unsigned>(date.month())) + ":" +
                                  two(static_cast<unsigned>(date.day())) + " " + two(clock.hours().count()) +
                                  ":" + two(clock.minutes().count()) + ":" + two(clock.seconds().count());
        tags.sub_sec_time_original = "00";
        // Leaving out the tag does not change the clock text, which is still local time, so a
        // reader then has to learn the offset some other way.
        if (recipe.write_offset) {
            // The sign is written apart from the digits, because dividing a negative number would
            // put a minus into both parts: -90 gives -01:30.
            const int m = std::abs(recipe.utc_offset_minutes);
            tags.offset_time_original =
                (recipe.utc_offset_minutes < 0 ? "-" : "+") + two(m / 60) + ":" + two(m % 60);
        }
        if (recipe.write_gps) tags.gps = recipe.where;
        // Tagging comes after imwrite because write_sky_exif opens an existing file.
        write_sky_exif(path, tags);
        truths.push_back(truth);
    }
    return truths;
}

}  // namespace sun_align::synth

#pragma GCC diagnostic pop
