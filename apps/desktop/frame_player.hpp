// "Ergebnis abspielen": the written frames shown one after the other at a chosen rate, looping, with the
// target marked, so the user sees the body stand still before making a film.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "job_lane.hpp"

class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace lumetra {

/// Where the body should stand in every output frame, in the frames' full pixel coordinates.
struct PlayerTarget {
    std::optional<cv::Point2d> point;  ///< a common point; absent: each frame's own middle (w/2, h/2)
    std::optional<double> radius;      ///< a circle of this radius around it, when known
};

/// The picture of one frame with the target drawn over it, scaled to fit.
class PlayerCanvas : public QWidget {
  public:
    explicit PlayerCanvas(QWidget* parent = nullptr);
    /// `scale` = shown pixels per full-frame pixel; `full` = the frame's full size.
    void show_frame(const QImage& image, double scale, QSize full);
    void set_target(const PlayerTarget& target) {
        target_ = target;
        update();
    }
    /// Where the target's centre is drawn, in this widget's pixels; absent without a frame.
    std::optional<QPointF> marker_position() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRectF image_rect() const;

    QImage image_;
    double scale_ = 1.0;
    QSize full_;
    PlayerTarget target_;
};

/// Reads one frame with the decoder flags given (the reduction); empty when it cannot be decoded.
using FrameReader = std::function<std::optional<cv::Mat>(const std::filesystem::path& path, int flags)>;

/// Loads the frames (reduced, on `lane`, which the window's run controller hands out) and plays them in a
/// loop. Destroying the dialog asks the loading to stop after the frame it reads and never waits for it:
/// the controller keeps the lane until it is idle.
class FramePlayer : public QDialog {
  public:
    /// `read` empty: the frames are read from their files.
    FramePlayer(std::vector<std::filesystem::path> frames, PlayerTarget target, std::shared_ptr<JobLane> lane,
                int max_dim = 640, QWidget* parent = nullptr, FrameReader read = {});
    ~FramePlayer() override;

    static QColor marker_colour();

    int current_index() const { return index_; }
    int loaded_count() const;
    bool playing() const { return timer_.isActive(); }
    void set_fps(int fps);
    void play();
    void pause();
    PlayerCanvas* canvas() const { return canvas_; }

  private:
    struct Loaded {
        QImage image;
        double scale = 1.0;
        QSize full;
    };

    /// What the loading fills and the dialog shows; shared by both, so that it outlives whichever goes first.
    struct Shelf {
        std::mutex mutex;
        std::vector<std::optional<Loaded>> loaded;  ///< guarded by mutex
        std::vector<std::string> errors;            ///< guarded by mutex
    };

    static void load_all(const std::vector<std::filesystem::path>& frames, int max_dim,
                         const FrameReader& read, Shelf& shelf, const std::stop_token& stop);
    void advance();
    void show_index(int index);
    void refresh_status();

    std::vector<std::filesystem::path> frames_;
    int max_dim_;
    std::shared_ptr<Shelf> shelf_;
    std::stop_source stop_;
    std::shared_ptr<JobLane> lane_;
    int index_ = -1;
    QTimer timer_;
    QTimer status_timer_;
    PlayerCanvas* canvas_ = nullptr;
    QLabel* lbl_info_ = nullptr;
    QPushButton* btn_play_ = nullptr;
    QSpinBox* var_fps_ = nullptr;
    QSlider* sld_position_ = nullptr;
};

}  // namespace lumetra
