// Input and output folder.
#include "folder_panel.hpp"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <string_view>

#include "form_layout.hpp"
#include "lumetra_job/run_input.hpp"

namespace lumetra {

namespace {

// Keeps two path fields in step: while output_auto_ is true, each new input rewrites the output to
// "centered" inside the input folder, or beside it when the input is a file. Choosers,
// set_input_folder and typing all end in inputFolderChanged, with announced_input_ recording the
// text last reported. Paths the program puts into the fields are cleaned and given native
// separators first, which also lets set_folders recognise an automatic output by comparing text.
QString normalised(const QString& folder) { return QDir::toNativeSeparators(QDir::cleanPath(folder)); }

// The output of a file's frames goes beside the file, never "into" it.
QString beside_input(const QString& input) {
    // The file must exist to count as one: "/astro/sun.ser" gives "/astro" and thus the output
    // "/astro/centered", while a path not found on disk is treated as a folder.
    const QFileInfo info(input.trimmed());
    return info.isFile() ? info.path() : input;
}

}  // namespace

FolderPanel::FolderPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Ordner"), parent),
      var_input(new QLineEdit),
      var_output(new QLineEdit),
      btn_browse_input(new QPushButton(QStringLiteral("Durchsuchen..."))),
      act_choose_file(new QAction(this)),
      btn_browse_output(new QPushButton(QStringLiteral("Durchsuchen..."))),
      lbl_input_note(new QLabel),
      btn_last_settings(new QPushButton(QStringLiteral("Letzte Einstellungen übernehmen"))) {
    auto* grid = padded_grid(this);
    grid->addWidget(new QLabel(QStringLiteral("Bilder-Ordner:")), 0, 0, Qt::AlignLeft);
    grid->addWidget(var_input, 0, 1);
    grid->addWidget(btn_browse_input, 0, 2);
    act_choose_file->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    act_choose_file->setText(QStringLiteral("Datei wählen..."));
    act_choose_file->setToolTip(QStringLiteral(
        "Eine Datei mit vielen Bildern (Video, SER-Aufnahme, FITS-Würfel) als ganze Serie wählen"));
    var_input->addAction(act_choose_file, QLineEdit::TrailingPosition);
    grid->addWidget(new QLabel(QStringLiteral("Ausgabe-Ordner:")), 1, 0, Qt::AlignLeft);
    grid->addWidget(var_output, 1, 1);
    grid->addWidget(btn_browse_output, 1, 2);
    // Said where the path was entered, not only at Start, so a typing error shows at once.
    lbl_input_note->setStyleSheet(QStringLiteral("color: #b00000;"));
    lbl_input_note->setWordWrap(true);
    lbl_input_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_input_note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long path never widens
    lbl_input_note->hide();
    grid->addWidget(lbl_input_note, 2, 1, 1, 2);
    // Starts hidden; the panel itself neither shows this button nor connects its click.
    btn_last_settings->hide();
    grid->addWidget(btn_last_settings, 3, 1, 1, 2, Qt::AlignLeft);
    connect(btn_browse_input, &QPushButton::clicked, this, &FolderPanel::browse_input);
    connect(act_choose_file, &QAction::triggered, this, &FolderPanel::choose_input_file);
    connect(btn_browse_output, &QPushButton::clicked, this, &FolderPanel::browse_output);
    // Only a real change of the text by the user takes the output folder out of the program's hands: a
    // key that changes nothing (End, Shift, an arrow) must not stop it from following the input.
    connect(var_output, &QLineEdit::textEdited, this, [this] { output_auto_ = false; });
    // editingFinished comes on Enter and again when the field loses focus; input_typed drops the
    // repeat.
    connect(var_input, &QLineEdit::editingFinished, this, &FolderPanel::input_typed);
}

void FolderPanel::browse_input() {
    const QString start = var_input->text().isEmpty() ? QDir::currentPath() : var_input->text();
    const QString chosen = choose_folder(QStringLiteral("Bilder-Ordner wählen"), start);
    if (chosen.isEmpty()) return;
    set_input_folder(chosen);
}

void FolderPanel::choose_input_file() {
    // Calling an empty std::function throws, so without a chooser the action does nothing.
    if (!choose_file) return;
    const QFileInfo typed(var_input->text().trimmed());
    // Starts in the folder of a file already entered, otherwise at the entered path itself, made
    // absolute; an empty field starts in the current directory.
    const QString start = var_input->text().trimmed().isEmpty() ? QDir::currentPath()
                          : typed.isFile()                      ? typed.absolutePath()
                                                                : typed.absoluteFilePath();
    QStringList patterns;
    // The size is passed along because a string_view need not end in a null character.
    for (const std::string_view pattern : lumetra::job::many_frame_patterns())
        patterns << QString::fromUtf8(pattern.data(), qsizetype(pattern.size()));
    // Qt separates patterns within the parentheses by spaces and whole filters by ";;".
    const QString filter =
        QStringLiteral("Videos, SER- und FITS-Dateien (%1);;Alle Dateien (*)").arg(patterns.join(' '));
    const QString chosen = choose_file(QStringLiteral("Datei mit vielen Bildern wählen"), start, filter);
    if (chosen.isEmpty()) return;
    set_input_folder(chosen);
}

void FolderPanel::browse_output() {
    const QString start = var_output->text().isEmpty() ? QDir::currentPath() : var_output->text();
    const QString chosen = choose_folder(QStringLiteral("Ausgabe-Ordner wählen"), start);
    if (chosen.isEmpty()) return;
    var_output->setText(normalised(chosen));
    // setText does not emit textEdited, so the flag has to be cleared by hand here.
    output_auto_ = false;
}

void FolderPanel::set_input_folder(const QString& folder) {
    var_input->setText(normalised(folder));
    // Writing the output this way leaves output_auto_ true, since textEdited reports only edits by
    // the user. A doubled separator, as from "/astro/" plus "/centered", is removed by the
    // cleaning.
    if (output_auto_) var_output->setText(normalised(beside_input(folder) + "/centered"));
    // Read back from the field and stored before the signal, so that an editingFinished arriving
    // while the receivers run finds nothing new to announce.
    announced_input_ = var_input->text();
    emit inputFolderChanged();
}

void FolderPanel::set_folders(const QString& input, const QString& output) {
    var_input->setText(normalised(input));
    var_output->setText(normalised(output));
    // Both sides are normalised, so input "/astro/sun" with output "/astro/sun/centered/" still
    // counts as automatic, while "/astro/out" stays fixed when the input changes later.
    output_auto_ = var_output->text() == normalised(beside_input(input) + "/centered");
    announced_input_ = var_input->text();
    emit inputFolderChanged();
}

void FolderPanel::show_input_note(const QString& text) {
    lbl_input_note->setText(text);
    // The tooltip repeats the whole text, since the label's ignored width may leave too little
    // room for a long path.
    lbl_input_note->setToolTip(text);
    lbl_input_note->setVisible(!text.isEmpty());
}

void FolderPanel::input_typed() {
    const QString text = var_input->text();
    // Compares the raw text, spaces included, because that is what announced_input_ holds.
    if (text == announced_input_) return;
    announced_input_ = text;
    const QString trimmed = text.trimmed();
    // A cleared input leaves the output as it was, instead of turning it into "/centered", but the
    // change is still announced.
    if (output_auto_ && !trimmed.isEmpty())
        var_output->setText(normalised(beside_input(trimmed) + "/centered"));
    emit inputFolderChanged();
}

}  // namespace lumetra
