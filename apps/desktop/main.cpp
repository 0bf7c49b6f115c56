// Entry point of the desktop program.
#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_info.hpp"
#include "command_line.hpp"
#include "lumetra_video/timelapse.hpp"
#include "main_window.hpp"
#include "malloc_tuning.hpp"
#include "platform.hpp"
#include "qt_text.hpp"
#include "startup.hpp"

namespace {

QtMessageHandler qt_default_handler = nullptr;

/// Qt ends the process with abort() when it cannot reach a display; a user deserves a sentence and a plain
/// failure status instead. While the connection is made, the platform layer's English warnings about it
/// ("could not connect to display", the list of plugins) would only surround that sentence, so they are
/// not shown; every other message goes to Qt's own handler.
void fatal_without_display(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        const bool platform_chatter = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
        if (!platform_chatter && qt_default_handler) qt_default_handler(type, context, text);
        return;
    }
    std::fputs(
        "Lumetra: Keine grafische Anzeige erreichbar; das Fenster kann nicht geöffnet werden.\n"
        "Ohne Anzeige richtet lumetra-batch eine Serie aus (lumetra-batch --help).\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: a run pushes every frame-sized buffer through the allocator.
    app_support::tune_malloc_for_large_frames();
    // The film's encoder would otherwise print its chatter into the terminal the program was started from.
    lumetra::video::quiet_ffmpeg_log();
    declare_dpi_awareness();  // must come before the first window exists

    // Help and version need no display.
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const auto early = lumetra::question_without_window(raw);
    if (early == lumetra::CommandLine::Action::help) {
        print(stdout, lumetra::help_text());
        return 0;
    }
    if (early == lumetra::CommandLine::Action::version) {
        print(stdout, lumetra::version_text() + "\n");
        return 0;
    }

    qt_default_handler = qInstallMessageHandler(fatal_without_display);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_default_handler);
    QApplication::setApplicationName(qstr(APP_TITLE));
    QApplication::setApplicationVersion(qstr(APP_VERSION));
    // Lets Wayland desktops match the window with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName("lumetra");
    install_font_substitutes();
    install_german_translations(app);

    // What Qt left of the arguments once it took its own (-platform and the like).
    const auto line = lumetra::parse_command_line(QApplication::arguments().mid(1));
    if (line.action == lumetra::CommandLine::Action::error) {
        print(stderr, "Lumetra: " + line.message + "\n\n" + lumetra::help_text());
        return 2;
    }

    SunCenterGUI window;
    if (!line.folder.isEmpty()) window.open_input_folder(line.folder);
    return run_until_main_window_closes(app, window);
}
