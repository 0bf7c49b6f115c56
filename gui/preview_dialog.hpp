// A window that shows the detection of one frame at a time and steps through the frames of a folder.
#pragma once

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
#include "sun_align_core.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace lumetra {

/// The result of one detection thread of the preview dialog.
struct PreviewResult {
    enum class Kind { ok, error };
    int job = 0;
    Kind kind = Kind::ok;
    std::optional<cv::Mat> vis;                   ///< ok: the image to show; absent when not decodable
    std::optional<sun_align::DiscDetection> det;  ///< ok: the detection, if any
    std::string error;                            ///< error: the error's text
};

/// Opens a file chooser for one existing file; an empty text when the user cancels.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                              const QString& filter)>;

/// Runs a body on a background thread that does not keep the program alive.
using ThreadStarter = std::function<void(std::function<void()> body)>;

/// What the dialog takes from outside; an empty member gives the real one (a plain detached thread for
/// `start_thread`).
struct PreviewServices {
    DetectFn detect{};
    OpenFileChooser choose_file{};
    ThreadStarter start_thread{};
};

/// Not modal; several may be open at once, each with its own state. Detection runs on one background thread
/// per frame shown; the threads touch nothing but a queue that they share with the dialog, so a dialog
/// closed (and deleted) before its results arrive simply never reads them.
class PreviewDialog : public QWidget {
    Q_OBJECT
  public:
    static constexpr int MAX_DISPLAY = 640;
    static constexpr int POLL_INTERVAL_MS = 50;

    /// Shows the frames of `input_dir`, starting at `initial_file` when given. Deletes itself when closed.
    PreviewDialog(QWidget* parent, const std::filesystem::path& input_dir, int reduce_factor,
                  const std::optional<std::filesystem::path>& initial_file = std::nullopt,
                  PreviewServices services = {});

    void _show_current();
    void _poll_result();
    void _on_error(int job, const std::string& message);
    void _on_result(int job, const std::optional<cv::Mat>& vis,
                    const std::optional<sun_align::DiscDetection>& det);
    void _prev();
    void _next();
    void _browse();

    /// Body of a detection thread: reads and detects `path`, then puts the outcome on `queue`.
    static void _compute(const std::filesystem::path& path, int job, int reduce_factor,
                         const DetectFn& detect, sun_align::ConcurrentQueue<PreviewResult>& queue);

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

    DetectFn detect_;
    OpenFileChooser choose_file_;
    ThreadStarter start_thread_;
    std::shared_ptr<sun_align::ConcurrentQueue<PreviewResult>> _result_queue;
    QTimer* poll_timer_ = nullptr;
};

}  // namespace lumetra
