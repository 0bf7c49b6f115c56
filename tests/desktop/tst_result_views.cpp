// The result views on their own: the player loads the written frames, loops over them at the chosen rate
// and marks the target where the body should stand; the plot widget paints the marks of a known log.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "frame_player.hpp"
#include "gui_test_main.hpp"
#include "hostile_outputs.hpp"
#include "lumetra_job/earlier_film.hpp"
#include "lumetra_plot/plot_render.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "plot_view.hpp"
#include "result_panel.hpp"
#include "run_controller.hpp"
#include "sky_series.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

using namespace lumetra;

namespace {

// Long enough for a loaded machine, short enough for a failing test.
constexpr auto HOLD = std::chrono::seconds(10);

// Frames of one grey level each (10, 20, ...), with a white disc at (cx, cy).
std::vector<std::filesystem::path> write_frames(const TempDir& tmp, int n, cv::Size size, cv::Point2d disc) {
    std::vector<std::filesystem::path> frames;
    for (int i = 0; i < n; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar::all(10 + 10 * i));
        cv::circle(frame, cv::Point(cvRound(disc.x), cvRound(disc.y)), 40, cv::Scalar::all(250), cv::FILLED);
        const auto p = tmp / std::filesystem::path("f").concat(std::to_string(i)).concat(".png");
        cv::imwrite(p.string(), frame);
        frames.push_back(p);
    }
    return frames;
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The "Verlauf" window open beside the main window; none when there is none.
PlotDialog* open_plot_dialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<PlotDialog*>(top); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

bool near(const QColor& a, const QColor& b, int tol) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace

class TestResultViews : public QObject {
    Q_OBJECT

  private slots:
    void player_loops_over_every_frame_at_the_rate() {
        TempDir tmp;
        const auto frames = write_frames(tmp, 4, cv::Size(320, 240), {160.0, 120.0});
        RunController controller;
        FramePlayer player(frames, PlayerTarget{}, controller.lane(), 320);
        player.show();
        QTRY_COMPARE_WITH_TIMEOUT(player.loaded_count(), 4, 5000);
        player.set_fps(50);
        // Every frame shown moves the position slider: recorded as it happens, not sampled.
        std::vector<int> seen;
        const auto recording = QObject::connect(player.findChild<QSlider*>(), &QSlider::valueChanged,
                                                [&seen](int i) { seen.push_back(i); });
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 9, 5000);
        // One after the other, back to the first after the last.
        for (std::size_t k = 1; k < seen.size(); ++k) QCOMPARE(seen[k], (seen[k - 1] + 1) % 4);
        QVERIFY(std::find(seen.begin(), seen.end(), 0) != seen.end());
        QObject::disconnect(recording);
        player.pause();
        const int stopped = player.current_index();
        QTest::qWait(100);
        QCOMPARE(player.current_index(), stopped);
    }

    /// The player loads on a lane of the controller's: while it loads the controller is busy, closing it
    /// never waits for the frame being read, and the loading stops after that frame.
    void player_loads_on_the_controllers_lane_and_stops_when_closed() {
        TempDir tmp;
        const auto frames = write_frames(tmp, 5, cv::Size(160, 120), {80.0, 60.0});
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        auto entered = std::make_shared<std::promise<void>>();
        auto reading = entered->get_future();
        auto reads = std::make_shared<std::vector<std::atomic<int>>>(frames.size());
        // The second frame is held until the test lets it go; every read is counted per frame.
        const FrameReader read = [frames, released, entered, reads](const std::filesystem::path& path,
                                                                    int flags) {
            const auto i =
                static_cast<std::size_t>(std::find(frames.begin(), frames.end(), path) - frames.begin());
            ++(*reads)[i];
            if (i == 1) {
                entered->set_value();
                released.wait_for(HOLD);
            }
            return sun_align::imread_unicode(path, flags);
        };
        RunController controller;
        QVERIFY(!controller.busy());
        auto* player = new FramePlayer(frames, PlayerTarget{}, controller.lane(), 160, nullptr, read);
        QCOMPARE(reading.wait_for(HOLD), std::future_status::ready);
        QVERIFY(controller.busy());
        QTRY_COMPARE(player->loaded_count(), 1);

        const auto closing = std::chrono::steady_clock::now();
        delete player;
        QVERIFY(std::chrono::steady_clock::now() - closing < HOLD / 2);
        QVERIFY(controller.busy());  // the frame under way is still read, and the controller knows it

        release->set_value();
        QTRY_VERIFY(!controller.busy());
        QCOMPARE((*reads)[1].load(), 1);
        for (std::size_t i = 2; i < frames.size(); ++i) QCOMPARE((*reads)[i].load(), 0);
    }

    // clang-format off
    void player_follows_every_move_of_the_slider_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("expected");
        QTest::addRow("arrow key") << int(Qt::Key_Right) << 1;
        QTest::addRow("end key") << int(Qt::Key_End) << 3;
        QTest::addRow("page key") << int(Qt::Key_PageUp) << 3;
        QTest::addRow("click on the track") << -1 << 3;
    }
    // clang-format on

    void player_follows_every_move_of_the_slider() {
        QFETCH(int, action);
        QFETCH(int, expected);
        TempDir tmp;
        const auto frames = write_frames(tmp, 4, cv::Size(160, 120), {80.0, 60.0});
        RunController controller;
        FramePlayer player(frames, PlayerTarget{}, controller.lane(), 160);
        player.show();
        QTRY_COMPARE_WITH_TIMEOUT(player.loaded_count(), 4, 5000);
        QTRY_VERIFY(player.current_index() >= 0);
        player.pause();
        auto* slider = player.findChild<QSlider*>();
        slider->setPageStep(10);
        slider->setValue(0);
        QCOMPARE(player.current_index(), 0);
        player.play();
        if (action < 0) {
            slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        } else {
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key(action));
        }
        QCOMPARE(slider->value(), expected);
        QCOMPARE(player.current_index(), expected);
        // The user's choice stays on screen: playback has stopped.
        QVERIFY(!player.playing());
    }

    void player_marks_the_target_where_the_body_stands() {
        TempDir tmp;
        // A common target at (100, 70) of 400 x 300 frames, the disc centred on it.
        const auto frames = write_frames(tmp, 2, cv::Size(400, 300), {100.0, 70.0});
        RunController controller;
        FramePlayer player(frames, PlayerTarget{cv::Point2d(100.0, 70.0), 40.0}, controller.lane(), 400);
        player.resize(520, 480);
        player.show();
        QTRY_COMPARE_WITH_TIMEOUT(player.loaded_count(), 2, 5000);
        player.pause();
        QTRY_VERIFY(player.canvas()->marker_position().has_value());
        const QImage shot = player.canvas()->grab().toImage();
        const QPointF m = *player.canvas()->marker_position();
        // The cross lies over the disc's centre: the green marker on its arm (antialiased over the white
        // disc, so green stands out from red and blue), the plain white disc just beside it.
        const QColor arm = shot.pixelColor(qRound(m.x() + 6.0), qRound(m.y() - 0.5));
        QVERIFY2(arm.green() - arm.red() > 40 && arm.green() - arm.blue() > 40, qPrintable(arm.name()));
        QVERIFY(near(shot.pixelColor(qRound(m.x() + 6.0), qRound(m.y() + 6.0)), QColor(250, 250, 250), 20));
        // Without a common target the marker goes to each frame's middle.
        PlayerCanvas canvas;
        canvas.resize(400, 300);
        canvas.show_frame(QImage(200, 150, QImage::Format_RGB888), 0.5, QSize(400, 300));
        const auto middle = canvas.marker_position();
        QVERIFY(middle.has_value());
        // The picture (not enlarged) sits at (100, 75); the middle (200, 150) at half scale, pixel centres.
        QVERIFY(std::abs(middle->x() - (100.0 + 200.5 * 0.5)) < 0.01);
        QVERIFY(std::abs(middle->y() - (75.0 + 150.5 * 0.5)) < 0.01);
    }

    void plot_view_paints_what_the_renderer_draws() {
        const auto data = plot::plot_data_from_log_text(
            "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,"
            "used_r_full\r\n"
            "0,a.jpg,1_a.jpg,100.0,50.0,30.0,True,False,100.00,50.00,30.00\r\n"
            "1,b.jpg,(uebersprungen),140.0,80.0,20.0,False,True,101.00,50.50,30.00\r\n"
            "2,c.jpg,2_c.jpg,102.0,51.0,30.0,True,False,102.00,51.00,30.00\r\n");
        PlotDialog dialog(data, QStringLiteral("test"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        PlotView* view = dialog.view();
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto layout = plot::plot_layout(data, cv::Size(view->width(), view->height()));
        const plot::Panel& x = *layout.find(plot::PanelKind::centre_x);
        const cv::Point2d left_out = layout.to_pixel(x, 1.0, 140.0);
        QVERIFY(near(shot.pixelColor(qRound(left_out.x), qRound(left_out.y)), QColor("#b00000"), 40));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Verlauf - test"));
    }

    // "Als Bild speichern" starts beside the run's frames, not in whatever folder the program started in,
    // and never proposes the run's own plot, which it would refuse to replace.
    void plot_is_saved_beside_the_run_by_default_data() {
        QTest::addColumn<bool>("run_wrote_plot");
        QTest::addColumn<QString>("name");
        QTest::newRow("run without a plot") << false << QStringLiteral("alignment_plot.png");
        QTest::newRow("run with its own plot") << true << QStringLiteral("Verlauf.png");
    }
    void plot_is_saved_beside_the_run_by_default() {
        QFETCH(bool, run_wrote_plot);
        QFETCH(QString, name);
        TempDir tmp;
        sun_align::RunOutputs run;
        run.output_dir = tmp / "aligned";
        std::filesystem::create_directories(run.output_dir);
        if (run_wrote_plot) run.plot = run.output_dir / sun_align::PLOT_FILE_NAME;
        const PlotDialog dialog(plot::PlotData{}, QString(), nullptr, run);
        const QString suggested = dialog.suggested_file();
        QCOMPARE(QFileInfo(suggested).fileName(), name);
        QCOMPARE(QFileInfo(suggested).absolutePath(), QString::fromStdString((tmp / "aligned").string()));
        if (run_wrote_plot) QCOMPARE(dialog.save_to(suggested), QString());
    }

    void window_run_crops_makes_the_film_and_opens_the_views() {
        TempDir tmp;
        auto recipe = sun_align::synth::tiny_series();
        sun_align::synth::write_series(tmp / "in", recipe);
        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList errors, infos;
        w.show_error = [&](const QString& t) { errors << t; };
        w.show_info = [&](const QString& t) { infos << t; };
        w.ask_yes_no = [](const QString&) { return true; };  // the second run replaces the first one's frames
        w.choose_folder = [&](const QString&, const QString&) {
            return QString::fromStdString((tmp / "in").string());
        };
        w._browse_input();
        const MainWindowAccess ui(w);
        lumetra::ResultPanel& panel = *ui.frm_results;

        // Off by default: the run gets no crop and no film is made.
        std::optional<sun_align::PipelineOptions> seen;
        w.run_pipeline_fn = [&seen](const sun_align::PipelineOptions& o) {
            seen = o;
            return sun_align::run_pipeline(o);
        };
        w._on_start();
        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 60000);
        QVERIFY(seen && !seen->crop_diameters);
        QVERIFY(!panel.chk_crop->isChecked() && !panel.chk_video->isChecked());
        QVERIFY(!std::filesystem::exists(tmp / "in" / "centered" / "timelapse.mp4"));
        QVERIFY(!ui.txt_log->toPlainText().contains("Video"));
        QVERIFY(panel.btn_plot->isEnabled() && panel.btn_play->isEnabled());

        // A field that is no number stops the Start with the error box, like every other field.
        panel.chk_crop->setChecked(true);
        panel.var_crop_diameters->setText("1,5");
        w._on_start();
        QCOMPARE(errors, QStringList{"'Ausschnitt um das Objekt' muss eine Zahl sein."});

        panel.var_crop_diameters->setText("1.5");
        panel.chk_video->setChecked(true);
        panel.var_fps->setText("10");
        infos.clear();
        w._on_start();
        QVERIFY(!panel.btn_plot->isEnabled());  // the last run's views go with its start
        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 60000);
        QCOMPARE(seen->crop_diameters, std::optional<double>(1.5));
        const auto film = tmp / "in" / "centered" / "timelapse.mp4";
        QVERIFY(std::filesystem::exists(film));
        QVERIFY(ui.txt_log->toPlainText().contains("Video geschrieben: "));
        const cv::Mat first = cv::imread(seen ? (tmp / "in" / "centered" / "1_frame_0001.png").string() : "");
        QVERIFY(!first.empty());
        QCOMPARE(first.cols, first.rows);
        QCOMPARE(first.cols % 2, 0);

        panel.open_plot();
        panel.open_player();
        QTRY_VERIFY(QApplication::topLevelWidgets().size() >= 3);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != &w) top->close();
        }
    }

    void cancel_during_the_film_stops_the_film_but_keeps_the_run() {
        TempDir tmp;
        std::filesystem::create_directories(tmp / "in");
        std::filesystem::create_directories(tmp / "out");
        const auto frames = write_frames(tmp, 3, cv::Size(64, 48), {32.0, 24.0});
        cv::imwrite((tmp / "in" / "a.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0)));
        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList errors, infos;
        w.show_error = [&](const QString& t) { errors << t; };
        w.show_info = [&](const QString& t) { infos << t; };
        w.choose_folder = [&](const QString&, const QString&) {
            return QString::fromStdString((tmp / "in").string());
        };
        w._browse_input();
        const MainWindowAccess ui(w);
        ui.var_output->setText(QString::fromStdString((tmp / "out").string()));
        ui.frm_results->chk_video->setChecked(true);
        // The user cancels as the frames are done: the film must see the run's own flag and stop at once.
        w.run_pipeline_fn = [frames](const sun_align::PipelineOptions& o) {
            o.cancel_event->store(true);
            sun_align::PipelineSummary summary;
            summary.written_outputs = frames;
            summary.csv_log = std::filesystem::path(o.output_dir) / "alignment_log.csv";
            return summary;
        };
        w._on_start();
        QTRY_VERIFY_WITH_TIMEOUT(ui.btn_start->isEnabled(), 20000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        // A cancel that stopped the film is a cancel, not a success with a late cancel.
        QVERIFY(infos.isEmpty());
        QCOMPARE(ui.var_stage_label->text(), QString("Abgebrochen: Bilder gespeichert, kein neues Video."));
        QVERIFY(ui.txt_log->toPlainText().contains("Video abgebrochen"));
        QVERIFY(!std::filesystem::exists(tmp / "out" / "timelapse.mp4"));
        QVERIFY(!std::filesystem::exists(tmp / "out" / "timelapse.mp4.part"));
        // The frames stay the run's result: the player has them, the plot has no log to show.
        QVERIFY(ui.frm_results->btn_play->isEnabled());
        QVERIFY(!ui.frm_results->btn_plot->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.background_work_running(), 10000);
    }

    /// A second run replaces the first one's frames and makes a new film. The film the user had stays whole
    /// until the new one is complete: a cancel while the new one is written leaves it, and the window says
    /// that the cancel stopped the film instead of calling it late.
    void new_film_replaces_the_earlier_one_only_when_complete_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("frames");
        // Full-HD frames, enough of them that the film takes a while on any machine.
        QTest::newRow("cancelled during the film") << true << 40;
        QTest::newRow("film completes") << false << 3;
    }
    void new_film_replaces_the_earlier_one_only_when_complete() {
        QFETCH(bool, cancel);
        QFETCH(int, frames);
        TempDir tmp;
        sun_align::synth::write_series(tmp / "in", sun_align::synth::tiny_series());
        const auto out = tmp / "in" / "centered";
        sun_align::PipelineOptions first;
        first.input_dir = tmp / "in";
        first.output_dir = out;
        QVERIFY(sun_align::run_pipeline(first).n_ok > 0);
        const std::string earlier_film = "the earlier run's film";
        { std::ofstream(out / "timelapse.mp4", std::ios::binary) << earlier_film; }
        {
            // Written by the program: its record lists it beside the frames.
            sun_align::RunOutputs run;
            run.output_dir = out;
            run.record = out / sun_align::OUTPUT_RECORD_NAME;
            run.log = out / "alignment_log.csv";
            sun_align::add_to_output_record(run, out / "timelapse.mp4");
        }
        const auto big = write_frames(tmp, 1, cv::Size(1920, 1080), {960.0, 540.0}).front();

        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList errors, infos, questions;
        w.show_error = [&](const QString& t) { errors << t; };
        w.show_info = [&](const QString& t) { infos << t; };
        w.ask_yes_no = [&](const QString& q) {
            questions << q;
            return true;
        };
        w.choose_folder = [&](const QString&, const QString&) {
            return QString::fromStdString((tmp / "in").string());
        };
        w._browse_input();
        const MainWindowAccess ui(w);
        ui.frm_results->chk_video->setChecked(true);
        // The run is a real one; only the film is given frames that take their time to encode.
        w.run_pipeline_fn = [big, frames](const sun_align::PipelineOptions& o) {
            auto summary = sun_align::run_pipeline(o);
            summary.written_outputs.assign(static_cast<std::size_t>(frames), big);
            return summary;
        };
        w._on_start();
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions.front().endsWith("Sein Video (timelapse.mp4) wird durch das neue ersetzt, sobald "
                                            "dieses fertig ist."),
                 qPrintable(questions.front()));
        if (cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(ui.var_stage_label->text().startsWith("Zeitraffer-Video schreiben ("),
                                     60000);
            w._on_cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(ui.btn_start->isEnabled(), 120000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        const QString log = ui.txt_log->toPlainText();
        std::ifstream film_in(out / "timelapse.mp4", std::ios::binary);
        const std::string film((std::istreambuf_iterator<char>(film_in)), std::istreambuf_iterator<char>());
        if (cancel) {
            QCOMPARE(film, earlier_film);
            QCOMPARE(ui.var_stage_label->text(),
                     QString("Abgebrochen: Bilder gespeichert, kein neues Video."));
            QVERIFY(infos.isEmpty());
            QVERIFY2(!log.contains("zu spät"), qPrintable(log));
            QVERIFY(log.contains("Video abgebrochen"));
            QVERIFY(
                log.contains("Das Video des früheren Laufs bleibt (timelapse.mp4); es zeigt dessen Bilder, "
                             "nicht die neuen."));
            QVERIFY(log.contains("Abgebrochen beim Video: alle "));
            // The frames are complete: the folder and the views are there as after any completed run.
            QVERIFY(ui.btn_open_output->isEnabled());
            QVERIFY(ui.frm_results->btn_plot->isEnabled());
        } else {
            QCOMPARE(film.substr(4, 4), std::string("ftyp"));  // an MP4, no longer the earlier film
            QCOMPARE(ui.var_stage_label->text(), QString("Fertig."));
            QCOMPARE(infos.size(), 1);
            QVERIFY(log.contains("Video geschrieben: "));
        }
        QVERIFY(!log.contains("Video eines früheren Laufs entfernt"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.background_work_running(), 10000);
    }

    /// A turned run's "Verlauf" shows the turn left in its written frames, as the batch driver's plot does:
    /// measured off the frames on a background thread after the run, so that a "Verlauf" window opened
    /// before the measurement is done gets its panel as well. A run that turned nothing has no such panel.
    void verlauf_shows_the_turn_left_in_a_turned_run_data() {
        QTest::addColumn<QString>("derotate");
        QTest::addColumn<bool>("turned");
        QTest::newRow("sky's north kept up") << "Himmelsnord bleibt oben" << true;
        QTest::newRow("no turn") << "aus" << false;
    }
    void verlauf_shows_the_turn_left_in_a_turned_run() {
        QFETCH(QString, derotate);
        QFETCH(bool, turned);
        TempDir tmp;
        sun_align::synth::SkySeriesRecipe recipe;
        recipe.n_frames = 5;
        recipe.width = 320;
        recipe.height = 240;
        recipe.r = 80.0;
        recipe.interval = std::chrono::seconds(1800);  // the field turns by degrees between frames
        sun_align::synth::write_sky_series(tmp / "in", recipe);
        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList errors, infos;
        w.show_error = [&](const QString& t) { errors << t; };
        w.show_info = [&](const QString& t) { infos << t; };
        w.choose_folder = [&](const QString&, const QString&) {
            return QString::fromStdString((tmp / "in").string());
        };
        w._browse_input();
        const MainWindowAccess ui(w);
        ResultPanel& panel = *ui.frm_results;
        ui.var_derotate->setCurrentText(derotate);
        w._on_start();
        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 120000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        QVERIFY(panel.btn_plot->isEnabled());
        panel.open_plot();
        PlotDialog* dialog = open_plot_dialog();
        QVERIFY(dialog);

        if (turned) {
            QTRY_VERIFY_WITH_TIMEOUT(panel.plot_data() && panel.plot_data()->has_turns(), 60000);
            // Every written frame has its turn against the first; the run took the field's turn out, so
            // what is left is a small fraction of the degrees between the frames.
            int measured = 0;
            for (const auto& f : panel.plot_data()->frames) {
                if (f.mark == plot::FrameMark::left_out) continue;
                QVERIFY2(f.residual_turn_deg, f.output_file.c_str());
                QVERIFY2(std::abs(*f.residual_turn_deg) < 1.0, f.output_file.c_str());
                ++measured;
            }
            QCOMPARE(measured, recipe.n_frames);
            // The window opened before the measurement shows the panel now.
            QVERIFY(dialog->view()->data().has_turns());
            const auto layout = plot::plot_layout(dialog->view()->data(), cv::Size(1000, 640));
            QVERIFY(layout.find(plot::PanelKind::turn) != nullptr);
            QVERIFY2(ui.txt_log->toPlainText().contains("Restdrehung gegen das erste Bild: Median "),
                     qPrintable(ui.txt_log->toPlainText()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!w.background_work_running(), 20000);
            QVERIFY(!panel.plot_data()->has_turns());
            QVERIFY(!ui.txt_log->toPlainText().contains("Restdrehung"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.background_work_running(), 20000);
        dialog->close();
    }

    /// The turn is measured after the run, so it may arrive when the window shows something else: it lands
    /// on the results of the run it was measured for alone, never on another run's, and not at all once
    /// another input folder has taken that run's results (and log) away.
    void measured_turns_land_only_on_their_runs_results() {
        TempDir tmp;
        sun_align::synth::write_series(tmp / "in", sun_align::synth::tiny_series());
        std::filesystem::create_directories(tmp / "other");
        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList infos;
        w.show_info = [&](const QString& t) { infos << t; };
        QString folder = QString::fromStdString((tmp / "in").string());
        w.choose_folder = [&](const QString&, const QString&) { return folder; };
        w._browse_input();
        const MainWindowAccess ui(w);
        const ResultPanel& panel = *ui.frm_results;
        w._on_start();
        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 60000);
        QVERIFY(panel.plot_data() && !panel.plot_data()->has_turns());
        const int run = ui.controller.current_run();
        const std::string first = panel.plot_data()->frames.front().output_file;
        const auto deliver = [&w](int measured_run, const std::string& line) {
            w.msg_queue->push(
                ui_msg::turns(measured_run, {{"unrelated.png", 1.0}, {"1_frame_0001.png", 2.5}}, line));
            w._poll_queue();
        };

        deliver(run + 1, "Restdrehung eines anderen Laufs");
        QVERIFY(!panel.plot_data()->has_turns());
        QVERIFY(!ui.txt_log->toPlainText().contains("eines anderen Laufs"));

        QCOMPARE(first, std::string("1_frame_0001.png"));
        deliver(run, "Restdrehung dieses Laufs");
        QCOMPARE(panel.plot_data()->frames.front().residual_turn_deg, std::optional<double>(2.5));
        for (std::size_t i = 1; i < panel.plot_data()->frames.size(); ++i)
            QVERIFY(!panel.plot_data()->frames[i].residual_turn_deg);
        QVERIFY(ui.txt_log->toPlainText().contains("Restdrehung dieses Laufs"));

        folder = QString::fromStdString((tmp / "other").string());
        w._browse_input();
        QVERIFY(!panel.plot_data());
        deliver(run, "Restdrehung kam zu spät");
        QVERIFY(!panel.plot_data());
        QVERIFY(!ui.txt_log->toPlainText().contains("zu spät"));
        QVERIFY(!panel.btn_remake_film->isEnabled());
    }

    /// "Video neu erstellen" writes the last run's film again from its frames with the film fields as they
    /// are now, on the worker with progress and cancel and the run's own guard of its folder. The film that
    /// is there stays whole until the new one is complete: a cancel, a refusal or a wrong rate leaves it.
    void film_is_made_again_from_the_written_frames_data() {
        QTest::addColumn<QString>("fps");
        QTest::addColumn<int>("big_frames");  // 0: the run's own frames
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("folder_held");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stage");
        QTest::newRow("made with the new rate")
            << "10" << 0 << false << false << QString() << "Fertig: Video neu erstellt.";
        // Full-HD frames, enough of them that the film takes a while on any machine.
        QTest::newRow("cancelled during the film") << "25" << 40 << true << false << QString()
                                                   << "Abgebrochen: Bilder gespeichert, kein neues Video.";
        QTest::newRow("folder held by another run")
            << "25" << 0 << false << true << "wird gerade von einem anderen Lauf benutzt"
            << "Fehler.";
        QTest::newRow("rate out of range")
            << "0" << 0 << false << false << "'Bilder/s' muss eine ganze Zahl von 1 bis 240 sein."
            << "Fertig.";
    }
    void film_is_made_again_from_the_written_frames() {
        QFETCH(QString, fps);
        QFETCH(int, big_frames);
        QFETCH(bool, cancel);
        QFETCH(bool, folder_held);
        QFETCH(QString, error);
        QFETCH(QString, stage);
        TempDir tmp;
        sun_align::synth::write_series(tmp / "in", sun_align::synth::tiny_series());
        const auto out = tmp / "in" / "centered";
        const auto big = write_frames(tmp, 1, cv::Size(1920, 1080), {960.0, 540.0}).front();
        SunCenterGUI w(QString::fromStdString((tmp / "no_resources").string()));
        QStringList errors, infos;
        w.show_error = [&](const QString& t) { errors << t; };
        w.show_info = [&](const QString& t) { infos << t; };
        w.ask_yes_no = [](const QString&) { return true; };
        w.choose_folder = [&](const QString&, const QString&) {
            return QString::fromStdString((tmp / "in").string());
        };
        w._browse_input();
        const MainWindowAccess ui(w);
        ResultPanel& panel = *ui.frm_results;
        QVERIFY(!panel.btn_remake_film->isEnabled());  // no run, no frames
        w.run_pipeline_fn = [big, big_frames](const sun_align::PipelineOptions& o) {
            auto summary = sun_align::run_pipeline(o);
            if (big_frames > 0) summary.written_outputs.assign(static_cast<std::size_t>(big_frames), big);
            return summary;
        };
        w._on_start();  // without a film
        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 60000);
        QVERIFY(panel.btn_remake_film->isEnabled());
        // The film the user has, made by an earlier run of the program.
        const std::string earlier_film = "the film the user has";
        { std::ofstream(out / "timelapse.mp4", std::ios::binary) << earlier_film; }
        {
            sun_align::RunOutputs run;
            run.output_dir = out;
            run.record = out / sun_align::OUTPUT_RECORD_NAME;
            run.log = out / "alignment_log.csv";
            sun_align::add_to_output_record(run, out / "timelapse.mp4");
        }
        const auto names_before = folder_names(out);
        std::optional<sun_align::OutputFolderLock> other_run;
        if (folder_held) other_run.emplace(out);

        panel.var_fps->setText(fps);
        const QString log_before = ui.txt_log->toPlainText();
        QTest::mouseClick(panel.btn_remake_film, Qt::LeftButton);
        if (error.isEmpty() || folder_held) {
            // Running: the fields are the film's until it is done, and a second one cannot start.
            QVERIFY(!panel.btn_remake_film->isEnabled() && !ui.btn_start->isEnabled());
            QVERIFY(!panel.var_fps->isEnabled());
            QVERIFY(ui.btn_cancel->isEnabled());
        }
        if (cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(ui.var_stage_label->text().startsWith("Zeitraffer-Video schreiben ("),
                                     60000);
            QVERIFY(w.windowTitle().contains(" % "));
            w._on_cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(ui.btn_start->isEnabled(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.background_work_running(), 20000);
        other_run.reset();
        QCOMPARE(ui.var_stage_label->text(), stage);
        const QString log = ui.txt_log->toPlainText();
        QVERIFY2(log.startsWith(log_before), qPrintable(log));  // the run's log stays, the film's follows
        QCOMPARE(infos.size(), 1);                              // the run's summary alone
        if (error.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.front().contains(error), qPrintable(errors.front()));
        }
        const std::string film = file_text(out / "timelapse.mp4");
        if (error.isEmpty() && !cancel) {
            QCOMPARE(film.substr(4, 4), std::string("ftyp"));  // a whole MP4 in the place of the old film
            QVERIFY2(log.contains(" mit 10 Bildern/s ..."), qPrintable(log));
            QVERIFY(log.contains("Video geschrieben: "));
            // Listed as the program's own, so that the next run knows it as that run's film.
            QVERIFY(lumetra::job::find_earlier_film(out).has_value());
        } else {
            QCOMPARE(film, earlier_film);
            QCOMPARE(folder_names(out), names_before);  // no piece of the new film is left either
        }
        if (cancel) QVERIFY(log.contains("Video abgebrochen"));
        // The frames are still there: the film can be made again.
        QVERIFY(panel.btn_remake_film->isEnabled());
        QVERIFY(panel.var_fps->isEnabled());
    }

    /// The film's first log line counts in German, one frame and one frame a second included.
    void film_log_line_counts_in_german_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QString>("line");
        QTest::newRow("one") << 1 << 1 << "Zeitraffer-Video: 1 Bild mit 1 Bild/s ...";
        QTest::newRow("several") << 3 << 25 << "Zeitraffer-Video: 3 Bilder mit 25 Bildern/s ...";
    }
    void film_log_line_counts_in_german() {
        QFETCH(int, frames);
        QFETCH(int, fps);
        QFETCH(QString, line);
        TempDir tmp;
        sun_align::PipelineSummary summary;
        summary.written_outputs.assign(static_cast<std::size_t>(frames), tmp / "f.png");
        std::vector<std::string> lines;
        const auto post = [&lines](UiMessage m) {
            if (m.kind == UiKind::log) lines.push_back(m.msg);
        };
        // Cancelled before its first frame: the line is all this test needs of the film.
        const auto cancel = std::make_shared<std::atomic<bool>>(true);
        QCOMPARE(int(write_video_after_run(summary, {}, job::FilmSettings{tmp / "f.mp4", double(fps)}, post,
                                           cancel, {})),
                 int(FilmStatus::cancelled));
        QVERIFY(!lines.empty());
        QCOMPARE(QString::fromStdString(lines.front()), line);
    }

    // The window's own writers, the film after the run and "Als Bild speichern", fed the hostile paths
    // with the run's outputs: refused with the reason, a link at the name replaced and never followed.
    void desktop_writers_refuse_hostile_paths_data() {
        QTest::addColumn<bool>("film");
        QTest::newRow("film after the run") << true;
        QTest::newRow("plot saved from its window") << false;
    }
    void desktop_writers_refuse_hostile_paths() {
        QFETCH(bool, film);
        TempDir tmp;
        std::filesystem::create_directories(tmp / "in");
        const auto frames = write_frames(tmp, 3, cv::Size(64, 48), {32.0, 24.0});
        std::vector<std::filesystem::path> sources;
        for (const auto& f : frames) {
            sources.push_back(tmp / "in" / f.filename());
            std::filesystem::copy_file(f, sources.back());
        }
        const hostile::Scene scene(tmp.path(), sources);
        const plot::PlotData data = plot::plot_data_from_log_text(
            "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,"
            "used_r_full\r\n0,a.png,1_a.png,10.0,10.0,5.0,True,False,10.00,10.00,5.00\r\n");
        const PlotDialog dialog(data, QString(), nullptr, scene.run);
        for (const hostile::Case& c : scene.cases(film ? "timelapse.mp4" : "alignment_plot.png")) {
            const QByteArray trace = QByteArray::fromStdString(c.what + ": " + c.path.string());
            const std::string before = scene.untouched();
            std::string outcome;
            if (film) {
                sun_align::PipelineSummary summary;
                summary.written_outputs = frames;
                summary.outputs = scene.run;
                summary.outputs.film = c.path;
                const auto post = [&outcome](UiMessage m) { outcome += m.msg + "\n"; };
                write_video_after_run(summary, {}, job::FilmSettings{tmp / "elsewhere.mp4", 25}, post,
                                      nullptr, {});
                if (outcome.find("Video geschrieben: ") != std::string::npos) outcome.clear();
            } else {
                outcome = dialog.save_to(QString::fromStdString(c.path.string())).toStdString();
            }
            if (c.refusal.empty()) {
                QVERIFY2(outcome.empty(), (trace + " | " + QByteArray::fromStdString(outcome)).constData());
                QVERIFY2(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.path)), trace);
            } else {
                QVERIFY2(outcome.find(c.refusal) != std::string::npos,
                         (trace + " | " + QByteArray::fromStdString(outcome)).constData());
            }
            QVERIFY2(scene.untouched() == before, trace);
            QVERIFY2(!std::filesystem::exists(tmp / "elsewhere.mp4"), trace);
        }
    }
};

LUMETRA_GUI_TEST_MAIN(TestResultViews)
#include "tst_result_views.moc"
