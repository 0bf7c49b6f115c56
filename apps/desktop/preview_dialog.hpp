// A window that shows the detection of one frame at a time and steps through the frames of a folder.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "live_preview.hpp"
#include "run_controller.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

class QLabel;
class QPushButton;

namespace lumetra {

/// Opens a file chooser for one existing file; an empty text when the user cancels.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                              const QString& filter)>;

/// What the dialog takes from outside besides its link; an empty member gives the real one.
struct PreviewServices {
    DetectFn detect{};
    OpenFileChooser choose_file{};
    /// Whether the last run did not accept the frame at this path: its circle is drawn red. None: no frame.
    std::function<bool(const std::filesystem::path& path)> rejected{};
};

/// Not modal; several may be open at once, each with its own state. Detection runs on the lane of the
/// dialog's link, one frame at a time: a step made while a detection runs replaces the one still waiting,
/// so only the frame the user stops at is detected. The jobs touch nothing of the dialog: they put their
/// results, marked with the dialog's number, in the window's inbox, whose reader hands them to `take` while
/// the dialog is open and drops them once it has closed. While a frame is detected the dialog keeps its
/// size and shows the previous picture dimmed, so its buttons never move.
class PreviewDialog : public QWidget {
    Q_OBJECT
  public:
    static constexpr int MAX_DISPLAY = 640;

    /// Shows the frames of `input_dir`, starting at `initial_file` when given. Deletes itself when closed.
    /// `link` comes from the window's run controller.
    PreviewDialog(QWidget* parent, DialogLink link, const std::filesystem::path& input_dir, int reduce_factor,
                  const std::optional<std::filesystem::path>& initial_file = std::nullopt,
                  PreviewServices services = {});

    /// The number the results of this dialog's jobs carry.
    int id() const { return link_.id; }

    /// A result of one of this dialog's jobs ("dialog_preview" or "dialog_error"); others are ignored.
    void take(const UiMessage& message);

    void _show_current();
    void _on_error(int job, const std::string& message);
    void _on_result(int job, const std::optional<QImage>& image,
                    const std::optional<sun_align::DiscDetection>& det);
    void _prev();
    void _next();
    void _browse();

    /// Body of a detection job: reads `path` once, detects, draws; returns the message for the inbox.
    /// `rejected`: the circle is drawn red.
    static UiMessage _compute(const std::filesystem::path& path, int dialog, int job, int reduce_factor,
                              const DetectFn& detect, bool rejected = false);

    const int reduce_factor;
    std::vector<std::filesystem::path> files;
    std::size_t index = 0;
    std::optional<QPixmap> photo;
    int _job = 0;

    QLabel* var_info = nullptr;
    QLabel* lbl_image = nullptr;
    QLabel* var_detail = nullptr;
    QPushButton* btn_prev = nullptr;
    QPushButton* btn_next = nullptr;
    QPushButton* btn_browse = nullptr;
    QPushButton* btn_close = nullptr;

  private:
    void build_layout();
    void show_no_image();

    void show_dimmed_photo();

    DetectFn detect_;
    OpenFileChooser choose_file_;
    std::function<bool(const std::filesystem::path& path)> rejected_;
    DialogLink link_;
};

}  // namespace lumetra
