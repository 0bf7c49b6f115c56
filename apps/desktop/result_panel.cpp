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
#include "lumetra_job/film_after_run.hpp"
#include "lumetra_video/timelapse.hpp"
#include "option_tooltips.hpp"
#include "plot_view.hpp"
#include "qt_text.hpp"
#include "run_options.hpp"
#include "turn_after_run.hpp"

namespace lumetra {
namespace {

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

FilmStatus write_video_after_run(const sun_align::PipelineSummary& summary,
                                 const sun_align::PipelineOptions& run, const job::FilmSettings& film,
                                 const std::function<void(UiMessage)>& post,
                                 const sun_align::CancelFlag& cancel,
                                 std::function<void(std::function<void()>)> read_ahead) {
    if (summary.written_outputs.empty()) {
        post(ui_msg::log("Video nicht geschrieben: kein Bild wurde gespeichert."));
        return FilmStatus::failed;
    }
    // The path the run approved with its other outputs; the film is checked against them once more.
    video::TimelapseOptions o = job::film_options(summary, run, film);
    o.cancel_event = cancel;
    o.read_ahead = std::move(read_ahead);
    o.progress_cb = [&post](int done, int total) { post(ui_msg::progress(RunStage::video, done, total)); };
    const std::size_t count = summary.written_outputs.size();
    post(ui_msg::log(
        "Zeitraffer-Video: " + (count == 1 ? std::string("1 Bild") : std::to_string(count) + " Bilder") +
        " mit " + (o.fps == 1 ? std::string("1 Bild/s") : std::to_string(o.fps) + " Bildern/s") + " ..."));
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
    chk_video = new QCheckBox(
        QStringLiteral("Zeitraffer-Video (%1)").arg(QString::fromLatin1(sun_align::FILM_FILE_NAME)));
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
    btn_remake_film = new QPushButton(QStringLiteral("Video neu erstellen"));
    btn_plot->setEnabled(false);
    btn_play->setEnabled(false);
    btn_remake_film->setEnabled(false);
    // Below the options rather than beside them: the left column may not grow, or the live panel loses the
    // room its picture needs at the window's starting size.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btn_plot);
    buttons->addWidget(btn_play);
    buttons->addWidget(btn_remake_film);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 4);
    connect(btn_plot, &QPushButton::clicked, this, &ResultPanel::open_plot);
    connect(btn_play, &QPushButton::clicked, this, &ResultPanel::open_player);
    explain_results(*this);
}

void ResultPanel::fill(RunFields& fields) const {
    fields.crop = chk_crop->isChecked();
    fields.crop_diameters = utf8(var_crop_diameters->text());
    fields.video = chk_video->isChecked();
    fields.fps = utf8(var_fps->text());
    fields.video_full_size = chk_video_full_size->isChecked();
}

void ResultPanel::apply(const RunFields& f) {
    chk_crop->setChecked(f.crop);
    var_crop_diameters->setText(qstr(f.crop_diameters));
    chk_video->setChecked(f.video);
    var_fps->setText(qstr(f.fps));
    chk_video_full_size->setChecked(f.video_full_size);
}

void ResultPanel::lock_options(bool locked) {
    for (QWidget* option : std::initializer_list<QWidget*>{chk_crop, var_crop_diameters, chk_video, var_fps,
                                                           chk_video_full_size})
        option->setEnabled(!locked);
    locked_ = locked;
    btn_remake_film->setEnabled(!locked_ && !written_.empty());
}

void ResultPanel::forget_run() {
    btn_plot->setEnabled(false);
    btn_play->setEnabled(false);
    btn_remake_film->setEnabled(false);
    plot_data_.reset();
    written_.clear();
    outputs_ = {};
    target_.reset();
}

void ResultPanel::run_started() { forget_run(); }

void ResultPanel::run_finished(const sun_align::PipelineSummary& summary) {
    written_ = summary.written_outputs;
    outputs_ = summary.outputs;
    target_ = summary.target;
    try {
        plot_data_ = plot::plot_data_from_log(summary.csv_log);
    } catch (const std::exception&) {
        plot_data_.reset();  // the run's log is gone or unreadable: nothing to plot, the frames still play
    }
    btn_plot->setEnabled(plot_data_.has_value());
    btn_play->setEnabled(!written_.empty());
    btn_remake_film->setEnabled(!locked_ && !written_.empty());
}

void ResultPanel::open_plot() {
    if (!plot_data_) return;
    auto* dialog = new PlotDialog(*plot_data_, QString(), window(), outputs_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    plot_dialog_ = dialog;
}

void ResultPanel::show_turns(const std::map<std::string, double>& turns) {
    if (!plot_data_) return;
    add_turns(*plot_data_, turns);
    // The measurement takes a while after the run: a window opened meanwhile gets the panel too.
    if (plot_dialog_) plot_dialog_->view()->set_data(*plot_data_);
}

void ResultPanel::open_player() {
    if (written_.empty() || !lanes) return;
    PlayerTarget target;
    // The target as the run placed it: the series' median position, or (absent) each frame's middle.
    target.point = target_;
    if (plot_data_) {
        std::vector<double> rs;
        for (const auto& f : plot_data_->frames) {
            if (f.mark == plot::FrameMark::accepted && f.raw_r) rs.push_back(*f.raw_r);
        }
        if (!rs.empty()) target.radius = median_of(rs);
    }
    auto* player = new FramePlayer(written_, target, lanes(), 640, window());
    player->setAttribute(Qt::WA_DeleteOnClose);
    player->resize(720, 720);
    player->show();
}

}  // namespace lumetra
