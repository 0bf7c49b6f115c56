// A time-lapse film from a folder of frames that are already aligned, without running the alignment:
// for frames written by an earlier run, and the other side of scripts/bench_video.sh.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "lumetra_video/task_thread.hpp"
#include "lumetra_video/timelapse.hpp"
#include "malloc_tuning.hpp"
#include "sun_align_core.hpp"

// Resolves the input folder to a list of frames and has write_timelapse encode that list as one
// H.264 file, with a second thread for reading ahead. The command line writes straight into the
// strings and the options struct that these calls then use. An empty list or a std::exception from
// finding or encoding the frames ends in a message on stderr and exit code 1.
int main(int argc, char** argv) {
    namespace sa = sun_align;
    app_support::tune_malloc_for_large_frames();
    lumetra::video::quiet_ffmpeg_log();
    std::string input;
    std::string output;
    std::vector<std::string> patterns;
    lumetra::video::TimelapseOptions o;
    CLI::App app{"Macht aus den Bildern eines Ordners (sortiert nach Namen) ein H.264-Video (MP4)."};
    app.add_option("--input", input, "Ordner der ausgerichteten Bilder")->required();
    app.add_option("--video", output, "Video-Datei (.mp4)")->required();
    // capture_default_str reads the bound field, so the help shows the defaults of
    // TimelapseOptions; a value outside the range already fails in parsing.
    app.add_option("--fps", o.fps, "Bilder pro Sekunde")->check(CLI::Range(1, 240))->capture_default_str();
    app.add_option("--crf", o.crf, "x264-Qualitaet (0 verlustfrei ... 51)")
        ->check(CLI::Range(0, 51))
        ->capture_default_str();
    app.add_option("--preset", o.preset, "x264-Geschwindigkeit (ultrafast ... veryslow)")
        ->capture_default_str();
    app.add_option("--patterns", patterns, "Dateimuster (Vorgabe: jpg, jpeg, png, tif, tiff)");
    // The macro returns from main on a parse error or --help, so the code below can rely on both
    // required paths.
    CLI11_PARSE(app, argc, argv);

    o.output = sa::path_from_text(output);
    try {
        const auto frames = sa::find_input_files(sa::path_from_text(input), patterns);
        if (frames.empty()) {
            std::cerr << "Fehler: Keine Bilder in '" << input << "' gefunden.\n";
            return 1;
        }
        // The next frame is decoded while this one is encoded.
        lumetra::video::TaskThread read_ahead;
        // The thread object outlives the call below, so the executor stays usable for the whole
        // encode.
        o.read_ahead = read_ahead.executor();
        const auto made = lumetra::video::write_timelapse(frames, o);
        fmt::print("Video: {} ({} Bilder, {}x{}, {} Bilder/s)\n", output, made.frames, made.size.width,
                   made.size.height, o.fps);
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
