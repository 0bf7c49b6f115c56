// Developer aid, not part of the product: how long the window's event loop stalls while a run on 24 MP
// frames goes on with the live panel showing. Builds the series, opens the real main window, presses Start
// as a user would and prints the heartbeat's figures (lateness of a 10 ms timer: p50, p95, worst) for ten
// seconds of the idle window and for the run. Run it on an X display (tools/bench_ui_heartbeat.sh) or with
// QT_QPA_PLATFORM=offscreen. Usage: bench_ui_stall [frames, default 8] [threads, default automatic]
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_info.hpp"
#include "heartbeat.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "startup.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int IDLE_MS = 10000;

/// `frames` frames like the generator's benchmark frame (6000x4000 JPEG), drifting a little.
void write_large_series(const fs::path& folder, int frames) {
    namespace synth = sun_align::synth;
    const synth::FrameRecipe f = synth::benchmark_frame();
    synth::SeriesRecipe s = synth::tiny_series();
    s.n_frames = frames;
    s.width = f.width;
    s.height = f.height;
    s.r = f.r;
    s.start_cx = f.cx;
    s.start_cy = f.cy;
    s.velocity_x = 3.0;
    s.jitter_px = 0.0;
    s.lit_start = s.lit_end = f.lit_fraction;
    s.occluder_angle_deg = f.occluder_angle_deg;
    s.extension = ".jpg";
    s.seed = f.seed;
    synth::write_series(folder, s);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 8;
    const QString threads = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QApplication app(argc, argv);
    install_font_substitutes();
    install_german_translations(app);

    const fs::path series = fs::temp_directory_path() / "lumetra_bench_ui_stall";
    fs::remove_all(series);
    std::fprintf(stderr, "writing %d frames of 6000x4000 to %s ...\n", frames, series.c_str());
    write_large_series(series, frames);

    int status = 1;
    {
        SunCenterGUI window;
        MainWindowAccess ui(window);
        window.show_info = [](const QString&) {};  // the closing box would hold the loop
        window.show_error = [&](const QString& text) {
            std::fprintf(stderr, "error: %s\n", qPrintable(text));
            QApplication::exit(1);
        };
        window.ask_yes_no = [](const QString&) { return true; };
        lumetra::Heartbeat heartbeat(10);
        QTimer watch;
        // After the splash, when the window itself shows: the same measurement first with nothing running,
        // so that what a busy machine costs the loop anyway can be told from what the run costs it.
        QTimer::singleShot(SPLASH_DURATION_MS + 500, &window, [&] {
            window.open_input_folder(QString::fromStdString(series.string()));
            ui.var_workers->setText(threads);
            heartbeat.begin();
        });
        QTimer::singleShot(SPLASH_DURATION_MS + 500 + IDLE_MS, &window, [&] {
            heartbeat.end("idle window, " + std::to_string(IDLE_MS / 1000) + " s");
            window._on_start();
            heartbeat.begin();
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (!ui.btn_start->isEnabled()) return;
                heartbeat.end("24 MP run, " + std::to_string(frames) + " frames");
                QApplication::exit(0);
            });
            watch.start(100);
        });
        status = QApplication::exec();
    }
    fs::remove_all(series);
    return status;
}
