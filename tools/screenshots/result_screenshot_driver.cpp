// Developer aid, not part of the product: pictures of the "Verlauf" window and of the player for a run's
// output folder. Usage: lumetra_result_screenshot_driver <output folder of a run> <picture folder>
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "frame_player.hpp"
#include "lumetra_plot/plot_data.hpp"
#include "plot_view.hpp"
#include "run_controller.hpp"
#include "sun_align_core.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) return 64;
    const std::filesystem::path run_dir = argv[1];
    const QString out = QString::fromLocal8Bit(argv[2]);
    lumetra::PlotDialog plot(lumetra::plot::plot_data_from_log(run_dir / sun_align::ALIGNMENT_LOG_NAME),
                             "Lauf");
    plot.show();
    auto frames = sun_align::find_input_files(run_dir);
    lumetra::RunController controller;
    lumetra::FramePlayer player(frames, lumetra::PlayerTarget{std::nullopt, std::nullopt}, controller.lane(),
                                640);
    player.resize(720, 760);
    player.move(1000, 40);
    player.show();
    QTimer::singleShot(2500, [&] {
        plot.grab().save(out + "/result_plot.png");
        player.grab().save(out + "/result_player.png");
        std::printf("%s/result_plot.png\n%s/result_player.png\n", qPrintable(out), qPrintable(out));
        app.quit();
    });
    return app.exec();
}
