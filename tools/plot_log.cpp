// The result plot of an earlier run, drawn from its alignment log without a display.
#include <QGuiApplication>
#include <QString>
#include <exception>
#include <iostream>

#include "lumetra_plot/plot_render.hpp"
#include "sun_align/text_format.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Aufruf: plot_log alignment_log.csv [alignment_plot.png]\n";
        return 64;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QGuiApplication app(argc, argv);
    const QString log = QString::fromLocal8Bit(argv[1]);
    const QString png = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("alignment_plot.png");
    try {
        const auto data = lumetra::plot::plot_data_from_log(log.toStdString());
        // The log it is drawn from is never the picture's file.
        sun_align::RunOutputs run;
        run.log = sun_align::path_from_text(log.toStdString());
        lumetra::plot::save_plot_png(data, QSize(1400, 900), sun_align::path_from_text(png.toStdString()),
                                     run);
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << '\n';
        return 1;
    }
    std::cout << "Verlauf: " << png.toStdString() << '\n';
    return 0;
}
