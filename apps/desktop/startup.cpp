// Start-up and end of the desktop program.
#include "startup.hpp"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app_info.hpp"
#include "event_hook.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

void install_font_substitutes() {
    const QString family = qstr(SPLASH_FONT_FAMILY);
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return;
    QFont::insertSubstitutions(family, {"Noto Sans", "DejaVu Sans", "Liberation Sans", "Cantarell"});
}

bool install_german_translations(QApplication& app) {
    // The program speaks German whatever the system's language: Qt's own texts must match it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

int run_until_main_window_closes(QApplication& app, SunCenterGUI& window) {
    // Closing the main window ends the program even while another top-level window is open.
    new EventHook(&window, [&app](QEvent* event) {
        if (event->type() == QEvent::Close) app.quit();
        return false;
    });
    const int status = QApplication::exec();
    window.end_process_if_busy(status);
    return status;
}
