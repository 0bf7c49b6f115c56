// Writes a tripod series whose body turns with the sky (textured disc, EXIF time and GPS), with
// truth.csv beside it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "sky_series.hpp"
#include "sun_align/field_rotation.hpp"

namespace synth = sun_align::synth;

// Binds most options directly to the recipe, so its initial values double as the defaults shown in
// the help. Values that need conversion go through locals and are translated after parsing.
// Returns 64 for an unreadable location or date and 1 when writing throws.
int main(int argc, char** argv) {
    CLI::App app{"Writes a tripod series of a textured disc turning with the parallactic angle."};
    synth::SkySeriesRecipe s;
    std::string out_dir;
    std::string location = "40,0";
    std::string date = "2024-04-25";
    int start_minute = 11 * 60;  // UTC, minutes after midnight
    // Read from the recipe so that the default stays the same in both places; the parser fills a
    // plain number of seconds, turned back into a duration below.
    int interval_s = static_cast<int>(s.interval.count());
    std::string body = "sun";
    bool no_gps = false;
    bool no_offset = false;
    app.add_option("-o,--out", out_dir, "output folder (created if missing)")->required();
    app.add_option("--frames", s.n_frames, "number of frames")->capture_default_str();
    app.add_option("--width", s.width, "frame width in px")->capture_default_str();
    app.add_option("--height", s.height, "frame height in px")->capture_default_str();
    app.add_option("--radius", s.r, "disc radius in px")->capture_default_str();
    app.add_option("--date", date, "UTC date of the first frame, YYYY-MM-DD")->capture_default_str();
    app.add_option("--start-minute", start_minute, "UTC minutes after midnight of the first frame")
        ->capture_default_str();
    app.add_option("--interval", interval_s, "seconds between frames")->capture_default_str();
    app.add_option("--location", location, "LAT,LON in degrees, north and east positive")
        ->capture_default_str();
    app.add_option("--body", body, "sun or moon")
        ->check(CLI::IsMember({"sun", "moon"}))
        ->capture_default_str();
    app.add_option("--utc-offset-minutes", s.utc_offset_minutes, "the camera clock's offset from UTC")
        ->capture_default_str();
    app.add_flag("--no-gps", no_gps, "leave the GPS position out of the EXIF");
    app.add_flag("--no-offset", no_offset, "leave OffsetTimeOriginal out of the EXIF");
    app.add_option("--drift-x", s.drift_x, "drift in x, px per frame")->capture_default_str();
    app.add_option("--drift-y", s.drift_y, "drift in y, px per frame")->capture_default_str();
    app.add_option("--jitter", s.jitter_px, "uniform jitter on each axis, px")->capture_default_str();
    app.add_option("--seeing", s.seeing_sigma, "Gaussian blur sigma, px")->capture_default_str();
    app.add_option("--quality", s.jpeg_quality, "JPEG quality")->capture_default_str();
    app.add_option("--seed", s.seed, "random seed (also places the features)")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const auto where = sun_align::rotation::parse_location(location);
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    // sscanf returns how many fields it converted, so "2024-04" yields 2 and is rejected. The
    // location is tested here too, before it is dereferenced below.
    if (!where || std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) {
        std::cerr << "bad --location or --date\n";
        return 64;
    }
    s.where = *where;
    // sys_days is midnight UTC, so the defaults give 2024-04-25 11:00 UTC (660 minutes). Minutes
    // beyond a day carry over: 1500 is 01:00 on the next date.
    s.start = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
              std::chrono::minutes(start_minute);
    s.interval = std::chrono::seconds(interval_s);
    // The parser admits only "sun" and "moon", so anything but "moon" is the sun here.
    s.body = body == "moon" ? sun_align::rotation::Body::moon : sun_align::rotation::Body::sun;
    s.write_gps = !no_gps;
    s.write_offset = !no_offset;
    try {
        const auto truths = synth::write_sky_series(out_dir, s);
        // Opened after the series is written, because a stream cannot create the output folder
        // itself. Binary mode keeps the line ends as a bare newline on every platform.
        std::ofstream csv(std::filesystem::path(out_dir) / "truth.csv", std::ios::binary);
        csv << "file,cx,cy,parallactic_angle_deg,turn_deg\n";
        // The values must follow the column order of the header line above.
        for (const auto& t : truths)
            csv << t.file.string() << ',' << t.cx << ',' << t.cy << ',' << t.parallactic_deg << ','
                << t.turn_deg << '\n';
        // The turn is the signed difference between the last and first angles, not the sum of the
        // steps: from -10 to 25 degrees it prints 35, and a falling angle prints a negative
        // number.
        std::cout << "wrote " << truths.size() << " frames to " << out_dir << "; field turns by "
                  << truths.back().parallactic_deg - truths.front().parallactic_deg << " degrees\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
