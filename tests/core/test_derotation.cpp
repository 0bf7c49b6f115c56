// Capture time and place from EXIF, and the turn each frame gets from them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "files/camera_clock.hpp"
#include "outputs/rotation_log.hpp"
#include "rotation/derotation.hpp"
#include "rotation/gps_position.hpp"
#include "sky_series.hpp"
#include "sun_align/errors.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace sun_align::rotation {
namespace {

// Binary mode keeps the "\r\n" row ends as they are on disk, so RotationLog can compare the exact
// bytes on Windows too. A file that cannot be opened gives an empty string, which then fails the
// comparison.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An expected value of nullopt means that the parser must refuse the text as a whole. The time is
// a local_time because the EXIF clock reading names no zone by itself; capture_time_utc brings in
// the offset later.
struct DateCase {
    const char* date_time;
    const char* sub_seconds;
    std::optional<local_time<microseconds>> expected;
};

// The sub-second text holds the digits after the decimal point, not a count of milliseconds: "5"
// is 0.5 s, so 500 ms, and "12" is 120 ms. Digits beyond a microsecond are cut, not rounded:
// "0012345" is 1234.5 µs and gives 1234. A trailing space is tolerated, but a bad character in the
// fraction discards the whole time, even when the date is good.
TEST(CaptureTime, ParsesTheExifClockAndItsFraction) {
    const local_days day = local_days(year(2024) / 4 / 8);
    const DateCase cases[] = {
        {"2024:04:08 18:17:03", "", day + hours(18) + minutes(17) + seconds(3)},
        {"2024:04:08 18:17:03", "12", day + hours(18) + minutes(17) + seconds(3) + milliseconds(120)},
        {"2024:04:08 18:17:03", "5", day + hours(18) + minutes(17) + seconds(3) + milliseconds(500)},
        {"2024:04:08 18:17:03", "0012345", day + hours(18) + minutes(17) + seconds(3) + microseconds(1234)},
        {"2024:04:08 18:17:03 ", "", day + hours(18) + minutes(17) + seconds(3)},
        {"2024:02:30 10:00:00", "", std::nullopt},  // no such day
        {"2024-04-08 18:17:03", "", std::nullopt},
        {"    :  :     :  :  ", "", std::nullopt},  // what cameras write without a clock
        {"2024:04:08 24:00:00", "", std::nullopt},
        {"2024:04:08 18:17:03", "1a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date_time) + " / " + c.sub_seconds);
        EXPECT_EQ(detail::parse_exif_date_time(c.date_time, c.sub_seconds), c.expected);
    }
}

// An offset needs a sign and two digits each for hours and minutes. The sign covers the minutes as
// well: "-05:30" is -(5 × 60 + 30) = -330. The typographic minus U+2212 counts like the ASCII
// hyphen. +14:00 must pass while +19:00 and a minute value of 60 are refused.
TEST(CaptureTime, ParsesOffsetsFromUtc) {
    const struct {
        const char* text;
        std::optional<int> minutes;
    } cases[] = {{"+02:00", 120},         {"-05:30", -330},         {"\u221203:00", -180},
                 {"+00:00", 0},           {"+14:00", 840},          {"02:00", std::nullopt},
                 {"+2:00", std::nullopt}, {"+02:60", std::nullopt}, {"+19:00", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_utc_offset_minutes(c.text), c.minutes);
    }
}

// The offset is subtracted from the local time: 01:00 on 1 January at +120 minutes is 23:00 UTC on
// 31 December, so the case crosses a year boundary as well. Had the fallback of -300 won in the
// first check, the result would be 06:00 on 1 January. With neither offset there is no UTC time,
// rather than a silent assumption of zero.
TEST(CaptureTime, FrameOffsetWinsOverTheFallback) {
    const detail::CaptureTime with{local_days(year(2024) / 1 / 1) + hours(1), minutes(120)};
    const detail::CaptureTime without{with.local, std::nullopt};
    const auto utc = sys_days(year(2023) / 12 / 31) + hours(23);
    EXPECT_EQ(detail::capture_time_utc(with, minutes(-300)), utc);
    EXPECT_EQ(detail::capture_time_utc(without, minutes(120)), utc);
    EXPECT_EQ(detail::capture_time_utc(without, std::nullopt), std::nullopt);
}

// Latitude comes first, and spaces or a leading plus are accepted. Decimal commas are refused
// because "40,42,-3,70" splits into four parts, with no telling which belong together. In the
// table lat and lon are both set or both empty, so the check of lat alone decides whether a place
// is expected.
TEST(Location, ParsesLatitudeAndLongitude) {
    const struct {
        const char* text;
        std::optional<double> lat;
        std::optional<double> lon;
    } cases[] = {{"40.42,-3.70", 40.42, -3.70},
                 {" -33.9 , 18.4 ", -33.9, 18.4},
                 {"+51.5,0", 51.5, 0.0},
                 {"40,42,-3,70", std::nullopt, std::nullopt},  // decimal commas
                 {"91,0", std::nullopt, std::nullopt},
                 {"0,181", std::nullopt, std::nullopt},
                 {"40.4", std::nullopt, std::nullopt},
                 {"nord,ost", std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto place = parse_location(c.text);
        ASSERT_EQ(place.has_value(), c.lat.has_value());
        if (place) {
            EXPECT_DOUBLE_EQ(place->latitude_deg, *c.lat);
            EXPECT_DOUBLE_EQ(place->longitude_deg, *c.lon);
        }
    }
}

// The image has to be written before the tags: imwrite replaces the whole file, so a later call
// would drop the EXIF data. The pixels are a plain grey, since the tests using this helper read
// only the metadata.
fs::path frame_with(const fs::path& dir, const std::string& name, const synth::SkyExif& tags) {
    const fs::path file = dir / name;
    cv::imwrite(file.string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)));
    synth::write_sky_exif(file, tags);
    return file;
}

// EXIF keeps latitude and longitude as unsigned values with a separate N/S and E/W reference, so
// every combination of signs is tried. The longitude -0.0015 has zero whole degrees, which would
// expose a reader that takes the sign from the degrees alone.
TEST(FrameExif, ReadsTimeAndPlaceInEveryHemisphere) {
    TempDir tmp;
    const struct {
        Observer where;
    } cases[] = {{{40.5, 3.25}}, {{-33.925, 18.42}}, {{51.4778, -0.0015}}, {{-45.0, -70.125}}};
    // Matched to the cases by index, so both lists must keep the same order and length.
    const char* names[] = {"north_east.jpg", "south_east.jpg", "north_west.jpg", "south_west.jpg"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto file = frame_with(tmp.path(), names[i], {"2024:04:08 20:17:03", "25", "-05:00", c.where});
        const auto place = read_gps_position(file);
        ASSERT_TRUE(place);
        EXPECT_NEAR(place->latitude_deg, c.where.latitude_deg, 1e-6);
        EXPECT_NEAR(place->longitude_deg, c.where.longitude_deg, 1e-6);
        const auto time = detail::read_camera_clock(file);
        ASSERT_TRUE(time);
        // 20:17:03.25 at -05:00 is 01:17:03.250 UTC on the next day. The fallback is nullopt, so
        // the offset must have come from the file.
        EXPECT_EQ(detail::capture_time_utc(*time, std::nullopt),
                  sys_days(year(2024) / 4 / 9) + hours(1) + minutes(17) + seconds(3) + milliseconds(250));
    }
}

// Each failing pair starts with a complete frame, so the message has to name the second file and
// not simply the first. The last two cases supply the lacking value as a hint and must then
// succeed.
TEST(FrameSkies, NamesTheFrameAndWhatItLacks) {
    TempDir tmp;
    const auto good = frame_with(tmp.path(), "a.jpg", {"2024:04:08 12:00:00", "", "+02:00", Observer{40, 3}});
    const auto no_time = frame_with(tmp.path(), "b.jpg", {"", "", "+02:00", Observer{40, 3}});
    const auto no_zone = frame_with(tmp.path(), "c.jpg", {"2024:04:08 12:00:00", "", "", Observer{40, 3}});
    const auto no_gps = frame_with(tmp.path(), "d.jpg", {"2024:04:08 12:00:00", "", "+02:00", std::nullopt});
    const struct {
        std::vector<fs::path> files;
        PlaceHints hints;
        const char* message;  ///< empty: no error
    } cases[] = {
        {{good, no_time},
         {},
         "Drehung ausgleichen: Bild 'b.jpg' hat keine Aufnahmezeit (EXIF DateTimeOriginal)."},
        {{good, no_zone},
         {},
         "Drehung ausgleichen: Bild 'c.jpg' nennt keine Zeitzone (EXIF OffsetTimeOriginal)."},
        {{good, no_gps}, {}, "Drehung ausgleichen: Bild 'd.jpg' nennt keinen Aufnahmeort (EXIF GPS)."},
        {{good, no_zone}, {std::nullopt, minutes(60)}, ""},
        {{good, no_gps}, {Observer{10, 20}, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (std::string(c.message).empty()) {
            const auto skies = frame_skies(c.files, c.hints);
            ASSERT_EQ(skies.size(), 2u);
            ASSERT_TRUE(skies[0] && skies[1]);
            // The hint fills in only the frame without GPS: a.jpg stays at latitude 40 and d.jpg
            // takes 10 from the hint.
            if (c.hints.location) {
                EXPECT_EQ(skies[0]->where.latitude_deg, 40.0) << "the frame's own GPS wins";
                EXPECT_EQ(skies[1]->where.latitude_deg, 10.0);
            }
            // Both clocks read 12:00. The first frame keeps its own +02:00 and is at 10:00 UTC;
            // the second takes the hinted 60 minutes and is at 11:00 UTC. If the hint overrode the
            // frame's own zone, the difference would be zero.
            if (c.hints.utc_offset) {
                EXPECT_EQ(skies[1]->when - skies[0]->when, minutes(60));
            }
            continue;
        }
        try {
            frame_skies(c.files, c.hints);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // rfind with position 0 tests for a prefix, so the error may carry further text after
            // the expected sentence.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// A camera clock that ran wrong is corrected on every frame alike, whether the frame or the user names the
// zone; the turn then follows the sky's true time.
TEST(FrameSkies, ClockCorrectionMovesEveryFrame) {
    // The two frames show the same clock reading and the hint repeats the first one's +02:00, so
    // they differ just in where the zone comes from.
    TempDir tmp;
    const auto with_zone =
        frame_with(tmp.path(), "a.jpg", {"2024:04:08 12:00:00", "", "+02:00", Observer{40, 3}});
    const auto without = frame_with(tmp.path(), "b.jpg", {"2024:04:08 12:00:00", "", "", Observer{40, 3}});
    // A positive value moves the instant later, a negative one earlier. The half second in -3600.5
    // shows that the correction is not cut to whole seconds, and 0.0 must change nothing.
    for (const double seconds_off : {90.0, -3600.5, 0.0}) {
        SCOPED_TRACE(seconds_off);
        PlaceHints plain{std::nullopt, minutes(120)};
        PlaceHints corrected = plain;
        corrected.clock_correction = duration_cast<microseconds>(duration<double>(seconds_off));
        const auto before = frame_skies({with_zone, without}, plain);
        const auto after = frame_skies({with_zone, without}, corrected);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(before[i] && after[i]);
            EXPECT_EQ(after[i]->when - before[i]->when,
                      duration_cast<microseconds>(duration<double>(seconds_off)));
        }
    }
}

// Frames 30 minutes apart from 11:00 UTC on 25 April 2024. At longitude 0 that is about an hour
// before the sun's highest point, so five frames, up to 13:00, lie on both sides of it.
std::vector<FrameSky> afternoon(int n, Observer where = {40.0, 0.0}) {
    std::vector<FrameSky> skies;
    for (int i = 0; i < n; ++i)
        skies.push_back(
            FrameSky{UtcInstant(sys_days(year(2024) / 4 / 25) + hours(11) + minutes(30 * i)), where});
    return skies;
}

// In sky mode a frame's turn is its parallactic angle minus that of the first frame, so the first
// turn is exactly zero and the sign follows the growth of the angle. At 40° N the sun culminates
// in the south, where the angle passes through zero and no full circle has to be added, so the
// plain difference can be compared.
TEST(PlanTurns, SkyHoldsTheFirstFramesNorth) {
    const auto skies = afternoon(5);
    const auto turns = plan_turns(Derotate::sky, Body::sun, skies);
    ASSERT_EQ(turns.size(), skies.size());
    EXPECT_EQ(turns.front().applied_deg, 0.0);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const double q = sky_place(Body::sun, skies[i].when, skies[i].where).parallactic_angle_deg;
        EXPECT_DOUBLE_EQ(turns[i].parallactic_deg, q);
        EXPECT_NEAR(turns[i].applied_deg, q - turns.front().parallactic_deg, 1e-9);
    }
    EXPECT_GT(turns.back().applied_deg, 30.0) << "two hours around midday turn the field by tens of degrees";
}

// Unlike sky mode, this turn is absolute: it does not refer to the first frame, which therefore
// gets a turn of its own. The axis angle is taken at each frame's own time.
TEST(PlanTurns, BodyPutsTheSunsAxisUp) {
    const auto skies = afternoon(3);
    const auto turns = plan_turns(Derotate::body, Body::sun, skies);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_NEAR(turns[i].applied_deg,
                    turns[i].parallactic_deg - sun_axis_position_angle_deg(skies[i].when), 1e-9);
    }
}

// Where the body passes north of the zenith the parallactic angle runs through 180 degrees; the turn
// must not jump by a full circle there.
TEST(PlanTurns, SkyTurnStaysContinuousThroughTheNorth) {
    const auto skies = afternoon(6, Observer{5.0, 0.0});  // late April: the sun culminates north of 5 N
    const auto turns = plan_turns(Derotate::sky, Body::sun, skies);
    // The limit lies between a real step and a wrap. Going from 170 to -170 degrees is a true turn
    // of 20 degrees, but the raw difference is -340 and would fail here.
    for (std::size_t i = 1; i < turns.size(); ++i)
        EXPECT_LT(std::abs(turns[i].applied_deg - turns[i - 1].applied_deg), 120.0) << i;
}

// A body below the horizon cannot have been photographed: the time, the clock's offset or the place is
// wrong, and the run stops naming the frame and where each came from (before, a night series turned by
// -26 degrees and exited 0).
TEST(FrameSkies, BodyBelowTheHorizonStopsTheRun) {
    const auto at = [](int hour, int minute) {
        return UtcInstant(sys_days(year(2024) / 4 / 25) + hours(hour) + minutes(minute));
    };
    // The two flags at the end of a FrameSky tell whether the zone and the place came from the
    // user instead of the frame; the message names the source accordingly.
    struct Case {
        const char* what;
        Body body;
        FrameSky sky;
        const char* message;  ///< empty: accepted
    };
    // An example of the wrong sign: a clock at 17:00 with +05:00 means 12:00 UTC, but typed as
    // -05:00 it gives 22:00 UTC, when the sun has set at 40° N, 0° E. In the last case noon UTC is
    // the middle of the night at longitude 180. Southern latitudes are printed without a minus,
    // with the letter S instead.
    const Case cases[] = {
        {"midday", Body::sun, {at(12, 0), {40.0, 0.0}}, ""},
        {"just after sunset, lifted by refraction", Body::sun, {at(18, 55), {40.0, 0.0}}, ""},
        {"midnight",
         Body::sun,
         {at(0, 0), {40.0, 0.0}},
         "Drehung ausgleichen: zur Aufnahmezeit von Bild 'b.jpg' (2024-04-25T00:00:00.000Z) steht die "
         "Sonne "},
        {"offset typed with the wrong sign",
         Body::sun,
         {at(22, 0), {40.0, 0.0}, true, false},
         "die Zeitzone aus der Angabe zur Kamerauhr, der Ort aus EXIF GPS."},
        {"place from the user",
         Body::sun,
         {at(12, 0), {-40.0, 180.0}, false, true},
         "unter dem Horizont von 40.00\u00b0 S, 180.00\u00b0 O."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case under test sits between a midday frame and one without a sky. The list must
        // stay parallel to the files, so that the error names b.jpg, and the empty entry must be
        // passed over without an error.
        const std::vector<std::optional<FrameSky>> skies{FrameSky{at(12, 0), {40.0, 0.0}}, c.sky,
                                                         std::nullopt};
        const std::vector<fs::path> files{"in/a.jpg", "in/b.jpg", "in/c.jpg"};
        if (std::string(c.message).empty()) {
            EXPECT_NO_THROW(require_above_horizon(c.body, skies, files));
            continue;
        }
        try {
            require_above_horizon(c.body, skies, files);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The expected fragments come from different parts of the message, so they are
            // searched for anywhere in it and not just at its start.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("unter dem Horizont"), std::string::npos) << e.what();
        }
    }
}

// Only the combination of body mode and moon is refused. Sky mode needs nothing but the
// parallactic angle, so it still plans one turn per frame for the moon.
TEST(PlanTurns, MoonHasNoAxisToPutUp) {
    try {
        plan_turns(Derotate::body, Body::moon, afternoon(2));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("nur für die Sonne"), std::string::npos) << e.what();
    }
    EXPECT_EQ(plan_turns(Derotate::sky, Body::moon, afternoon(2)).size(), 2u);
}

// The line shows the applied turns of the first and the last frame. The sign is chosen after
// rounding: -0.04 becomes "0.0" without a minus, and zero gets no plus. Negative values use
// U+2212, not the ASCII hyphen.
TEST(TurnLogLine, SignedWithOneDecimal) {
    const struct {
        double first;
        double last;
        const char* line;
    } cases[] = {{-23.44, 18.91, "Bildfeld-Drehung: \u221223.4\u00b0 \u2026 +18.9\u00b0"},
                 {0.0, 47.06, "Bildfeld-Drehung: 0.0\u00b0 \u2026 +47.1\u00b0"},
                 {-0.04, -120.0, "Bildfeld-Drehung: 0.0\u00b0 \u2026 \u2212120.0\u00b0"}};
    for (const auto& c : cases) {
        const std::vector<FrameTurn> turns{{UtcInstant{}, 0.0, c.first}, {UtcInstant{}, 0.0, c.last}};
        EXPECT_EQ(turn_log_line(turns), c.line);
    }
}

// This fixes the file format byte for byte: folders are dropped from the source name, times are
// UTC with milliseconds even when these are zero, angles have four decimals, and the last row ends
// in "\r\n" too. The angles are exact binary fractions, so rounding cannot blur the comparison.
TEST(RotationLog, OneRowPerFrame) {
    TempDir tmp;
    const std::vector<FrameTurn> turns{
        {UtcInstant(sys_days(year(2024) / 4 / 25) + hours(11) + milliseconds(250)), 12.5, 0.0},
        {UtcInstant(sys_days(year(2024) / 4 / 25) + hours(13)), -30.125, -42.625}};
    const fs::path csv = tmp.path() / "rotation_log.csv";
    write_rotation_log(csv, {"in/a.jpg", "in/b.jpg"}, {turns[0], turns[1]});
    EXPECT_EQ(read_text(csv),
              "index,source_file,utc_time,parallactic_angle_deg,applied_rotation_deg\r\n"
              "0,a.jpg,2024-04-25T11:00:00.250Z,12.5000,0.0000\r\n"
              "1,b.jpg,2024-04-25T13:00:00.000Z,-30.1250,-42.6250\r\n");
}

}  // namespace
}  // namespace sun_align::rotation
