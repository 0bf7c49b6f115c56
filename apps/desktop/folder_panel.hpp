// The group "Ordner": input and output folder, and the rule by which the output follows the input.
#pragma once

#include <QGroupBox>
#include <QString>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumetra {

/// The output folder follows the input folder ("{input}/centered") until the user changes its text or
/// chooses one; a folder typed into the input field counts once the user presses Enter or leaves the field.
class FolderPanel : public QGroupBox {
    Q_OBJECT
  public:
    /// Returns the chosen folder, or an empty text when the user cancels.
    using FolderChooser = std::function<QString(const QString& title, const QString& start_dir)>;
    /// Returns the chosen file, or an empty text when the user cancels.
    using FileChooser =
        std::function<QString(const QString& title, const QString& start_dir, const QString& filter)>;

    explicit FolderPanel(QWidget* parent = nullptr);

    /// Through the chooser "Bilder-Ordner wählen": sets the input, the output if it follows, and announces
    /// it.
    void browse_input();
    /// Through the chooser "Datei mit vielen Bildern wählen" (a film, a recording, a FITS cube): that file
    /// alone is the series; the output follows its folder.
    void choose_input_file();
    /// Through the chooser "Ausgabe-Ordner wählen": sets the output, which then no longer follows.
    void browse_output();
    /// Takes `folder` (or one file of many frames) as the input, as if chosen: normalised, the output
    /// follows ("centered" beside a file), announced.
    void set_input_folder(const QString& folder);
    /// Takes both folders as they were given (the last run's): the output follows the input again only
    /// when it is the input's automatic one.
    void set_folders(const QString& input, const QString& output);

    bool output_auto() const { return output_auto_; }

    /// A line under the folders about the input folder (that it is missing); empty text hides it.
    void show_input_note(const QString& text);

    FolderChooser choose_folder;
    FileChooser choose_file;
    QLineEdit* const var_input;
    QLineEdit* const var_output;
    QPushButton* const btn_browse_input;
    /// The file symbol inside the input field: one film, recording or FITS cube as the series. Inside the
    /// field, so that the paths keep their width in a small window.
    QAction* const act_choose_file;
    QPushButton* const btn_browse_output;
    QLabel* const lbl_input_note;
    /// "Letzte Einstellungen übernehmen": shown only when settings of an earlier run are stored.
    QPushButton* const btn_last_settings;

  signals:
    /// The input folder was chosen, dropped, or typed and confirmed: the list of frames should follow.
    void inputFolderChanged();

  private:
    void input_typed();

    bool output_auto_ = true;
    /// The input text last announced, so that leaving the field unchanged announces nothing.
    QString announced_input_;
};

}  // namespace lumetra
