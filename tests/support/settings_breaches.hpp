// Settings that break one rule of the job's table, as each program is given them: the driver's arguments
// and the window's fields. The tests of both programs run every case and expect the table's own message,
// so the two can never answer the same mistake in different words.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lumetra_job/run_checks.hpp"

namespace lumetra::testing {

struct BreachCase {
    std::string name;
    std::vector<std::string> driver_args;
    /// The window's fields as typed, by name: "quality", "turn", "body", "crop", "fps" (a crop or a frame
    /// rate ticks its box).
    std::vector<std::pair<std::string, std::string>> window_fields;
    /// The same mistake made on default settings.
    std::function<void(job::JobSettings&)> apply;
};

inline std::vector<BreachCase> breach_cases() {
    using job::JobSettings;
    const auto quality = [](int q) { return [q](JobSettings& s) { s.run.jpeg_quality = q; }; };
    const auto crop = [](double d) { return [d](JobSettings& s) { s.run.crop_diameters = d; }; };
    const auto film = [](double fps) {
        return [fps](JobSettings& s) { s.film = job::FilmSettings{"film.mp4", fps, false}; };
    };
    return {
        {"JPEG quality 500", {"--jpeg-quality", "500"}, {{"quality", "500"}}, quality(500)},
        {"JPEG quality -1", {"--jpeg-quality", "-1"}, {{"quality", "-1"}}, quality(-1)},
        {"moon with the sun's north up",
         {"--derotate", "body", "--body", "moon"},
         {{"turn", "Sonnennord oben"}, {"body", "Mond"}},
         [](JobSettings& s) {
             s.run.derotate = sun_align::rotation::Derotate::body;
             s.run.body = sun_align::rotation::Body::moon;
         }},
        {"clock off by more than a day",
         {"--derotate", "sky", "--clock-offset", "90000"},
         {{"turn", "Himmelsnord bleibt oben"}, {"clock", "90000"}},
         [](JobSettings& s) {
             s.run.derotate = sun_align::rotation::Derotate::sky;
             s.run.clock_offset_seconds = 90000;
         }},
        {"crop that cuts the body", {"--crop-diameters", "1e-9"}, {{"crop", "1e-9"}}, crop(1e-9)},
        {"crop of nothing", {"--crop-diameters", "0"}, {{"crop", "0"}}, crop(0)},
        {"negative crop", {"--crop-diameters", "-1.5"}, {{"crop", "-1.5"}}, crop(-1.5)},
        {"crop beyond a hundred diameters", {"--crop-diameters", "101"}, {{"crop", "101"}}, crop(101)},
        {"film of 0 frames per second", {"--video", "film.mp4", "--fps", "0"}, {{"fps", "0"}}, film(0)},
        {"film of 241 frames per second",
         {"--video", "film.mp4", "--fps", "241"},
         {{"fps", "241"}},
         film(241)},
        {"film of 2.5 frames per second",
         {"--video", "film.mp4", "--fps", "2.5"},
         {{"fps", "2.5"}},
         film(2.5)},
    };
}

/// The table's message for the case's mistake; "(no rule broken)" when the case breaks none, which fails
/// every comparison with a program's answer.
inline std::string expected_breach(const BreachCase& c) {
    job::JobSettings settings;
    c.apply(settings);
    return job::first_breach(settings).value_or("(no rule broken)");
}

}  // namespace lumetra::testing
