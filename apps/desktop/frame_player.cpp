// Playback of the written frames: a loading thread fills a list of reduced pictures, a timer on the
// user-interface thread shows them in turn.
#include "frame_player.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <utility>

#include "live_preview.hpp"
#include "qt_text.hpp"
#include "sun_align_core.hpp"

namespace lumetra {
namespace {

// Plays a list of frames from memory while they are still being loaded. The constructor submits
// load_all() to the lane, which fills one slot per frame in the shared Shelf; timer_ calls
// advance(), which hands the next filled slot to the canvas, and the slider reaches show_index()
// for a frame picked by hand. status_timer_ refreshes the text line and fetches the first picture.
// The shelf's mutex guards slots and errors between the two threads, while index_ and the widgets
// belong to the user-interface thread. The canvas maps full-frame coordinates to widget pixels to
// draw the target.
constexpr int DEFAULT_FPS = 10;

QImage to_qimage(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The QImage made here only borrows rgb's pixels, so copy() must take its own before rgb is
    // released at the return. The row step is passed because it need not be the width times three.
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step[0]), QImage::Format_RGB888)
        .copy();
}

}  // namespace

PlayerCanvas::PlayerCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 200);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
}

void PlayerCanvas::show_frame(const QImage& image, double scale, QSize full) {
    image_ = image;
    scale_ = scale;
    full_ = full;
    // Only schedules a repaint, so the painting does not run inside the callers' lock on the
    // shelf.
    update();
}

QSize PlayerCanvas::sizeHint() const { return image_.isNull() ? QSize(640, 480) : image_.size(); }

// Fits the picture into the widget and centres it. A 640x400 picture in an 800x600 widget would
// scale to 800x500, wider than loaded, so it stays 640x400 at (80, 100); in a 320x400 widget it
// shrinks to 320x200 at (0, 100).
QRectF PlayerCanvas::image_rect() const {
    const QSizeF shown = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // Never enlarged beyond the loaded picture: the marker stays sharp and the frame as loaded.
    const QSizeF s = shown.width() > image_.width() ? QSizeF(image_.size()) : shown;
    return {(width() - s.width()) / 2.0, (height() - s.height()) / 2.0, s.width(), s.height()};
}

std::optional<QPointF> PlayerCanvas::marker_position() const {
    if (image_.isNull() || full_.isEmpty()) return std::nullopt;
    const QRectF r = image_rect();
    const double k = r.width() / full_.width();  // shown pixels per full-frame pixel
    const cv::Point2d t = target_.point.value_or(cv::Point2d(full_.width() / 2.0, full_.height() / 2.0));
    // Full coordinates count from the top-left pixel's centre; the picture's edge is half a pixel before it.
    return QPointF(r.left() + (t.x + 0.5) * k, r.top() + (t.y + 0.5) * k);
}

void PlayerCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (image_.isNull()) return;
    const QRectF r = image_rect();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(r, image_);
    const auto m = marker_position();
    if (!m) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(FramePlayer::marker_colour(), 2.0));
    constexpr double arm = 12.0;
    p.drawLine(*m - QPointF(arm, 0.0), *m + QPointF(arm, 0.0));
    p.drawLine(*m - QPointF(0.0, arm), *m + QPointF(0.0, arm));
    if (target_.radius) {
        // The radius is in full-frame pixels: 500 in a frame 6000 wide, shown 600 wide, gives 50.
        const double rr = *target_.radius * r.width() / full_.width();
        p.setPen(QPen(FramePlayer::marker_colour(), 1.0, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(*m, rr, rr);
    }
}

FramePlayer::FramePlayer(std::vector<std::filesystem::path> frames, PlayerTarget target,
                         std::shared_ptr<JobLane> lane, int max_dim, QWidget* parent, FrameReader read)
    : QDialog(parent),
      frames_(std::move(frames)),
      max_dim_(std::max(16, max_dim)),
      shelf_(std::make_shared<Shelf>()),
      lane_(std::move(lane)) {
    shelf_->loaded.resize(frames_.size());
    setWindowTitle(QStringLiteral("Ergebnis abspielen"));
    auto* layout = new QVBoxLayout(this);
    canvas_ = new PlayerCanvas(this);
    canvas_->set_target(target);
    canvas_->setMinimumSize(max_dim_ / 2, max_dim_ / 2);
    layout->addWidget(canvas_, 1);
    lbl_info_ = new QLabel(this);
    layout->addWidget(lbl_info_);
    sld_position_ = new QSlider(Qt::Horizontal, this);
    sld_position_->setRange(0, std::max(0, static_cast<int>(frames_.size()) - 1));
    layout->addWidget(sld_position_);
    auto* row = new QHBoxLayout;
    btn_play_ = new QPushButton(QStringLiteral("Pause"), this);
    row->addWidget(btn_play_);
    row->addWidget(new QLabel(QStringLiteral("Bilder/s:"), this));
    var_fps_ = new QSpinBox(this);
    var_fps_->setRange(1, 60);
    var_fps_->setValue(DEFAULT_FPS);
    row->addWidget(var_fps_);
    row->addStretch(1);
    auto* btn_close = new QPushButton(QStringLiteral("Schließen"), this);
    row->addWidget(btn_close);
    layout->addLayout(row);

    connect(btn_play_, &QPushButton::clicked, this, [this] { playing() ? pause() : play(); });
    connect(var_fps_, &QSpinBox::valueChanged, this, [this](int fps) { set_fps(fps); });
    // Every move of the user's counts: a drag, a click on the track, the arrow and page keys. The moves
    // made by playback itself set the slider to the frame already shown and pass by.
    connect(sld_position_, &QSlider::valueChanged, this, [this](int i) {
        // advance() sets index_ before it moves the slider, so its own moves end here. They must:
        // advance() still holds the shelf's mutex, which show_index() would try to lock a second
        // time.
        if (i == index_) return;
        pause();
        show_index(i);
    });
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
    connect(&status_timer_, &QTimer::timeout, this, [this] {
        if (index_ < 0) advance();  // the first picture as soon as it is there
        refresh_status();
    });
    status_timer_.start(100);
    set_fps(DEFAULT_FPS);
    play();
    refresh_status();
    try {
        // The job holds copies and the shelf, nothing of the dialog's own.
        if (!read) {
            read = [](const std::filesystem::path& path, int flags) {
                return sun_align::imread_unicode(path, flags);
            };
        }
        lane_->submit([frames = frames_, max_dim = max_dim_, read = std::move(read), shelf = shelf_,
                       stop = stop_.get_token()](int) { load_all(frames, max_dim, read, *shelf, stop); });
    } catch (const std::system_error& e) {
        // Starting the lane's thread can throw; the message then appears in the status line like a
        // reading error, and the dialog stays open without pictures.
        std::lock_guard lock(shelf_->mutex);
        shelf_->errors.push_back(std::string("Laden nicht möglich: ") + e.what());
    }
}

FramePlayer::~FramePlayer() { stop_.request_stop(); }

QColor FramePlayer::marker_colour() { return QColor("#00d000"); }

int FramePlayer::loaded_count() const {
    std::lock_guard lock(shelf_->mutex);
    return static_cast<int>(std::count_if(shelf_->loaded.begin(), shelf_->loaded.end(),
                                          [](const auto& l) { return l.has_value(); }));
}

void FramePlayer::set_fps(int fps) {
    // 10 pictures a second give 100 ms; the upper limit of 60 gives 16 ms by integer division.
    timer_.setInterval(1000 / std::clamp(fps, 1, 60));
    // Changing the box calls set_fps() again through valueChanged; the comparison ends that round.
    if (var_fps_->value() != fps) var_fps_->setValue(fps);
}

void FramePlayer::play() {
    timer_.start();
    btn_play_->setText(QStringLiteral("Pause"));
}

void FramePlayer::pause() {
    timer_.stop();
    btn_play_->setText(QStringLiteral("Abspielen"));
}

// Picks the decoder's reduction from the first frame so that a 24 MP frame is never decoded whole.
void FramePlayer::load_all(const std::vector<std::filesystem::path>& frames, int max_dim,
                           const FrameReader& read, Shelf& shelf, const std::stop_token& stop) {
    int reduce = 1;
    for (std::size_t i = 0; i < frames.size() && !stop.stop_requested(); ++i) {
        std::optional<Loaded> item;
        std::string error;
        try {
            auto small = read(frames[i], sun_align::reduce_flag_for(reduce));
            if (i == 0 && small) {
                // The factor doubles for as long as the longer side stays at least max_dim, up to
                // 8. With max_dim 640, 4000 pixels give 2000 and 1000 but not 500, so the factor
                // is 4 and the frame is read again with it. Later frames use the same factor at
                // once.
                const int longest = std::max(small->cols, small->rows);
                while (reduce < 8 && longest / (reduce * 2) >= max_dim) reduce *= 2;
                if (reduce > 1) small = read(frames[i], sun_align::reduce_flag_for(reduce));
            }
            if (small && !small->empty()) {
                // The size before the reduction, worked out from the reduced one: 1000 columns at
                // factor 4 give 4000. If the shrunk picture has 640 columns, its scale is 0.16.
                const QSize full(small->cols * reduce, small->rows * reduce);
                const cv::Mat shown = shrink_to_fit(*small, max_dim);
                item = Loaded{to_qimage(shown), static_cast<double>(shown.cols) / full.width(), full};
            } else {
                error = "Bild konnte nicht gelesen werden";
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Locked only after the decoding, so the user-interface thread does not wait for a frame
        // to be read. A failed frame stores an empty slot, which playback skips.
        std::lock_guard lock(shelf.mutex);
        shelf.loaded[i] = std::move(item);
        if (!error.empty()) shelf.errors.push_back(sun_align::path_text(frames[i].filename()) + ": " + error);
    }
}

void FramePlayer::advance() {
    if (frames_.empty()) return;
    const int n = static_cast<int>(frames_.size());
    // Only frames already loaded are shown; the loop closes over those that failed to load.
    std::lock_guard lock(shelf_->mutex);
    // From index_ -1 the first candidate is frame 0. With five frames, index_ 3 and slot 4 empty,
    // it tries 4 and then wraps to 0. The last step comes back to index_ itself, so a single
    // loaded frame is shown again; with none loaded nothing changes.
    for (int step = 1; step <= n; ++step) {
        const int next = (index_ + step) % n;
        if (shelf_->loaded[static_cast<std::size_t>(next)]) {
            index_ = next;
            const Loaded& l = *shelf_->loaded[static_cast<std::size_t>(next)];
            canvas_->show_frame(l.image, l.scale, l.full);
            sld_position_->setValue(index_);
            break;
        }
    }
}

// An empty slot, not yet loaded or unreadable, leaves the picture and index_ as they were.
void FramePlayer::show_index(int index) {
    std::lock_guard lock(shelf_->mutex);
    if (index < 0 || index >= static_cast<int>(shelf_->loaded.size()) ||
        !shelf_->loaded[static_cast<std::size_t>(index)])
        return;
    index_ = index;
    const Loaded& l = *shelf_->loaded[static_cast<std::size_t>(index)];
    canvas_->show_frame(l.image, l.scale, l.full);
}

void FramePlayer::refresh_status() {
    const int n = static_cast<int>(frames_.size());
    // Counted before the lock below is taken, since loaded_count() locks the same mutex, which is
    // not recursive.
    const int loaded = loaded_count();
    QString text =
        index_ >= 0
            ? QStringLiteral("Bild %1/%2: %3")
                  .arg(index_ + 1)
                  .arg(n)
                  .arg(qstr(sun_align::path_text(frames_[static_cast<std::size_t>(index_)].filename())))
            : QStringLiteral("Lade Bilder ...");
    if (loaded < n) text += QStringLiteral("   (geladen: %1/%2)").arg(loaded).arg(n);
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->errors.empty()) text += QStringLiteral("\nNicht lesbar: ") + qstr(shelf_->errors.front());
    lbl_info_->setText(text);
}

}  // namespace lumetra
