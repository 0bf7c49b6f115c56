// The group "Ergebnis": its options at Start, the film after the run, the plot and the player after it.
#include "result_panel.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <vector>

#include "frame_player.hpp"
#include "lumetra_video/timelapse.hpp"
#include "plot_view.hpp"
#include "qt_text.hpp"
#include "run_options.hpp"

namespace lumetra {
namespace {

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

ResultSettings result_settings(bool crop, const std::string& crop_text, bool video,
                               const std::string& fps_text, const std::filesystem::path& output_dir,
                               const std::string& target) {
    ResultSettings s;
    if (crop) {
        const double d = parse_float_field(crop_text, "Ausschnitt um das Objekt");
        if (!(d > 0.0) || d > 100.0) {
            throw sun_align::Error("'Ausschnitt um das Objekt' muss zwischen 0 und 100 Durchmessern liegen.");
        }
        s.crop_diameters = d;
    }
    if (video) {
        const double fps = parse_float_field(fps_text, "Bilder/s");
        if (fps != std::floor(fps) || fps < 1.0 || fps > 240.0) {
            throw sun_align::Error("'Bilder/s' muss eine ganze Zahl von 1 bis 240 sein.");
        }
        // A common absolute target keeps the body still relative to the top-left corner of frames of other
        // sizes; every other placement keeps it in the middle.
        s.video = VideoRequest{output_dir / VIDEO_FILE_NAME, static_cast<int>(fps), target != "auto" || crop};
    }
    return s;
}

FilmStatus write_video_after_run(const sun_align::PipelineSummary& summary, const VideoRequest& request,
                                 const std::function<void(UiMessage)>& post,
                                 const sun_align::CancelFlag& cancel,
                                 std::function<void(std::function<void()>)> read_ahead) {
    if (summary.written_outputs.empty()) {
        post(ui_msg::log("Video nicht geschrieben: kein Bild wurde gespeichert."));
        return FilmStatus::failed;
    }
    video::TimelapseOptions o;
    // The path the run approved with its other outputs; the film is checked against them once more.
    o.output = summary.outputs.film.value_or(request.file);
    o.run = summary.outputs;
    o.fps = request.fps;
    o.centre_other_sizes = request.centre_other_sizes;
    o.max_long_side = request.full_size ? 0 : video::DEFAULT_MAX_LONG_SIDE;
    o.cancel_event = cancel;
    o.read_ahead = std::move(read_ahead);
    o.progress_cb = [&post](int done, int total) { post(ui_msg::progress(RunStage::video, done, total)); };
    const std::size_t count = summary.written_outputs.size();
    post(ui_msg::log(
        "Zeitraffer-Video: " + (count == 1 ? std::string("1 Bild") : std::to_string(count) + " Bilder") +
        " mit " + (request.fps == 1 ? std::string("1 Bild/s") : std::to_string(request.fps) + " Bildern/s") +
        " ..."));
    // The film has a bar of its own from its first moment: opening the encoder and reading the first frame
    // take a while, and the frames' full bar must not stand for the film.
    post(ui_msg::progress(RunStage::video, 0, static_cast<int>(summary.written_outputs.size())));
    try {
        const auto made = video::write_timelapse(summary.written_outputs, o);
        post(ui_msg::log("Video geschrieben: " + sun_align::path_text(o.output) + " (" +
                         std::to_string(made.size.width) + "x" + std::to_string(made.size.height) + ")"));
        return FilmStatus::written;
    } catch (const sun_align::Cancelled&) {
        post(ui_msg::log("Video abgebrochen; die Bilder und das Protokoll bleiben."));
        return FilmStatus::cancelled;
    } catch (const std::exception& e) {
        post(ui_msg::log(std::string("Video nicht geschrieben: ") + e.what() +
                         " Die Bilder und das Protokoll bleiben."));
        return FilmStatus::failed;
    }
}

ResultPanel::ResultPanel(QWidget* parent) : QGroupBox(QStringLiteral("Ergebnis"), parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setColumnStretch(3, 1);
    chk_crop = new QCheckBox(QStringLiteral("Ausschnitt um das Objekt"));
    var_crop_diameters = new QLineEdit(QStringLiteral("1.5"));
    var_crop_diameters->setMaximumWidth(var_crop_diameters->fontMetrics().horizontalAdvance('0') * 8 + 12);
    chk_video =
        new QCheckBox(QStringLiteral("Zeitraffer-Video (%1)").arg(QString::fromLatin1(VIDEO_FILE_NAME)));
    var_fps = new QLineEdit(QStringLiteral("25"));
    var_fps->setMaximumWidth(var_crop_diameters->maximumWidth());
    grid->addWidget(chk_crop, 0, 0, Qt::AlignLeft);
    grid->addWidget(var_crop_diameters, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Durchmesser")), 0, 2, Qt::AlignLeft);
    grid->addWidget(chk_video, 1, 0, Qt::AlignLeft);
    grid->addWidget(var_fps, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Bilder/s")), 1, 2, Qt::AlignLeft);
    chk_video_full_size = new QCheckBox(QStringLiteral("volle Größe"));
    grid->addWidget(chk_video_full_size, 1, 3, Qt::AlignLeft);
    btn_plot = new QPushButton(QStringLiteral("Verlauf..."));
    btn_play = new QPushButton(QStringLiteral("Ergebnis abspielen..."));
    btn_plot->setEnabled(false);
    btn_play->setEnabled(false);
    // Below the options rather than beside them: the left column may not grow, or the live panel loses the
    // room its picture needs at the window's starting size.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btn_plot);
    buttons->addWidget(btn_play);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 4);
    connect(btn_plot, &QPushButton::clicked, this, &ResultPanel::open_plot);
    connect(btn_play, &QPushButton::clicked, this, &ResultPanel::open_player);
}

void ResultPanel::lock_options(bool locked) {
    for (QWidget* option : std::initializer_list<QWidget*>{chk_crop, var_crop_diameters, chk_video, var_fps,
                                                           chk_video_full_size})
        option->setEnabled(!locked);
}

void ResultPanel::forget_run() {
    btn_plot->setEnabled(false);
    btn_play->setEnabled(false);
    plot_data_.reset();
    written_.clear();
    outputs_ = {};
}

void ResultPanel::run_started(bool target_auto, bool cropped) {
    target_auto_ = target_auto;
    cropped_ = cropped;
    forget_run();
}

void ResultPanel::run_finished(const sun_align::PipelineSummary& summary) {
    written_ = summary.written_outputs;
    outputs_ = summary.outputs;
    try {
        plot_data_ = plot::plot_data_from_log(summary.csv_log);
    } catch (const std::exception&) {
        plot_data_.reset();  // the run's log is gone or unreadable: nothing to plot, the frames still play
    }
    btn_plot->setEnabled(plot_data_.has_value());
    btn_play->setEnabled(!written_.empty());
}

void ResultPanel::open_plot() {
    if (!plot_data_) return;
    auto* dialog = new PlotDialog(*plot_data_, QString(), window(), outputs_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void ResultPanel::open_player() {
    if (written_.empty() || !lanes) return;
    PlayerTarget target;
    if (plot_data_) {
        std::vector<double> xs, ys, rs;
        for (const auto& f : plot_data_->frames) {
            xs.push_back(f.used_cx);
            ys.push_back(f.used_cy);
            if (f.mark == plot::FrameMark::accepted && f.raw_r) rs.push_back(*f.raw_r);
        }
        // The target as the run placed it: the series' median position, or (absent) each frame's middle.
        if (target_auto_ && !cropped_ && !xs.empty())
            target.point = cv::Point2d(median_of(xs), median_of(ys));
        if (!rs.empty()) target.radius = median_of(rs);
    }
    auto* player = new FramePlayer(written_, target, lanes(), 640, window());
    player->setAttribute(Qt::WA_DeleteOnClose);
    player->resize(720, 720);
    player->show();
}

}  // namespace lumetra
