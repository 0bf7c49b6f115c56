// Time in an eclipse series: capture times from EXIF, and the moon's motion relative to the sun fitted
// over an irregular schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "eclipse/relative_motion.hpp"
#include "sun_align/capture_time.hpp"
#include "temp_dir.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace sun_align;

namespace {

// 2024-04-08 18:17:20 UTC, the moment the table's rows are written around.
constexpr double base = 1712600240.0;

// One set of EXIF texts and the moment they stand for, in seconds since 1970 UTC. An empty
// expected value means that the texts must give no time at all.
struct TimeCase {
    std::string name;
    std::string date_time, sub_sec, offset;
    std::optional<double> expected;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class CaptureTimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CaptureTimeText, ReadsTheMomentOrNothing) {
    const TimeCase& c = GetParam();
    const auto t = parse_capture_time(c.date_time, c.sub_sec, c.offset);
    // Has to be an assertion: once both sides agree on whether there is a value, *c.expected below
    // cannot be read while empty.
    ASSERT_EQ(t.has_value(), c.expected.has_value());
    if (t) {
        // Doubles of this size, about 1.7e9, are some 2.4e-7 apart, so a much tighter tolerance
        // than a microsecond would test rounding rather than parsing.
        EXPECT_NEAR(*t, *c.expected, 1e-6);
    }
}

// Only the date text decides whether there is a time; an unreadable fraction or offset is dropped
// and the rest kept. The offset is subtracted to reach UTC: 13:17:20 at -05:00 is 18:17:20, and so
// is 23:47:20 at +05:30. Without an offset the text is taken as UTC. Sub-seconds are decimal
// places, so "5" is 0.5 s and "05" is 0.05 s. The padded case passes its length, 19 characters and
// two NULs, because a string built from the bare literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Exif, CaptureTimeText,
    ::testing::Values(TimeCase{"whole_second", "2024:04:08 18:17:20", "", "", base},
                      TimeCase{"sub_seconds", "2024:04:08 18:17:20", "25", "", base + 0.25},
                      TimeCase{"sub_seconds_leading_zero", "2024:04:08 18:17:20", "05", "", base + 0.05},
                      TimeCase{"offset_west", "2024:04:08 13:17:20", "", "-05:00", base},
                      TimeCase{"offset_east_half_hour", "2024:04:08 23:47:20", "5", "+05:30", base + 0.5},
                      TimeCase{"padded_with_nuls_and_blanks", std::string("2024:04:08 18:17:20\0\0", 21),
                               "25  ", " ", base + 0.25},
                      TimeCase{"across_midnight_leap_day", "2024:02:29 23:59:59", "", "", 1709251199.0},
                      TimeCase{"unreadable_sub_seconds_left_out", "2024:04:08 18:17:20", "2x", "", base},
                      TimeCase{"unreadable_offset_left_out", "2024:04:08 18:17:20", "", "+5:00", base},
                      TimeCase{"offset_beyond_any_zone_left_out", "2024:04:08 18:17:20", "", "+23:00", base},
                      TimeCase{"blank_as_cameras_write_unknown", "    :  :     :  :  ", "", "", std::nullopt},
                      TimeCase{"empty", "", "", "", std::nullopt},
                      TimeCase{"month_13", "2024:13:08 18:17:20", "", "", std::nullopt},
                      TimeCase{"february_30", "2024:02:30 18:17:20", "", "", std::nullopt},
                      TimeCase{"hour_24", "2024:04:08 24:00:00", "", "", std::nullopt},
                      TimeCase{"dashes_instead_of_colons", "2024-04-08 18:17:20", "", "", std::nullopt},
                      TimeCase{"signs_in_fields", "2024:-4:08 18:17:20", "", "", std::nullopt},
                      TimeCase{"trailing_garbage", "2024:04:08 18:17:20 junk", "", "", std::nullopt},
                      TimeCase{"truncated", "2024:04:08 18:17", "", "", std::nullopt},
                      TimeCase{"year_zero", "0000:01:01 00:00:00", "", "", std::nullopt},
                      TimeCase{"huge_sub_seconds_kept_finite", "2024:04:08 18:17:20", std::string(5000, '9'),
                               "", base + 1.0}),
    [](const auto& param_info) { return param_info.param.name; });

void write_jpeg_with_exif(const std::filesystem::path& path,
                          const std::vector<std::pair<std::string, std::string>>& tags) {
    // The image has to exist before Exiv2 can open it, so OpenCV writes a plain one first and the
    // tags are added to that file afterwards.
    cv::imwrite(path.string(), cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 40, 40)));
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const auto& [key, value] : tags) exif[key] = value;
    image->setExifData(exif);
    image->writeMetadata();
}

TEST(CaptureTimeFile, ReadsAllThreeTagsAndNothingFromFilesWithoutThem) {
    TempDir tmp;
    write_jpeg_with_exif(tmp / "timed.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:04:08 13:17:20"},
                                             {"Exif.Photo.SubSecTimeOriginal", "75"},
                                             {"Exif.Photo.OffsetTimeOriginal", "-05:00"}});
    // Holds a valid date, but in another tag. It must not be used in place of DateTimeOriginal.
    write_jpeg_with_exif(tmp / "digitised_only.jpg",
                         {{"Exif.Photo.DateTimeDigitized", "2024:04:08 13:17:20"}});
    cv::imwrite((tmp / "bare.png").string(), cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)));
    {
        // The inner block closes the stream, so the bytes are on disk before the file is read.
        // They start like a JPEG with an APP1 segment that announces 65535 bytes, of which only
        // 100 follow.
        std::ofstream junk(tmp / "junk.jpg", std::ios::binary);
        junk << "\xFF\xD8\xFF\xE1\xFF\xFF" << std::string(100, 'E');
    }
    const auto timed = read_capture_time(tmp / "timed.jpg");
    ASSERT_TRUE(timed.has_value());
    // 13:17:20 at five hours west is 18:17:20 UTC, and "75" adds 0.75 s. Dropping any of the three
    // tags would miss this value.
    EXPECT_NEAR(*timed, base + 0.75, 1e-6);
    EXPECT_FALSE(read_capture_time(tmp / "digitised_only.jpg"));
    EXPECT_FALSE(read_capture_time(tmp / "bare.png"));
    EXPECT_FALSE(read_capture_time(tmp / "junk.jpg"));
    // This file was not created. Like the damaged one it must give an empty result, as an
    // exception would fail the test.
    EXPECT_FALSE(read_capture_time(tmp / "missing.jpg"));
}

// An eclipse script's schedule: minutes apart, then bursts a second apart before and after the gap of
// totality, where no partial frame exists.
std::vector<double> eclipse_schedule() {
    std::vector<double> t;
    // The loops give 78 times in rising order, with steps from 0.9 s to 420 s. Between 3909.1 s
    // and 4160 s there is no sample, and the fit is judged inside that hole.
    for (double s = 0.0; s < 3600.0; s += 300.0) t.push_back(s);
    for (double s = 3600.0; s < 3900.0; s += 15.0) t.push_back(s);
    for (double s = 3900.0; s < 3910.0; s += 1.3) t.push_back(s);
    for (double s = 4160.0; s < 4170.0; s += 0.9) t.push_back(s);
    for (double s = 4170.0; s < 4500.0; s += 20.0) t.push_back(s);
    for (double s = 4500.0; s < 8000.0; s += 420.0) t.push_back(s);
    return t;
}

cv::Point2d true_offset(double t) {
    // Time is counted from the middle of the gap, (3910 + 4160) / 2 = 4035, where the linear terms
    // alone are the speed. The quadratic terms are small but matter over the series: at t = 0 the
    // one in x amounts to about 3.3 px, so a straight line would not do.
    const double u = t - 4035.0;
    return {0.082 * u + 2.0e-7 * u * u, 1.5 + 0.011 * u - 1.0e-7 * u * u};
}

struct MotionCase {
    std::string name;
    double noise_px;
    int outlier_every;    ///< every n-th sample is off by whole pixels (a cloud, a bad fit); 0: none
    double tolerance_px;  ///< at the times of totality
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

// Each case fits samples of true_offset, with its own noise and outliers, and compares the result
// with the undisturbed curve.
class RelativeMotionFit : public ::testing::TestWithParam<MotionCase> {};

TEST_P(RelativeMotionFit, PredictsTheOffsetAcrossTheGapOfTotality) {
    const MotionCase& c = GetParam();
    // A fixed seed gives the same noise on every run, so the tolerances in the table are met or
    // missed reproducibly.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, c.noise_px);
    std::vector<eclipse::OffsetSample> samples;
    const auto times = eclipse_schedule();
    for (std::size_t i = 0; i < times.size(); ++i) {
        const cv::Point2d o = true_offset(times[i]);
        double dx = o.x + noise(rng), dy = o.y + noise(rng);
        // With outlier_every = 5 this hits samples 3, 8, 13 and so on, 15 of the 78. The remainder
        // 3 needs a value of at least 4; a smaller one would add no outliers. They all point the
        // same way, so a plain average would be pulled by about 1.7 px in x.
        if (c.outlier_every > 0 && i % static_cast<std::size_t>(c.outlier_every) == 3) {
            dx += 9.0;
            dy -= 6.0;
        }
        samples.push_back({times[i], dx, dy, 1.0});
    }
    // Given out of time order: the fit must not rely on it.
    std::swap(samples.front(), samples.back());
    const auto m = eclipse::fit_relative_motion(samples);
    ASSERT_TRUE(m.has_value());
    // Eleven times from 3920 s to 4150 s, all inside the gap, so each prediction has to be carried
    // by the samples on both sides.
    for (double t = 3920.0; t <= 4150.0; t += 23.0) {
        const cv::Point2d p = m->at(t);
        const cv::Point2d o = true_offset(t);
        EXPECT_NEAR(p.x, o.x, c.tolerance_px) << "t = " << t;
        EXPECT_NEAR(p.y, o.y, c.tolerance_px) << "t = " << t;
    }
    // At the middle of the gap the quadratic terms have no slope, which leaves hypot(0.082,
    // 0.011), about 0.083 px per second.
    EXPECT_NEAR(m->speed(4035.0), std::hypot(0.082, 0.011), 0.002);
}

// The tolerance of 0.12 px is below the noise of 0.15 px on a single sample, which only a fit over
// many samples can reach. With outliers of 9 and 6 px it rises merely to 0.15 px, so they must
// hardly count.
INSTANTIATE_TEST_SUITE_P(IrregularSchedule, RelativeMotionFit,
                         ::testing::Values(MotionCase{"exact", 0.0, 0, 1e-6},
                                           MotionCase{"noisy", 0.15, 0, 0.12},
                                           MotionCase{"noisy_with_outliers", 0.15, 5, 0.15}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(RelativeMotionFit, NeedsThreeDistinctTimesAndStaysStraightOnFew) {
    // No samples must give no fit. The next call has three samples but only the two times 5 and 6,
    // and that is not enough either.
    EXPECT_FALSE(eclipse::fit_relative_motion({}));
    EXPECT_FALSE(
        eclipse::fit_relative_motion({{5.0, 1.0, 1.0, 1.0}, {5.0, 2.0, 1.0, 1.0}, {6.0, 1.0, 2.0, 1.0}}));
    const auto line =
        eclipse::fit_relative_motion({{0.0, 0.0, 1.0, 1.0}, {10.0, 1.0, 1.0, 1.0}, {30.0, 3.0, 1.0, 1.0}});
    ASSERT_TRUE(line.has_value());
    // Three times would determine a parabola exactly, but it would follow every error in them. The
    // fit stays at degree 1, here x = 0.1 * t, which gives 2 at t = 20 and still 10 at t = 100,
    // far beyond the last sample at 30.
    EXPECT_EQ(line->degree, 1);
    EXPECT_NEAR(line->at(20.0).x, 2.0, 1e-9);
    EXPECT_NEAR(line->at(100.0).x, 10.0, 1e-9);
}

}  // namespace
