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

#include "concurrent_queue.hpp"
#include "job_lane.hpp"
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
    std::optional<QImage> image;                  ///< ok: the image to show; absent when not decodable
    std::optional<sun_align::DiscDetection> det;  ///< ok: the detection, if any
    std::string error;                            ///< error: the error's text
};

/// Opens a file chooser for one existing file; an empty text when the user cancels.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                              const QString& filter)>;

/// What the dialog takes from outside; an empty member gives the real one. Without a `lane` the dialog
/// makes its own, and closing it waits for a detection under way; the main window hands out lanes that
/// outlive their dialog.
struct PreviewServices {
    DetectFn detect{};
    OpenFileChooser choose_file{};
    std::shared_ptr<JobLane> lane{};
    /// Whether the last run did not accept the frame at this path: its circle is drawn red. None: no frame.
    std::function<bool(const std::filesystem::path& path)> rejected{};
};

/// Not modal; several may be open at once, each with its own state. Detection runs on the dialog's lane, one
/// frame at a time: a step made while a detection runs replaces the one still waiting, so only the frame
/// the user stops at is detected. The jobs touch nothing but a queue that they share with the dialog, so a
/// dialog closed (and deleted) before its results arrive simply never reads them. While a frame is
/// detected the dialog keeps its size and shows the previous picture dimmed, so its buttons never move.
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
    void _on_result(int job, const std::optional<QImage>& image,
                    const std::optional<sun_align::DiscDetection>& det);
    void _prev();
    void _next();
    void _browse();

    /// Body of a detection job: reads `path` once, detects, draws, then puts the outcome on `queue`.
    /// `rejected`: the circle is drawn red.
    static void _compute(const std::filesystem::path& path, int job, int reduce_factor,
                         const DetectFn& detect, ConcurrentQueue<PreviewResult>& queue,
                         bool rejected = false);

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
    std::shared_ptr<ConcurrentQueue<PreviewResult>> _result_queue;
    std::shared_ptr<JobLane> lane_;
    QTimer* poll_timer_ = nullptr;
};

}  // namespace lumetra
