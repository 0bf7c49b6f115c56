// Qt's own file and folder choosers, with their dates and sizes written the way the rest of the program
// writes them.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace lumetra {

/// Qt's file system model writes the dates and sizes of its entries in the system's locale, not in the
/// program's: a German program on an English or "C" system showed "17 Dec 2026". From here on the chooser
/// writes them in the locale the program set as its default. Only Qt's own chooser reads this; a chooser of
/// the system follows the system's language anyway.
void write_details_in_program_locale(QFileDialog& dialog);

/// The folder the user chose, empty when cancelled (as QFileDialog::getExistingDirectory).
QString choose_existing_folder(QWidget* parent, const QString& title, const QString& start_dir);

/// The existing file the user chose, empty when cancelled (as QFileDialog::getOpenFileName).
QString choose_file_to_open(QWidget* parent, const QString& title, const QString& start_dir,
                            const QString& filter);

/// The file to write that the user named, empty when cancelled (as QFileDialog::getSaveFileName; Qt's
/// chooser asks before it names an existing file).
QString choose_file_to_save(QWidget* parent, const QString& title, const QString& start_path,
                            const QString& filter);

}  // namespace lumetra
