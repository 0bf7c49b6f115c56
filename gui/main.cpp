// Entry point of the desktop program.
#include <QApplication>

#include "app_info.hpp"
#include "lumetra_video/timelapse.hpp"
#include "main_window.hpp"
#include "malloc_tuning.hpp"
#include "platform.hpp"
#include "qt_text.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: a run pushes every frame-sized buffer through the allocator.
    app_support::tune_malloc_for_large_frames();
    lumetra::video::quiet_ffmpeg_log();
    declare_dpi_awareness();  // must come before the first window exists
    QApplication app(argc, argv);
    QApplication::setApplicationName(qstr(APP_TITLE));
    QApplication::setApplicationVersion(qstr(APP_VERSION));
    // Lets Wayland desktops match the window with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName("lumetra");
    install_font_substitutes();

    SunCenterGUI window;
    return run_until_main_window_closes(app, window);
}
