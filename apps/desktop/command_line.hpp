// The desktop program's command line: a folder to open, or a question answered without a window.
#pragma once

#include <QString>
#include <QStringList>

namespace lumetra {

struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    QString folder;   ///< run: the input folder to open with; empty for none
    QString message;  ///< error: what was wrong
};

/// `args` without the program's name and without the options Qt took for itself.
CommandLine parse_command_line(const QStringList& args);

/// help or version when `args` (still with Qt's own options) ask for one of them before a "--", which
/// needs no display; run otherwise.
CommandLine::Action question_without_window(const QStringList& args);

/// The text of --help.
QString help_text();

/// "Lumetra 1.0.2".
QString version_text();

}  // namespace lumetra
