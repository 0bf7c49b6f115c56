// The command line of the desktop program.
#include "command_line.hpp"

#include "app_info.hpp"
#include "qt_text.hpp"

namespace lumetra {

namespace {

// Reduces the argument list to one action: run with an optional folder, help, version or error.
// Both functions read from left to right and stop at the first argument that decides. The full
// parser also reports unknown options and a second folder, whereas question_without_window skips
// whatever it does not recognise.
bool is_help(const QString& arg) { return arg == "-h" || arg == "--help"; }
bool is_version(const QString& arg) { return arg == "-v" || arg == "--version"; }

}  // namespace

CommandLine parse_command_line(const QStringList& args) {
    CommandLine line;
    bool options_end = false;
    for (const QString& arg : args) {
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && is_help(arg)) {
            return {CommandLine::Action::help, {}, {}};
        } else if (!options_end && is_version(arg)) {
            // The order of arguments counts: "a b --version" ends as an error at "b", before the
            // version is asked for, while question_without_window answers version for the same
            // list.
            return {CommandLine::Action::version, {}, {}};
        } else if (!options_end && arg.startsWith('-') && arg.size() > 1) {
            // A lone "-" has size 1 and so passes as a folder, as does anything starting with "-"
            // after the "--".
            return {CommandLine::Action::error, {}, QStringLiteral("Unbekannte Option: %1").arg(arg)};
        } else if (!line.folder.isEmpty()) {
            return {CommandLine::Action::error,
                    {},
                    QStringLiteral("Nur ein Bilder-Ordner kann angegeben werden.")};
        } else {
            line.folder = arg;
        }
    }
    return line;
}

CommandLine::Action question_without_window(const QStringList& args) {
    for (const QString& arg : args) {
        if (arg == "--") break;
        if (is_help(arg)) return CommandLine::Action::help;
        if (is_version(arg)) return CommandLine::Action::version;
    }
    return CommandLine::Action::run;
}

QString help_text() {
    return QStringLiteral(
               "Aufruf: %1 [ORDNER]\n"
               "Zentriert Sonne, Mond oder Planeten in einer Bildserie.\n"
               "\n"
               "  ORDNER          öffnet das Fenster mit diesem Bilder-Ordner\n"
               "  -h, --help      zeigt diese Hilfe\n"
               "  -v, --version   zeigt die Version\n")
        .arg(qstr(APP_TITLE));
}

QString version_text() { return qstr(APP_TITLE) + " " + qstr(APP_VERSION); }

}  // namespace lumetra
