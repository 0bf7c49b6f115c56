// The eclipse series: a photographer's irregular schedule, the moon's true motion, the knocked camera,
// capture times that read back, reproducible seeds; and the yardstick that measures runs over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "eclipse_landing.hpp"
#include "eclipse_series.hpp"
#include "temp_dir.hpp"

namespace sun_align::synth {
namespace {

// Checks the generated eclipse series and the measurement of runs over it. A recipe goes into
// plan_eclipse_series, which gives one truth row per frame, and the tests compare those rows with
// the contact times, the moon's rate, the filter changes and the seed. The capture time tests go
// on to disk: write_eclipse_series stores the frames and truth.csv, and both are read back. The
// landing tests use no generated series, but hand-made truth rows and log entries whose errors can
// be worked out on paper. of_class keeps the order of its input, so on a planned series front()
// and back() are a class's earliest and latest frames.
std::vector<EclipseFrameTruth> of_class(const std::vector<EclipseFrameTruth>& truths, EclipseClass cls) {
    std::vector<EclipseFrameTruth> out;
    std::copy_if(truths.begin(), truths.end(), std::back_inserter(out),
                 [&](const auto& t) { return t.cls == cls; });
    return out;
}

TEST(EclipseSeries, ScriptIsIrregularAndRunsThroughEveryPhaseInOrder) {
    const EclipseSeriesRecipe recipe = small_eclipse();
    const auto truths = plan_eclipse_series(recipe);
    const Contacts c = eclipse_contacts(recipe);
    ASSERT_GT(truths.size(), 100u);
    // Gaps are rounded to whole seconds so that small deviations from the schedule fall together
    // and can be looked up as exact doubles. The set is sorted, so its ends are the shortest and
    // longest gap: 1 s and 120 s give a ratio of 120, above the 60 asked for below.
    std::set<double> gaps;
    for (std::size_t i = 1; i < truths.size(); ++i) {
        // Strictly later, not just no earlier: two frames at the same time would fail here, and
        // the checks on first and last frames below rely on this order.
        ASSERT_GT(truths[i].time_s, truths[i - 1].time_s);
        gaps.insert(std::round(truths[i].time_s - truths[i - 1].time_s));
    }
    // Minutes apart through the filter, then bursts a second or a few apart.
    EXPECT_TRUE(gaps.count(120.0) && gaps.count(15.0) && gaps.count(1.0)) << "gaps from 1 s to 120 s";
    EXPECT_GE(*gaps.rbegin() / *gaps.begin(), 60.0);
    for (const auto& t : truths) {
        SCOPED_TRACE(t.file.string());
        // The filter is off from 14 s before second contact to 14 s after third contact, and on at
        // other times. A partial frame must lie outside that window, while a frame classed as
        // totality may miss the contacts by less than a second.
        const bool central = t.time_s > c.c2 - 14.0 && t.time_s < c.c3 + 14.0;
        EXPECT_EQ(t.filtered, !central);
        if (t.cls == EclipseClass::partial) {
            EXPECT_FALSE(central);
        }
        if (t.cls == EclipseClass::totality) {
            EXPECT_TRUE(t.time_s > c.c2 - 1.0 && t.time_s < c.c3 + 1.0);
        }
    }
    const auto beads = of_class(truths, EclipseClass::beads);
    // At least two, as the next lines want one bead frame before second contact and another after
    // third contact. The assertion also keeps front() and back() from being called on an empty
    // vector.
    ASSERT_GE(beads.size(), 2u);
    EXPECT_LT(beads.front().time_s, c.c2);
    EXPECT_GT(beads.back().time_s, c.c3);
    // Totality in brackets of three exposures a second apart.
    const auto totality = of_class(truths, EclipseClass::totality);
    int brackets = 0;
    // Slides a window of three over the totality frames. The condition is written i + 2 < size
    // because size() - 2 would wrap around for fewer than two frames. A bracket is not counted
    // twice: the window after a match starts at exposure 8, not 1.
    for (std::size_t i = 0; i + 2 < totality.size(); ++i) {
        if (totality[i].exposure == 1.0 && totality[i + 1].exposure == 8.0 &&
            totality[i + 2].exposure == 64.0) {
            ++brackets;
            EXPECT_NEAR(totality[i + 2].time_s - totality[i].time_s, 2.0, 1e-9);
        }
    }
    EXPECT_GE(brackets, 5);
}

// One eclipse geometry. moon_ratio is the moon's radius over the sun's, so a value below 1 leaves
// a ring of sun and makes the series annular.
struct ContactsCase {
    const char* name;
    double moon_ratio;
    double impact;
};

class EclipseGeometry : public testing::TestWithParam<ContactsCase> {};

TEST_P(EclipseGeometry, MoonMovesAtTheRealRateAndHidesWhatItsClassSays) {
    EclipseSeriesRecipe recipe = small_eclipse();
    recipe.width = 320;
    recipe.height = 240;
    recipe.sun_r = 60.0;
    recipe.moon_ratio = GetParam().moon_ratio;
    recipe.impact = GetParam().impact;
    // Derived from the ratio so that the two cannot disagree: 0.955 gives an annular series, while
    // 1.02, 1.05 and 1.08 give total ones.
    recipe.annular = recipe.moon_ratio < 1.0;
    const auto truths = plan_eclipse_series(recipe);
    // The recipe gives the rate in arcseconds, the truth is in pixels. The sun's radius is known
    // in both units, so their quotient is the scale: a sun of 960 arcsec drawn with 60 px would
    // give 1/16 px per arcsec.
    const double rate = recipe.sun_r * recipe.rate_arcsec_per_s / recipe.sun_r_arcsec;  // px/s
    for (std::size_t i = 1; i < truths.size(); ++i) {
        const auto& a = truths[i - 1];
        const auto& b = truths[i];
        const double dt = b.time_s - a.time_s;
        if (dt < 60.0) continue;  // the moon's path bends a little: compare over long steps
        // The moon's place is taken relative to the sun in each frame before the two are compared.
        // Whatever shifts both together, such as drift or a knock of the camera, cancels out and
        // only the moon's own motion remains.
        const double moved = std::hypot((b.moon_cx - b.sun_cx) - (a.moon_cx - a.sun_cx),
                                        (b.moon_cy - b.sun_cy) - (a.moon_cy - a.sun_cy));
        EXPECT_NEAR(moved / dt, rate, 0.02 * rate) << a.file << " to " << b.file;
    }
    for (const auto& t : truths) {
        SCOPED_TRACE(t.file.string());
        EXPECT_DOUBLE_EQ(t.moon_r, recipe.moon_ratio * t.sun_r);
        const double area = visible_photosphere_area(eclipse_frame_recipe_for(recipe, t));
        const double gap = std::hypot(t.moon_cx - t.sun_cx, t.moon_cy - t.sun_cy);
        // Each class is held against the geometry it claims. Totality must leave exactly no
        // photosphere, without a tolerance, while beads and partial frames must leave some. An
        // annular frame needs the whole moon inside the sun's disc: with radii of 60 and 57.3 px
        // the centres may be at most 2.7 px apart.
        switch (t.cls) {
            case EclipseClass::totality:
                EXPECT_EQ(area, 0.0);
                break;
            case EclipseClass::beads:
                EXPECT_GT(area, 0.0);
                break;
            case EclipseClass::annular:
                EXPECT_LE(gap, t.sun_r - t.moon_r);
                break;
            case EclipseClass::partial:
                EXPECT_GT(area, 0.0);
                break;
        }
    }
    // The switch above only judges classes that occur. Without this line a series that missed its
    // central phase would pass.
    EXPECT_FALSE(of_class(truths, recipe.annular ? EclipseClass::annular : EclipseClass::totality).empty());
}

INSTANTIATE_TEST_SUITE_P(Eclipses, EclipseGeometry,
                         testing::Values(ContactsCase{"central_total", 1.05, 0.01},
                                         ContactsCase{"grazing_total", 1.02, 0.012},
                                         ContactsCase{"large_moon", 1.08, 0.05},
                                         ContactsCase{"annular", 0.955, 0.01}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(EclipseSeries, CameraIsKnockedWhenTheFilterComesOffAndGoesOn) {
    EclipseSeriesRecipe recipe = small_eclipse();
    recipe.knock_px = 5.0;
    const auto truths = plan_eclipse_series(recipe);
    int knocks = 0;
    for (std::size_t i = 1; i < truths.size(); ++i) {
        const auto& a = truths[i - 1];
        const auto& b = truths[i];
        // Distance the sun's centre moves in the image from one frame to the next. It holds the
        // knock together with drift and shake, which is why the bounds below are wider than the
        // knock alone.
        const double jump = std::hypot(b.sun_cx - a.sun_cx, b.sun_cy - a.sun_cy);
        if (a.filtered != b.filtered) {
            ++knocks;
            // With a knock of 5 px the jump has to lie between 0.7 * 5 - 0.6 = 2.9 px and 1.3 * 5
            // + 0.6 = 7.1 px: 30 percent play in the knock itself and 0.6 px for what else moves
            // the sun.
            EXPECT_GT(jump, 0.7 * recipe.knock_px - 0.6) << b.file;
            EXPECT_LT(jump, 1.3 * recipe.knock_px + 0.6) << b.file;
        } else if (b.time_s - a.time_s <= 20.0) {
            EXPECT_LT(jump, 0.7) << b.file;  // drift and shake only
        }
    }
    // One knock when the filter comes off before totality and one when it goes back on. A
    // different count means that the filter state changed more or less often than that.
    EXPECT_EQ(knocks, 2);
}

TEST(EclipseSeries, RegularScheduleKeepsOneIntervalThroughTotality) {
    EclipseSeriesRecipe recipe = small_eclipse();
    recipe.regular = true;
    recipe.regular_interval_s = 7.0;
    recipe.regular_frames = 60;
    const auto truths = plan_eclipse_series(recipe);
    ASSERT_EQ(truths.size(), 60u);
    for (std::size_t i = 1; i < truths.size(); ++i) {
        // Sixty frames make 59 gaps of 7 s, 413 s in all, and none of them may turn into a burst
        // near totality. The tolerance is 1.5 ms.
        EXPECT_NEAR(truths[i].time_s - truths[i - 1].time_s, 7.0, 1.5e-3);
    }
    // The even schedule must still be long enough to reach from partial frames into totality, or
    // the check of the intervals would say nothing about the central phase.
    EXPECT_FALSE(of_class(truths, EclipseClass::totality).empty());
    EXPECT_FALSE(of_class(truths, EclipseClass::partial).empty());
}

TEST(EclipseSeries, SameSeedSameSeriesOtherSeedAnother) {
    const auto a = plan_eclipse_series(small_eclipse());
    const auto b = plan_eclipse_series(small_eclipse());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Compared without a tolerance: the same recipe has to give the same doubles, bit for bit,
        // in time, drift, moon position and seeing.
        EXPECT_EQ(a[i].time_s, b[i].time_s);
        EXPECT_EQ(a[i].sun_cx, b[i].sun_cx);
        EXPECT_EQ(a[i].moon_cy, b[i].moon_cy);
        EXPECT_EQ(a[i].seeing_sigma, b[i].seeing_sigma);
    }
    EclipseSeriesRecipe other = small_eclipse();
    other.seed = 2;
    const auto c = plan_eclipse_series(other);
    // One frame well inside the series is enough to show that the seed matters. Index 10 exists
    // because this recipe plans more than 100 frames, which the first test asserts.
    EXPECT_NE(a[10].sun_cx, c[10].sun_cx);
}

// A moment given as mid-eclipse plus an offset in seconds, with the two EXIF texts it must turn
// into. The input date is written with dashes, the EXIF date with colons, and the fraction is
// three digits of milliseconds.
struct TimeCase {
    const char* name;
    const char* mid;
    double offset_s;
    const char* date_time;
    const char* sub_sec;
};

class EclipseCaptureTime : public testing::TestWithParam<TimeCase> {};

TEST_P(EclipseCaptureTime, CarriesSecondsIntoMinutesHoursAndDays) {
    const TimeCase c = GetParam();
    EclipseSeriesRecipe recipe;
    recipe.mid_eclipse = c.mid;
    const CaptureTime t = capture_time(recipe, c.offset_s);
    EXPECT_EQ(t.date_time, c.date_time);
    EXPECT_EQ(t.sub_sec, c.sub_sec);
}

INSTANTIATE_TEST_SUITE_P(
    Times, EclipseCaptureTime,
    testing::Values(TimeCase{"same_second", "2026-08-12 18:29:30", 0.25, "2026:08:12 18:29:30", "250"},
                    TimeCase{"before_mid", "2026-08-12 18:29:30", -0.25, "2026:08:12 18:29:29", "750"},
                    TimeCase{"next_day", "2026-08-12 23:59:59", 1.5, "2026:08:13 00:00:00", "500"},
                    TimeCase{"new_year", "2026-12-31 23:59:00", 3600.004, "2027:01:01 00:59:00", "004"},
                    TimeCase{"hour_back", "2024-04-08 20:00:00", -3600.001, "2024:04:08 18:59:59", "999"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A missing tag gives an empty string instead of an error, so a test can ask for absence by
// comparing with "". A tag that is present but empty looks the same.
std::string exif_text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

TEST(EclipseSeries, CaptureTimesReadBackFromEveryFrame) {
    TempDir dir;
    EclipseSeriesRecipe recipe = small_eclipse();
    // Small frames keep the test quick, as this one renders and writes image files. The sun is
    // shrunk along with the frame so that it still fits.
    recipe.width = 200;
    recipe.height = 160;
    recipe.sun_r = 40.0;
    recipe.regular = true;
    recipe.regular_frames = 4;
    recipe.regular_interval_s = 2.5;
    const auto truths = write_eclipse_series(dir.path(), recipe);
    ASSERT_EQ(truths.size(), 4u);
    for (const auto& t : truths) {
        SCOPED_TRACE(t.file.string());
        auto image = Exiv2::ImageFactory::open((dir / t.file).string());
        image->readMetadata();
        // The expected text comes from capture_time itself, so this checks only that it reaches
        // the file unchanged. Whether the text is right is settled by the table of cases above.
        const CaptureTime expected = capture_time(recipe, t.time_s);
        EXPECT_EQ(exif_text(image->exifData(), "Exif.Photo.DateTimeOriginal"), expected.date_time);
        EXPECT_EQ(exif_text(image->exifData(), "Exif.Photo.SubSecTimeOriginal"), expected.sub_sec);
        EXPECT_EQ(exif_text(image->exifData(), "Exif.Photo.OffsetTimeOriginal"), "+02:00");
    }
    // The truth file reads back what was planned.
    const auto read = read_eclipse_truth(dir / "truth.csv");
    ASSERT_EQ(read.size(), truths.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // The doubles must come back exactly, so truth.csv has to be written with enough digits to
        // restore each value. A fixed two or three decimals would fail here.
        EXPECT_EQ(read[i].file, truths[i].file);
        EXPECT_EQ(read[i].cls, truths[i].cls);
        EXPECT_EQ(read[i].time_s, truths[i].time_s);
        EXPECT_EQ(read[i].sun_cx, truths[i].sun_cx);
        EXPECT_EQ(read[i].moon_cy, truths[i].moon_cy);
        EXPECT_EQ(read[i].moon_r, truths[i].moon_r);
    }

    TempDir bare;
    // The same recipe without capture times goes into a directory of its own, so that no file of
    // the first series can be read by mistake.
    recipe.capture_times = false;
    const auto plain = write_eclipse_series(bare.path(), recipe);
    auto image = Exiv2::ImageFactory::open((bare / plain.front().file).string());
    image->readMetadata();
    EXPECT_EQ(exif_text(image->exifData(), "Exif.Photo.DateTimeOriginal"), "");
}

// The yardstick: truth and a hand-made log with known placements.
EclipseFrameTruth truth_row(const char* file, EclipseClass cls, double cx, double cy) {
    EclipseFrameTruth t;
    t.file = file;
    t.cls = cls;
    t.sun_cx = cx;
    t.sun_cy = cy;
    // Equal to the used radius in the log below, which makes the scale 1 until the last part of
    // the landing test changes it.
    t.sun_r = 100.0;
    return t;
}

TEST(EclipseLanding, ErrorsAreMeasuredFromThePartialFramesMedianLanding) {
    TempDir out;
    // Stands in for the run's output. Only the existence of these files matters, so one byte each
    // is enough. 3_c.jpg is there, but the log names 3_x.jpg, which must be reported as missing.
    for (const char* name : {"1_a.jpg", "2_b.jpg", "3_c.jpg", "4_d.jpg", "5_e.jpg"})
        std::ofstream(out / name) << "x";
    const std::vector<EclipseFrameTruth> truths = {truth_row("a.jpg", EclipseClass::partial, 300.0, 200.0),
                                                   truth_row("b.jpg", EclipseClass::partial, 310.0, 205.0),
                                                   truth_row("c.jpg", EclipseClass::partial, 320.0, 210.0),
                                                   truth_row("d.jpg", EclipseClass::beads, 330.0, 215.0),
                                                   truth_row("e.jpg", EclipseClass::totality, 340.0, 220.0),
                                                   truth_row("f.jpg", EclipseClass::totality, 350.0, 225.0),
                                                   truth_row("g.jpg", EclipseClass::partial, 1.0, 1.0)};
    // Landing = true - used: partials at (2, -1), (2, -1), (2.2, -1); beads 0.3/0.4 off; totality 1.2 off,
    // then one left out; g not in the log at all; the output of c named but never written.
    const std::vector<LogPlacement> log = {
        {"a.jpg", "1_a.jpg", false, 298.0, 201.0, 100.0}, {"b.jpg", "2_b.jpg", false, 308.0, 206.0, 100.0},
        {"c.jpg", "3_x.jpg", false, 317.8, 211.0, 100.0}, {"d.jpg", "4_d.jpg", false, 327.7, 215.6, 100.0},
        {"e.jpg", "5_e.jpg", false, 338.0, 222.2, 100.0}, {"f.jpg", "(uebersprungen)", true, 0.0, 0.0, 0.0}};
    const LandingReport report = measure_landing(truths, log, out.path());
    // Four classes exist but only three occur in the truth rows: a class without frames gets no
    // entry. The order is partial, beads, totality, and the indices below depend on it.
    ASSERT_EQ(report.classes.size(), 3u);
    const ClassLanding& partial = report.classes[0];
    // Frames are counted from the truth, so g.jpg is included although the log lacks it. Written
    // follows the log: c.jpg counts even though its output file is missing, which is reported
    // separately.
    EXPECT_EQ(partial.frames, 4);
    EXPECT_EQ(partial.written, 3);
    // The median landing of the partial frames is (2, -1). The third one lands at (2.2, -1) and is
    // therefore 0.2 px off, the other two not at all.
    EXPECT_NEAR(*partial.max, 0.2, 1e-9);
    const ClassLanding& beads = report.classes[1];
    EXPECT_EQ(beads.written, 1);
    // d.jpg lands at (2.3, -0.6), which is 0.3 and 0.4 px from the median and so 0.5 px in all.
    // With a single frame the percentile is that value.
    EXPECT_NEAR(*beads.p95, 0.5, 1e-9);
    const ClassLanding& totality = report.classes[2];
    EXPECT_EQ(totality.frames, 2);
    EXPECT_EQ(totality.written, 1);
    EXPECT_NEAR(*totality.max, 1.2, 1e-9);
    EXPECT_EQ(report.not_in_log, std::vector<std::string>{"g.jpg"});
    EXPECT_EQ(report.output_missing, std::vector<std::string>{"3_x.jpg"});

    // A run that scales every frame to one radius scales the landing offsets too.
    std::vector<LogPlacement> scaled = log;
    // With half the radius of the others this frame is enlarged by 100 / 50 = 2, and its landing
    // (2, -2.2) becomes (4, -4.4). Against the unchanged median (2, -1) that is (2, -3.4), about
    // 3.94 px instead of 1.2.
    scaled[4].used_r = 50.0;  // twice as large in the output
    const LandingReport doubled = measure_landing(truths, scaled, out.path(), true);
    EXPECT_NEAR(*doubled.classes[2].max, std::hypot(2.0 * 2.0 - 2.0, 2.0 * -2.2 + 1.0), 1e-9);
}

TEST(EclipseLanding, LogColumnsAreFoundByNameAndQuotedNamesKept) {
    TempDir dir;
    // Binary mode keeps the line ends as written here. The header begins with a byte order mark,
    // the lines end in CR LF, and the used columns stand in the order radius, cy, cx. A reader
    // that goes by position would swap the values, and one that keeps the CR would not find
    // used_cx_full, the last name.
    std::ofstream(dir / "log.csv", std::ios::binary)
        << "\xEF\xBB\xBFindex,output_file,source_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_r_full,used_"
           "cy_full,"
           "used_cx_full\r\n"
        << "0,\"1_a,b.jpg\",\"a,b.jpg\",,,,False,False,100.00,20.50,10.25\r\n"
        << "1,(uebersprungen),c.jpg,,,,False,True,0.00,0.00,0.00\r\n";
    const auto rows = read_log_placements(dir / "log.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].source_file, "a,b.jpg");
    EXPECT_EQ(rows[0].output_file, "1_a,b.jpg");
    // This row has empty raw fields and False under accepted, yet it is not a skipped one: a frame
    // can be placed without a measurement of its own.
    EXPECT_FALSE(rows[0].skipped);
    EXPECT_EQ(rows[0].used_cx, 10.25);
    EXPECT_EQ(rows[0].used_cy, 20.5);
    EXPECT_EQ(rows[0].used_r, 100.0);
    EXPECT_TRUE(rows[1].skipped);
}

}  // namespace
}  // namespace sun_align::synth
