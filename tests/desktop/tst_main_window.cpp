// The main window: start checks, folders, options, the message queue, run states and a real run.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fake_run.hpp"
#include "film_recording.hpp"
#include "gui_test_main.hpp"
#include "live_preview.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "remembered_settings.hpp"
#include "run_options.hpp"
#include "sky_series.hpp"
#include "startup.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// fromStdString reads its bytes as UTF-8, so path_text has to deliver UTF-8 for an umlaut in a
// path to survive. The tests run the paths they expect and the paths in the run's options through
// this same function, so both sides of a comparison have one form.
QString qpath(const fs::path& path) { return QString::fromStdString(sun_align::path_text(path)); }

/// A series of `count` frames of a bright disc drifting over a dark sky, frame_0001<ext>, ...
void write_disc_series(const fs::path& folder, int count, cv::Size size, int radius,
                       const char* ext = ".png") {
    // Whatever is not set below keeps the value from tiny_series, so a change there also reaches
    // the series written here.
    sun_align::synth::SeriesRecipe recipe = sun_align::synth::tiny_series();
    recipe.n_frames = count;
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.r = radius;
    // The disc starts `count` pixels left of the middle: with count 3 and width 64 the first
    // centre lies at x = 29, with count 40 and width 1600 at x = 760. The start has to leave room
    // for the radius, or the disc is cut by the left edge.
    recipe.start_cx = size.width / 2.0 - count;
    recipe.start_cy = size.height / 2.0;
    recipe.velocity_x = 0.4;
    recipe.extension = ext;
    sun_align::synth::write_series(folder, recipe);
}

}  // namespace

// Drives one real window per test through its handlers and fields, with dialogs, settings store
// and pipeline replaced. Qt Test runs init, the slot and cleanup once per data row, so no state
// passes from row to row. A _data slot runs before init, when w_ and temp_ are still empty, so it
// may only describe rows; paths in the temporary folder are built in the test itself. A typical
// test fills fields, calls _on_start, reads the options the fake received, then ends the fake and
// waits until the window has handled the result.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> temp_;
    // Declared after temp_, so it is also destroyed before it if cleanup did not run: the window's
    // settings file and input folder live in the temporary folder.
    std::unique_ptr<SunCenterGUI> w_;
    // These three lists collect what the window would have put in a message box or handed to the
    // file manager. No modal box opens that would block the test, and comparing a whole list also
    // catches a message too many.
    QStringList errors_;
    QStringList infos_;
    QStringList opened_;
    // Shared with the function stored in the window, so use_fake_run can put a new fake here while
    // an older run still holds the one it was started with.
    std::shared_ptr<FakeRun> fake_;
    bool open_succeeds_ = true;

    // Built anew on each call from the window of the moment. It dereferences w_, so it must not be
    // called after w_.reset(), nor in a _data slot.
    MainWindowAccess ui() const { return MainWindowAccess(*w_); }

    /// Points the window at a valid input folder and its automatic output folder, as a user would.
    void choose_input(const fs::path& folder) {
        // The folder is captured by value because the function stays in the window after this
        // helper returns: a later _browse_input in the same test gets the same answer until
        // choose_folder is replaced. Files must be written to the folder before this call where a
        // test relies on the frame list, which is filled from the folder at that moment.
        w_->choose_folder = [folder](const QString&, const QString&) { return qpath(folder); };
        w_->_browse_input();
    }

    // Installs a fresh fake for the next start. Tests that start more than once call it in
    // between, so that the new fake's options() cannot answer with what an earlier run received.
    void use_fake_run() {
        fake_ = std::make_shared<FakeRun>();
        // The lambda keeps its own shared pointer instead of reading fake_ through `this`: a run
        // started earlier goes on using its own fake after fake_ has been replaced.
        w_->run_pipeline_fn = [fake = fake_](const sun_align::PipelineOptions& o) { return (*fake)(o); };
    }

    // A failing QCOMPARE in here returns only from this helper. The test is marked as failed, but
    // the calling slot carries on with its next statement.
    void expect_buttons(bool start, bool cancel, bool open_output) {
        QCOMPARE(ui().btn_start->isEnabled(), start);
        QCOMPARE(ui().btn_cancel->isEnabled(), cancel);
        QCOMPARE(ui().btn_open_output->isEnabled(), open_output);
    }

  private slots:
    // Builds a new window and a new temporary folder for every test and every data row. The
    // replacements are made before any handler is called, so the tests meet neither a real dialog
    // nor the settings of the user running them.
    void init() {
        temp_ = std::make_unique<TempDir>();
        // The folder "no_resources" is not created here, so the window has to come up without any
        // resource files.
        w_ = std::make_unique<SunCenterGUI>(qpath(temp_->path() / "no_resources"));
        errors_.clear();
        infos_.clear();
        opened_.clear();
        // The handlers capture `this`, which is fine because the test object outlives the window;
        // the lists are cleared above, since the same test object serves all rows.
        w_->show_error = [this](const QString& text) { errors_ << text; };
        w_->show_info = [this](const QString& text) { infos_ << text; };
        w_->open_folder = [this](const QString& folder) {
            opened_ << folder;
            return open_succeeds_;
        };
        open_succeeds_ = true;
        // An INI file in the temporary folder keeps the tests away from the real settings and from
        // each other. The path is copied into the lambda, so the store can be handed on to a
        // second window, which then reads what the first one wrote.
        w_->settings_store = [file = qpath(temp_->path() / "settings.ini")] {
            return std::make_unique<QSettings>(file, QSettings::IniFormat);
        };
        // The folder exists but is empty. That is enough for a start with the fake run; tests that
        // need frames write them first.
        fs::create_directories(temp_->path() / "in");
        use_fake_run();
    }

    // Runs after every test and row, also after one that failed half way or was skipped. The fake
    // is therefore told to finish even where it was never started or has already ended.
    void cleanup() {
        // A fake run still waiting must end before its test data goes.
        fake_->finish(FakeRun::End::cancelled);
        // The window goes first, while its folder still exists. Both pointers may already be empty
        // here: one test destroys the window itself, and resetting an empty unique_ptr does
        // nothing.
        w_.reset();
        temp_.reset();
    }

    // The fixed state of a fresh window, on which the other tests build: rows that change one
    // field rely on the remaining ones being valid as they stand.
    void defaultsAtConstruction() {
        QCOMPARE(ui().var_input->text(), QString());
        QCOMPARE(ui().var_output->text(), QString());
        QVERIFY(ui()._output_auto());
        QVERIFY(ui().var_sequential->isChecked());
        QVERIFY(!ui().var_numbers_only->isChecked());
        QVERIFY(!ui().var_normalize_scale->isChecked());
        QCOMPARE(ui().var_target->currentText(), QString("Bildmitte"));
        QCOMPARE(ui().var_smooth->text(), QString("0"));
        QCOMPARE(ui().var_quality->text(), QString("95"));
        QVERIFY(!ui().var_show_advanced->isChecked());
        // The window is not shown in this test, so isVisible would be false for every widget.
        // isVisibleTo asks whether the group would be seen if the window were shown, which is the
        // question here.
        QVERIFY(!ui().frm_adv->isVisibleTo(w_.get()));
        QCOMPARE(ui().var_reduce->currentText(), QString("1"));
        QCOMPARE(ui().var_radius_thresh->text(), QString("10"));
        QCOMPARE(ui().var_disp_factor->text(), QString("3"));
        QCOMPARE(ui().var_workers->text(), QString());
        QCOMPARE(ui().var_stage_label->text(), QString("Bereit."));
        QVERIFY(ui().var_live_preview->isChecked());
        QCOMPARE(ui().progress->maximum(), 100);
        QCOMPARE(ui().progress->value(), 0);
        expect_buttons(true, false, false);
        QVERIFY(ui().btn_preview->isEnabled());
        QCOMPARE(ui().var_target->count(), 2);
        QCOMPARE(ui().var_target->itemText(1), QString("Median aller Bilder"));
        QCOMPARE(ui().var_reduce->count(), 4);
        // Because the lists are not editable, setCurrentText ignores a text that is no entry and
        // leaves the old choice. Tests that choose an entry from a data column therefore read it
        // back before going on.
        QVERIFY(!ui().var_target->isEditable() && !ui().var_reduce->isEditable());
        QVERIFY(ui().txt_log->isReadOnly());
    }

    // clang-format off
    void rejectedStart_data() {
        // Each row spoils one or more fields and names the single message expected. Rows with
        // several bad fields fix the order of the checks: input folder, output folder, the number
        // fields, then the quality's range.
        QTest::addColumn<bool>("valid_input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("smooth");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("radius");
        QTest::addColumn<QString>("disp");
        QTest::addColumn<QString>("workers");
        QTest::addColumn<QString>("message");
        // A placeholder, because the temporary folder does not exist yet while rows are made. The
        // test turns exactly this word into a real path and passes other texts, such as blanks, on
        // unchanged.
        const QString ok_out = "out";
        const QString choose = "Der Bilder-Ordner existiert nicht.\nBitte zuerst einen Bilder-Ordner wählen "
                               "(Durchsuchen... oder Strg+O).";
        QTest::addRow("empty input") << false << ok_out << "0" << "95" << "10" << "3" << "" << choose;
        QTest::addRow("blank output") << true << "   " << "0" << "95" << "10" << "3" << ""
                                      << "Bitte einen Ausgabe-Ordner angeben.";
        // Input, output and smoothing are all wrong here, and only the input folder may be
        // reported.
        QTest::addRow("input checked before output") << false << "" << "x" << "95" << "10" << "3" << "" << choose;
        // Quality and jump tolerance both hold "abc"; the quality is read first, so it is the one
        // named.
        QTest::addRow("abc twice, first named") << true << ok_out << "0" << "abc" << "10" << "abc" << ""
                                                << "'JPEG-Qualität' muss eine Zahl sein.";
        QTest::addRow("empty smoothing") << true << ok_out << "" << "95" << "10" << "3" << ""
                                         << "'Glättung' muss eine Zahl sein.";
        QTest::addRow("comma smoothing") << true << ok_out << "1,5" << "95" << "10" << "3" << ""
                                         << "'Glättung' muss eine Zahl sein.";
        QTest::addRow("comma quality") << true << ok_out << "0" << "95,5" << "10" << "3" << ""
                                       << "'JPEG-Qualität' muss eine Zahl sein.";
        QTest::addRow("comma radius") << true << ok_out << "0" << "95" << "10,5" << "3" << ""
                                      << "'Radius-Toleranz' muss eine Zahl sein.";
        // Refused, not held at the codec's limit: a run never writes with a quality nobody typed.
        const QString quality_range = "'JPEG-Qualität' muss eine ganze Zahl von 0 bis 100 sein (z.B. 95).";
        QTest::addRow("quality above its range") << true << ok_out << "0" << "500" << "10" << "3" << ""
                                                 << quality_range;
        QTest::addRow("quality below its range") << true << ok_out << "0" << "-1" << "10" << "3" << ""
                                                 << quality_range;
        // 1e30 is a valid number but fits no int, and converting such a double to int is undefined
        // in C++. The range therefore has to be tested on the double, before the conversion.
        QTest::addRow("quality beyond any int") << true << ok_out << "0" << "1e30" << "10" << "3" << ""
                                                << quality_range;
        // The quality 500 is out of range, yet the message is about the radius: every number field
        // is parsed before the range is looked at.
        QTest::addRow("number fields before the quality's range") << true << ok_out << "0" << "500" << "abc" << "3"
                                                                  << "" << "'Radius-Toleranz' muss eine Zahl sein.";
        QTest::addRow("comma jump") << true << ok_out << "0" << "95" << "10" << "3,0" << ""
                                    << "'Sprung-Toleranz' muss eine Zahl sein.";
        // Threads have to be a whole number, so 2.5 is refused here, while the quality takes a
        // fraction and truncates it.
        QTest::addRow("thread fraction") << true << ok_out << "0" << "95" << "10" << "3" << "2.5"
                                         << "Ungültige ganze Zahl: '2.5'";
        // The message quotes the text without the surrounding blanks: " abc " is reported as
        // 'abc'.
        QTest::addRow("thread word") << true << ok_out << "0" << "95" << "10" << "3" << " abc "
                                     << "Ungültige ganze Zahl: 'abc'";
        QTest::addRow("infinite tolerance") << true << ok_out << "0" << "95" << "10" << "inf" << ""
                                            << "'Sprung-Toleranz' muss eine Zahl sein.";
    }
    // clang-format on

    void rejectedStart() {
        QFETCH(bool, valid_input);
        QFETCH(QString, output);
        QFETCH(QString, smooth);
        QFETCH(QString, quality);
        QFETCH(QString, radius);
        QFETCH(QString, disp);
        QFETCH(QString, workers);
        QFETCH(QString, message);
        ui().var_input->setText(valid_input ? qpath(temp_->path() / "in") : "");
        ui().var_output->setText(output == "out" ? qpath(temp_->path() / "out") : output);
        ui().var_smooth->setText(smooth);
        ui().var_quality->setText(quality);
        ui().var_radius_thresh->setText(radius);
        ui().var_disp_factor->setText(disp);
        ui().var_workers->setText(workers);
        // The log line, and the bar value set below, are marks: an accepted start clears the log
        // and sets the bar to 0, so finding both unchanged shows that the refusal came before any
        // reset.
        w_->_log("from before");
        ui().progress->setValue(42);

        w_->_on_start();

        // Comparing the whole list demands exactly one message, even for rows with several bad
        // fields.
        QCOMPARE(errors_, QStringList{message});
        // Nothing was reset and no run started.
        QCOMPARE(ui().txt_log->toPlainText(), QString("from before"));
        QCOMPARE(ui().progress->value(), 42);
        QCOMPARE(ui().var_stage_label->text(), QString("Bereit."));
        expect_buttons(true, false, false);
        // The cancel flag does not exist until a run is set up, so a null pointer here shows that
        // the start was refused before that point.
        QVERIFY(!ui().cancel_event());
    }

    // clang-format off
    void acceptedStartConvertsFields_data() {
        QTest::addColumn<QString>("smooth");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("radius");
        QTest::addColumn<QString>("disp");
        QTest::addColumn<QString>("workers");
        QTest::addColumn<double>("smooth_sigma");
        QTest::addColumn<int>("jpeg_quality");
        QTest::addColumn<double>("radius_thresh");
        QTest::addColumn<double>("disp_factor");
        // -1 stands for an empty optional, which is why the row with a negative thread count uses
        // -2: an explicit -1 could not be told from automatic.
        QTest::addColumn<int>("threads");  // -1: automatic
        // The radius tolerance is typed in percent and handed on as a fraction: 10 becomes 0.1.
        // The jump factor is passed on as it is.
        QTest::addRow("defaults") << "0" << "95" << "10" << "3" << "" << 0.0 << 95 << 0.1 << 3.0 << -1;
        // Blanks around a number are ignored, 95.9 is cut to 95, 12.5 percent becomes 0.125 and
        // the exponent form 3e0 is 3. A thread field of blanks alone counts as empty, so the
        // choice is automatic.
        QTest::addRow("blanks around numbers") << " 2.5 " << " 95.9 " << " 12.5 " << " 3e0 " << "   " << 2.5
                                               << 95 << 0.125 << 3.0 << -1;
        // A typed 0 must arrive as 0 and not as an empty optional; only an empty or blank field
        // means automatic.
        QTest::addRow("thread count zero passed on") << "0" << "95" << "10" << "3" << "0" << 0.0 << 95 << 0.1
                                                     << 3.0 << 0;
        QTest::addRow("thread count with blanks") << "0" << "95" << "10" << "3" << " 4 " << 0.0 << 95 << 0.1
                                                  << 3.0 << 4;
        // Negative values for smoothing, radius and threads go through unchanged apart from the
        // percent conversion: -10 becomes -0.1. "+.5" shows that a sign and a missing leading zero
        // are accepted.
        QTest::addRow("no range test but the quality's") << "-1" << "100" << "-10" << "+.5" << "-2" << -1.0 << 100
                                                         << -0.1 << 0.5 << -2;
        // -0.9 becomes 0 and is accepted, while -1 is refused in rejectedStart: the limits hold
        // for the truncated value.
        QTest::addRow("quality truncated toward zero") << "0" << "-0.9" << "10" << "3" << "" << 0.0 << 0 << 0.1
                                                       << 3.0 << -1;
        // The same at the upper end: 100.9 is cut to 100 and accepted.
        QTest::addRow("quality truncated into its range") << "0" << "100.9" << "10" << "3" << "" << 0.0 << 100
                                                          << 0.1 << 3.0 << -1;
    }
    // clang-format on

    void acceptedStartConvertsFields() {
        QFETCH(QString, smooth);
        QFETCH(QString, quality);
        QFETCH(QString, radius);
        QFETCH(QString, disp);
        QFETCH(QString, workers);
        QFETCH(double, smooth_sigma);
        QFETCH(int, jpeg_quality);
        QFETCH(double, radius_thresh);
        QFETCH(double, disp_factor);
        QFETCH(int, threads);
        choose_input(temp_->path() / "in");
        ui().var_smooth->setText(smooth);
        ui().var_quality->setText(quality);
        ui().var_radius_thresh->setText(radius);
        ui().var_disp_factor->setText(disp);
        ui().var_workers->setText(workers);

        w_->_on_start();

        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // QCOMPARE compares doubles with a small relative tolerance, so a division such as 10 /
        // 100 need not match the literal 0.1 to the last bit. An expected 0.0 still matches only
        // zero.
        QCOMPARE(options->smooth_sigma, smooth_sigma);
        QCOMPARE(options->jpeg_quality, jpeg_quality);
        QCOMPARE(options->radius_thresh, radius_thresh);
        QCOMPARE(options->disp_factor, disp_factor);
        QCOMPARE(options->workers.value_or(-1), threads);
        // value_or(-1) alone would also pass if the window handed over an explicit -1, so the
        // presence of a value is checked on its own.
        QCOMPARE(options->workers.has_value(), threads != -1);
    }

    void choicesReachTheRun_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reduce");
        // The German entry is translated to the word the pipeline knows: "Bildmitte" to "canvas",
        // the median to "auto". A changed label breaks this test even if the translation still
        // works.
        QTest::addColumn<QString>("run_target");
        QTest::addColumn<int>("run_factor");
        QTest::addRow("frame middle, full size") << "Bildmitte"
                                                 << "1"
                                                 << "canvas" << 1;
        QTest::addRow("frame middle, factor 8") << "Bildmitte"
                                                << "8"
                                                << "canvas" << 8;
        QTest::addRow("median, factor 2") << "Median aller Bilder"
                                          << "2"
                                          << "auto" << 2;
        QTest::addRow("median, factor 4") << "Median aller Bilder"
                                          << "4"
                                          << "auto" << 4;
    }

    void choicesReachTheRun() {
        QFETCH(QString, target);
        QFETCH(QString, reduce);
        QFETCH(QString, run_target);
        QFETCH(int, run_factor);
        choose_input(temp_->path() / "in");
        ui().var_target->setCurrentText(target);
        ui().var_reduce->setCurrentText(reduce);
        // Reading both lists back proves that the entries exist. Otherwise a misspelt text would
        // leave the default chosen, and the failure below would point at the wrong place.
        QCOMPARE(ui().var_target->currentText(), target);
        QCOMPARE(ui().var_reduce->currentText(), reduce);

        w_->_on_start();

        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        QCOMPARE(QString::fromStdString(options->target), run_target);
        QCOMPARE(options->reduce_factor, run_factor);
    }

    void preciseLimbBoxGoesToTheRunAndThePreviews_data() {
        QTest::addColumn<bool>("checked");
        QTest::addRow("off") << false;
        QTest::addRow("on") << true;
    }

    void preciseLimbBoxGoesToTheRunAndThePreviews() {
        QFETCH(bool, checked);
        // The last but one of the advanced options, off until the user turns it on.
        QCOMPARE(ui().var_precise_limb->text(),
                 QString::fromUtf8("Präziser Rand (Feinanpassung in voller Auflösung, langsamer)"));
        QVERIFY(!ui().var_precise_limb->isChecked());
        auto* grid = qobject_cast<QGridLayout*>(ui().frm_adv->layout());
        QVERIFY(grid != nullptr);
        // Counted from the end of the grid, so rows added further up do not disturb the test. Any
        // row appended after the check boxes does, and this test and the two below then need a new
        // offset.
        QCOMPARE(grid->itemAtPosition(grid->rowCount() - 2, 0)->widget(), ui().var_precise_limb);

        // One clear disc, so that the detector has something to find. It is written before
        // choose_input because the list is filled from the folder at that moment.
        sun_align::imwrite_unicode(temp_->path() / "in" / "disc.png",
                                   sun_align::synth::make_disc_frame({160, 120}, {80.0, 60.0}, 30.0));
        // The counters are atomic because the previews are made in the background, and shared
        // because the functions holding them stay in the window after this test body has returned.
        auto plain_calls = std::make_shared<std::atomic<int>>(0);
        auto precise_calls = std::make_shared<std::atomic<int>>(0);
        w_->detect_fn = [plain_calls](const cv::Mat& small, const fs::path& path, int factor) {
            ++*plain_calls;
            return lumetra::default_detect()(small, path, factor);
        };
        w_->precise_detect_fn = [precise_calls](const cv::Mat& small, const fs::path& path, int factor) {
            ++*precise_calls;
            return lumetra::precise_detect()(small, path, factor);
        };
        choose_input(temp_->path() / "in");
        // The box is set before a frame is chosen, so the one preview made and counted below uses
        // the setting under test.
        ui().var_precise_limb->setChecked(checked);
        // The panel's preview of a chosen frame shows the circle the run would use.
        ui().lst_all->setCurrentRow(0);
        // The detector under test must have been called exactly once: precise_calls when the box
        // is on, plain_calls when it is off.
        QTRY_COMPARE_WITH_TIMEOUT((checked ? precise_calls : plain_calls)->load(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->background_work_running(), 10000);
        // Checked only after the background work has ended: before that, a zero could merely mean
        // that a second detection had not come round yet.
        QCOMPARE((checked ? plain_calls : precise_calls)->load(), 0);

        w_->_on_start();

        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        QCOMPARE(options->precise_limb, checked);
    }

    void totalEclipseBoxGoesToTheRun_data() {
        QTest::addColumn<bool>("checked");
        QTest::addRow("off") << false;
        QTest::addRow("on") << true;
    }

    void totalEclipseBoxGoesToTheRun() {
        QFETCH(bool, checked);
        // The last of the advanced options, off until the user turns it on.
        QCOMPARE(ui().var_total_eclipse->text(),
                 QString::fromUtf8("Totale Finsternis (Totalität am Mondrand ausrichten)"));
        QVERIFY(!ui().var_total_eclipse->isChecked());
        auto* grid = qobject_cast<QGridLayout*>(ui().frm_adv->layout());
        QVERIFY(grid != nullptr);
        QCOMPARE(grid->itemAtPosition(grid->rowCount() - 1, 0)->widget(), ui().var_total_eclipse);

        sun_align::imwrite_unicode(temp_->path() / "in" / "disc.png",
                                   sun_align::synth::make_disc_frame({160, 120}, {80.0, 60.0}, 30.0));
        choose_input(temp_->path() / "in");
        ui().var_total_eclipse->setChecked(checked);
        w_->_on_start();

        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        QCOMPARE(options->total_eclipse, checked);
        // The two neighbouring boxes must not be mixed up: ticking this one leaves the precise
        // limb off in the options.
        QCOMPARE(options->precise_limb, false);
    }

    /// "Drehung ausgleichen" is off at first, with its three choices in this order; the fields that only
    /// a turn uses stay greyed out until one is chosen, and keep what was typed when it is switched off.
    void derotationOffByDefaultAndItsFieldsFollowTheChoice() {
        QCOMPARE(ui().var_derotate->count(), 3);
        QCOMPARE(ui().var_derotate->itemText(0), QString("aus"));
        QCOMPARE(ui().var_derotate->itemText(1), QString("Himmelsnord bleibt oben"));
        QCOMPARE(ui().var_derotate->itemText(2), QString("Sonnennord oben"));
        QCOMPARE(ui().var_derotate->currentText(), QString("aus"));
        QCOMPARE(ui().var_body->count(), 2);
        QCOMPARE(ui().var_body->currentText(), QString("Sonne"));
        QCOMPARE(ui().var_body->itemText(1), QString("Mond"));
        QVERIFY(!ui().var_derotate->isEditable() && !ui().var_body->isEditable());
        QVERIFY(!ui().var_derotate->toolTip().isEmpty());
        // The four fields only a turn uses. They are greyed out and released together, so one loop
        // can check them.
        const QList<QWidget*> dependent = {ui().var_body, ui().var_latitude, ui().var_longitude,
                                           ui().var_utc_offset};
        for (QWidget* field : dependent) {
            QVERIFY(!field->isEnabled());
            QVERIFY(!field->toolTip().isEmpty());
        }
        QCOMPARE(ui().var_latitude->text(), QString());
        QCOMPARE(ui().var_utc_offset->text(), QString());
        // Any choice other than "aus" releases the fields; this test goes through "Sonnennord
        // oben", the rows of the next one through both.
        ui().var_derotate->setCurrentText("Sonnennord oben");
        for (QWidget* field : dependent) QVERIFY(field->isEnabled());
        ui().var_latitude->setText("48.14");
        ui().var_derotate->setCurrentText("aus");
        for (QWidget* field : dependent) QVERIFY(!field->isEnabled());
        // Switching the turn off disables the field without emptying it, so choosing a turn again
        // does not cost the user the typed place.
        QCOMPARE(ui().var_latitude->text(), QString("48.14"));
        // The check boxes stay the last rows of the group.
        auto* grid = qobject_cast<QGridLayout*>(ui().frm_adv->layout());
        QVERIFY(grid != nullptr);
        QCOMPARE(grid->itemAtPosition(grid->rowCount() - 1, 0)->widget(), ui().var_total_eclipse);
    }

    // clang-format off
    void derotationReachesTheRun_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("offset");
        // The number is an index into the array `modes` in the test; the order there and here must
        // stay the same.
        QTest::addColumn<int>("run_derotate");  // 0 off, 1 sky, 2 body
        QTest::addColumn<bool>("run_moon");
        QTest::addColumn<bool>("has_place");
        QTest::addColumn<double>("run_latitude");
        QTest::addColumn<double>("run_longitude");
        // -9999 can stand for no offset because real ones are smaller than a day, that is below
        // 1440 minutes either way.
        QTest::addColumn<int>("run_offset");  // minutes; -9999: none
        // Off, the run gets the defaults whatever the other fields hold, even texts that are no place.
        QTest::addRow("off ignores the fields") << "aus" << "Mond" << "abc" << "181" << "MEZ"
                                                << 0 << false << false << 0.0 << 0.0 << -9999;
        // Blanks around the latitude are ignored and +02:00 becomes 2 * 60 = 120 minutes.
        QTest::addRow("sky with place and clock") << "Himmelsnord bleibt oben" << "Sonne" << " 48.14 " << "-11.5"
                                                  << "+02:00" << 1 << false << true << 48.14 << -11.5 << 120;
        // Both place fields empty or blank means no place at all, not the place 0, 0: the optional
        // stays empty and the two zeros in this row are not compared.
        QTest::addRow("sun's axis, the frames' own GPS") << "Sonnennord oben" << "Sonne" << "" << "  " << ""
                                                         << 2 << false << false << 0.0 << 0.0 << -9999;
        // The sign belongs to hours and minutes together: -03:30 is -(3 * 60 + 30) = -210, not
        // -150.
        QTest::addRow("moon, south and west, clock behind") << "Himmelsnord bleibt oben" << "Mond" << "-33.87"
                                                            << "151.21" << " -03:30 " << 1 << true << true
                                                            << -33.87 << 151.21 << -210;
        // The limits themselves are allowed: 90 degrees of latitude and -180 of longitude pass,
        // while 90.5 and -180.01 are refused in rejectedPlaceOrClock.
        QTest::addRow("moon, a pole and the date line") << "Himmelsnord bleibt oben" << "Mond" << "90"
                                                        << "-180" << "" << 1 << true << true << 90.0
                                                        << -180.0 << -9999;
    }
    // clang-format on

    void derotationReachesTheRun() {
        QFETCH(QString, choice);
        QFETCH(QString, body);
        QFETCH(QString, latitude);
        QFETCH(QString, longitude);
        QFETCH(QString, offset);
        QFETCH(int, run_derotate);
        QFETCH(bool, run_moon);
        QFETCH(bool, has_place);
        QFETCH(double, run_latitude);
        QFETCH(double, run_longitude);
        QFETCH(int, run_offset);
        choose_input(temp_->path() / "in");
        ui().var_derotate->setCurrentText(choice);
        // Setting the entry from code works even while the field is greyed out, which the row with
        // "aus" needs: it sets the moon and expects the run to get the sun all the same.
        ui().var_body->setCurrentText(body);
        QCOMPARE(ui().var_derotate->currentText(), choice);
        QCOMPARE(ui().var_body->currentText(), body);
        ui().var_latitude->setText(latitude);
        ui().var_longitude->setText(longitude);
        ui().var_utc_offset->setText(offset);

        w_->_on_start();

        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // Indexed by run_derotate: 0 off, 1 sky, 2 body.
        const sun_align::rotation::Derotate modes[] = {sun_align::rotation::Derotate::off,
                                                       sun_align::rotation::Derotate::sky,
                                                       sun_align::rotation::Derotate::body};
        QVERIFY(options->derotate == modes[run_derotate]);
        QCOMPARE(options->body == sun_align::rotation::Body::moon, run_moon);
        QCOMPARE(options->location.has_value(), has_place);
        // The optional may be read only when it holds a place; without this test the rows with no
        // place would dereference an empty one.
        if (has_place) {
            QCOMPARE(options->location->latitude_deg, run_latitude);
            QCOMPARE(options->location->longitude_deg, run_longitude);
        }
        QCOMPARE(options->utc_offset_minutes.value_or(-9999), run_offset);
    }

    // clang-format off
    void rejectedPlaceOrClock_data() {
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("message");
        // One message per field for whatever is no number or out of range; only a decimal comma
        // gets a text of its own, given in the rows.
        const QString lat = QString::fromUtf8(
            "'Breite' muss eine Zahl von -90 bis 90 sein (Grad, Nord positiv), z.B. 48.14.");
        const QString lon = QString::fromUtf8(
            "'Länge' muss eine Zahl von -180 bis 180 sein (Grad, Ost positiv), z.B. 11.58.");
        const QString clock = "'UTC-Abstand' muss die Form +HH:MM oder -HH:MM haben, z.B. +02:00.";
        // The German habit is named, with the user's own number written as the field takes it.
        QTest::addRow("decimal comma") << "48,14" << "11.58" << ""
                                       << QString::fromUtf8("'Breite' braucht einen Punkt als Dezimaltrennzeichen, "
                                                            "kein Komma: z.B. 48.14 statt 48,14.");
        // The hint is made from the user's own text with the comma replaced: "-3,7" is answered
        // with "-3.7", sign kept.
        QTest::addRow("decimal comma, longitude") << "48.14" << "-3,7" << ""
                                                  << QString::fromUtf8("'Länge' braucht einen Punkt als "
                                                                       "Dezimaltrennzeichen, kein Komma: z.B. -3.7 "
                                                                       "statt -3,7.");
        // With points for commas this would be 48.14.2, still no number, so the hint about the
        // comma would mislead and the general message is expected.
        QTest::addRow("a comma in no number") << "48,14,2" << "11.58" << "" << lat;
        QTest::addRow("beyond the pole") << "90.5" << "11.58" << "" << lat;
        QTest::addRow("compass letter") << "48.14N" << "11.58" << "" << lat;
        QTest::addRow("longitude a word") << "48.14" << "Ost" << "" << lon;
        QTest::addRow("longitude past the date line") << "48.14" << "-180.01" << "" << lon;
        // A blank longitude counts as missing. Latitude and longitude belong together: both or
        // neither.
        QTest::addRow("latitude alone") << "48.14" << " " << ""
                                        << QString::fromUtf8("Für den Aufnahmeort bitte Breite und Länge angeben.");
        QTest::addRow("longitude alone") << "" << "11.58" << ""
                                         << QString::fromUtf8("Für den Aufnahmeort bitte Breite und Länge angeben.");
        // Latitude and clock are both wrong; the place is reported first.
        QTest::addRow("place checked before clock") << "x" << "11.58" << "x" << lat;
        // The form is strict: two digits for the hours, a colon and the minutes, so "+2" is
        // refused although its meaning is plain.
        QTest::addRow("clock in hours") << "" << "" << "+2" << clock;
        QTest::addRow("clock as a zone name") << "48.14" << "11.58" << "MESZ" << clock;
        // The form is right but the hours are not: matching the pattern is not enough, the value
        // has to be possible too. The empty place is no error in this row.
        QTest::addRow("clock beyond a day") << "" << "" << "+25:00" << clock;
    }
    // clang-format on

    void rejectedPlaceOrClock() {
        QFETCH(QString, latitude);
        QFETCH(QString, longitude);
        QFETCH(QString, offset);
        QFETCH(QString, message);
        choose_input(temp_->path() / "in");
        // With the turn off the window ignores these fields, and no row could be refused.
        ui().var_derotate->setCurrentText("Himmelsnord bleibt oben");
        ui().var_latitude->setText(latitude);
        ui().var_longitude->setText(longitude);
        ui().var_utc_offset->setText(offset);
        ui().progress->setValue(42);

        w_->_on_start();

        // One message per refused start, and the checks below show the same untouched state as in
        // rejectedStart: bar, stage text and buttons as before.
        QCOMPARE(errors_, QStringList{message});
        QCOMPARE(ui().progress->value(), 42);
        QCOMPARE(ui().var_stage_label->text(), QString("Bereit."));
        expect_buttons(true, false, false);
    }

    // clang-format off
    void derotationErrorsOfTheRunShowLikeOthers_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("gps");
        QTest::addColumn<QString>("message");
        // The frames are written without GPS and the place fields stay empty, so the run has no
        // place to compute a turn from. The window cannot know this at the start; only the
        // pipeline, on reading the frames, can refuse.
        QTest::addRow("frames without a place")
            << "Himmelsnord bleibt oben" << "Sonne" << false
            << QString::fromUtf8("Fehler: Drehung ausgleichen: Bild 'sky_0001.jpg' nennt keinen Aufnahmeort "
                                 "(EXIF GPS). Bitte den Ort angeben (Breite,Länge in Grad).");
    }
    // clang-format on

    /// The run's own refusals reach the user as every error of a run does, and the run ends as failed.
    void derotationErrorsOfTheRunShowLikeOthers() {
        QFETCH(QString, choice);
        QFETCH(QString, body);
        QFETCH(bool, gps);
        QFETCH(QString, message);
        sun_align::synth::SkySeriesRecipe recipe;
        recipe.n_frames = 3;
        recipe.write_gps = gps;
        recipe.body = body == "Mond" ? sun_align::rotation::Body::moon : sun_align::rotation::Body::sun;
        // The frames have to be there before choose_input reads the folder.
        sun_align::synth::write_sky_series(temp_->path() / "in", recipe);
        // The refusal under test comes from the pipeline, so the real one takes the place of the
        // fake that init installed.
        w_->run_pipeline_fn = [](const sun_align::PipelineOptions& o) { return sun_align::run_pipeline(o); };
        choose_input(temp_->path() / "in");
        ui().var_derotate->setCurrentText(choice);
        ui().var_body->setCurrentText(body);

        w_->_on_start();

        // The error travels from the run through the message queue to the window, so it is
        // awaited; the long limit leaves room for writing and reading real frames on a slow
        // machine.
        QTRY_COMPARE_WITH_TIMEOUT(errors_, QStringList{message}, 20000);
        expect_buttons(true, false, false);
        // The automatic output folder must not appear: a run that refuses its frames leaves
        // nothing behind in the user's input folder.
        QVERIFY(!fs::exists(temp_->path() / "in" / "centered"));
    }

    /// A relative output folder is taken inside the input folder, like the automatic "centered", never in
    /// whatever folder the program was started from; "Ausgabeordner öffnen" opens that same folder.
    void relativeOutputFolderLiesInTheInputFolder() {
        const fs::path in = temp_->path() / "in";
        choose_input(in);
        ui().var_output->setText("ausgabe_rel");
        w_->_on_start();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('|')));
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // The field keeps the relative text while the run gets the full path: "ausgabe_rel"
        // becomes <input>/ausgabe_rel. Resolving it in the window makes the result independent of
        // the working directory.
        QCOMPARE(qpath(options->output_dir), qpath(in / "ausgabe_rel"));
        fake_->finish(FakeRun::End::done);
        QTRY_VERIFY(ui().btn_start->isEnabled());
        // The fake writes nothing, and _open_output passes over folders that do not exist, so the
        // folder is made by hand before it is opened.
        fs::create_directories(in / "ausgabe_rel");
        w_->_open_output();
        QCOMPARE(opened_, QStringList{qpath(in / "ausgabe_rel")});
    }

    /// Every start of the program begins with the fixed defaults; the last run's folders and options are
    /// offered in one step and taken over only when the user asks, the advanced ones shown.
    void lastRunsSettingsAreOfferedNeverApplied() {
        // The button for the last settings is brought up to date from the event loop, after
        // construction, so pending events are handled before looking at it.
        QCoreApplication::processEvents();
        QVERIFY(!ui().folders.btn_last_settings->isVisibleTo(w_.get()));  // nothing stored yet
        const fs::path in = temp_->path() / "in";
        choose_input(in);
        // Each of these values differs from its default, and they come from different parts of the
        // window: an advanced field, an advanced box, the film box and an output folder that is
        // not the automatic one.
        ui().var_quality->setText("80");
        ui().var_total_eclipse->setChecked(true);
        ui().frm_results->chk_video->setChecked(true);
        ui().var_output->setText(qpath(temp_->path() / "elsewhere"));
        w_->_on_start();
        QVERIFY(fake_->options().has_value());
        fake_->finish(FakeRun::End::done);
        QTRY_VERIFY(ui().btn_start->isEnabled());

        // A second window on the same store stands for the next start of the program. The store is
        // set before events are processed, so the window finds the first one's settings when it
        // looks for them.
        SunCenterGUI next(qpath(temp_->path() / "no_resources"));
        next.settings_store = w_->settings_store;
        QCoreApplication::processEvents();
        const MainWindowAccess again(next);
        // The defaults are checked before the click: the button alone shows that something is
        // stored, while no field has taken it over.
        QCOMPARE(again.var_input->text(), QString());
        QCOMPARE(again.var_quality->text(), QString("95"));
        QVERIFY(!again.var_total_eclipse->isChecked());
        QVERIFY(!again.frm_results->chk_video->isChecked());
        QVERIFY(again.folders.btn_last_settings->isVisibleTo(&next));

        again.folders.btn_last_settings->click();
        QCOMPARE(again.var_input->text(), qpath(in));
        QCOMPARE(again.var_output->text(), qpath(temp_->path() / "elsewhere"));
        // The restored output folder counts as chosen by the user; were it still automatic, the
        // next input folder would replace it.
        QVERIFY(!again._output_auto());
        QCOMPARE(again.var_quality->text(), QString("80"));
        QVERIFY(again.var_total_eclipse->isChecked());
        QVERIFY(again.var_show_advanced->isChecked());  // what was taken over is in sight
        QVERIFY(again.frm_results->chk_video->isChecked());
        QCOMPARE(again.lst_all->count(), ui().lst_all->count());
    }

    /// The folders of the latest runs are offered as the user types in the input field, the latest first.
    void recentInputFoldersAreOffered() {
        const fs::path a = temp_->path() / "in";
        const fs::path b = temp_->path() / "other";
        fs::create_directories(b);
        // The first folder is used twice with another in between. The list must then hold it once
        // and in front: after a, b, a the offer is a, b, neither a, b, a nor b, a.
        for (const fs::path& folder : {a, b, a}) {
            choose_input(folder);
            w_->_on_start();
            QVERIFY(fake_->options().has_value());
            fake_->finish(FakeRun::End::done);
            QTRY_VERIFY(ui().btn_start->isEnabled());
            // A new fake for the next pass, so that its options() speaks for that pass alone.
            use_fake_run();
        }
        SunCenterGUI next(qpath(temp_->path() / "no_resources"));
        next.settings_store = w_->settings_store;
        QCoreApplication::processEvents();
        const QCompleter* completer = MainWindowAccess(next).var_input->completer();
        QVERIFY(completer);
        QStringList offered;
        // Reads the completer's model itself, row by row, so the order is checked as it is stored
        // and no popup has to be opened.
        for (int row = 0; row < completer->model()->rowCount(); ++row)
            offered << completer->model()->index(row, 0).data().toString();
        QCOMPARE(offered, (QStringList{qpath(a), qpath(b)}));
    }

    /// An advanced option left on from the last folder is shown when the user moves to another one.
    void advancedOptionCarriedToAnotherFolderIsShown() {
        // Set from code while the advanced group is hidden, which by itself does not open the
        // group; the line below makes sure of that, so the change seen at the end comes from
        // choosing the folder.
        ui().var_total_eclipse->setChecked(true);
        QVERIFY(!ui().var_show_advanced->isChecked());
        choose_input(temp_->path() / "in");
        QVERIFY(ui().var_show_advanced->isChecked());
    }

    /// Ctrl+O chooses the input folder, Ctrl+Return starts, Esc cancels: each only when its button could
    /// be clicked.
    void shortcutsDoWhatTheButtonsDo() {
        w_->_close_splash();
        // Qt matches a shortcut only in the active window, so nothing is typed before the window
        // system has made this one active.
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
        const fs::path in = temp_->path() / "in";
        int asked = 0;
        w_->choose_folder = [&asked, in](const QString&, const QString&) {
            // Counts how often the chooser was opened. The count is the proof that the second
            // Ctrl+O, pressed during the run, did nothing.
            ++asked;
            return qpath(in);
        };
        // A shortcut clicks its button a moment later, as a click on it would look.
        QTest::keyClick(w_.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(asked, 1);
        QCOMPARE(ui().var_input->text(), qpath(in));
        QTest::keyClick(w_.get(), Qt::Key_Return, Qt::ControlModifier);
        // The cancel flag exists only once a start has been accepted, so waiting for it is waiting
        // for the delayed click on Start.
        QTRY_VERIFY(ui().cancel_event());
        QVERIFY(fake_->options().has_value());
        // The run holds the input folder: Ctrl+O does nothing now. Its click would come before Esc's.
        QTest::keyClick(w_.get(), Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(w_.get(), Qt::Key_Escape);
        QTRY_VERIFY(ui().cancel_event()->load());
        QCOMPARE(ui().var_stage_label->text(), QString("Breche ab..."));
        QCOMPARE(asked, 1);
    }

    /// The run's progress shows in the window title, and with it in the task bar; the title is the plain
    /// one again once the run has ended.
    void progressShowsInTheWindowTitle() {
        QCOMPARE(w_->windowTitle(), QString("Lumetra 1.0.2"));
        choose_input(temp_->path() / "in");
        w_->_on_start();
        QVERIFY(fake_->options().has_value());
        QCOMPARE(w_->windowTitle(), QString("0 % – Lumetra 1.0.2"));
        // The message is tagged with run 1, the first run of this fresh window.
        w_->msg_queue->push(ui_msg::of_run(1, ui_msg::progress(lumetra::RunStage::detect, 37, 100)));
        // Called directly so that the title can be checked at once, without waiting for the poll
        // timer.
        w_->_poll_queue();
        QCOMPARE(w_->windowTitle(), QString("37 % – Lumetra 1.0.2"));
        fake_->finish(FakeRun::End::done);
        QTRY_VERIFY(ui().btn_start->isEnabled());
        QCOMPARE(w_->windowTitle(), QString("Lumetra 1.0.2"));
    }

    /// The summary box says what a photographer must know and would otherwise find only in the log: the
    /// turn taken out, the hint at a totality, which frames were left out and why, and the film.
    void summaryBoxGivesTheVerdict() {
        choose_input(temp_->path() / "in");
        w_->_on_start();
        QVERIFY(fake_->options().has_value());
        // The leading blanks belong to the log's layout; the box shows the same sentence without
        // them.
        const std::string hint =
            "  Hinweis: Bilder ohne gueltige Erkennung zeigen eine dunkle Scheibe mit hellem "
            "Ring (Totalitaet einer Sonnenfinsternis?).";
        // The window picks the turn and the hint out of the log lines as they pass through the
        // queue. The wording of these lines is thus a contract with the pipeline: a new wording
        // there would leave the box without them.
        w_->msg_queue->push(ui_msg::of_run(1, ui_msg::log("  Bildfeld-Drehung: 0.0° … +47.3°")));
        w_->msg_queue->push(ui_msg::of_run(1, ui_msg::log(hint)));
        sun_align::FlaggedItem left_out;
        left_out.path = temp_->path() / "in" / "frame_0007.png";
        left_out.skipped = true;
        left_out.reason = "Radius weicht ab";
        // A copy that differs in name and in `skipped`. Being interpolated it was still saved, so
        // the box must not list it among the frames left out.
        sun_align::FlaggedItem interpolated = left_out;
        interpolated.path = temp_->path() / "in" / "frame_0003.png";
        interpolated.skipped = false;
        w_->msg_queue->push(ui_msg::of_run(1, ui_msg::flagged({left_out, interpolated})));
        // The counts fit the two flagged frames: 2 rejected, 1 of them left out, so 1 interpolated
        // and 8 - 1 = 7 saved.
        sun_align::PipelineSummary summary;
        summary.n_files = 8;
        summary.n_bad = 2;
        summary.n_skip = 1;
        summary.n_ok = 7;
        // Finished after the messages above were queued, so the window has handled turn, hint and
        // flagged frames by the time it builds the box.
        fake_->finish(FakeRun::End::done, summary);
        QTRY_COMPARE(infos_.size(), 1);
        QCOMPARE(infos_.first(),
                 QString::fromStdString(summary_text(summary)) +
                     "\nBildfeld-Drehung ausgeglichen: 0.0° … +47.3°"
                     "\nHinweis: Bilder ohne gueltige Erkennung zeigen eine dunkle Scheibe mit "
                     "hellem Ring (Totalitaet einer Sonnenfinsternis?)."
                     "\nAusgelassen wurde 1 Bild:"
                     "\n  frame_0007.png (Radius weicht ab)");
    }

    void verdictText_data() {
        // Cast to the enum in the test, so its values have to stay 0 for no film, 1 for written
        // and 2 for failed.
        QTest::addColumn<int>("film");  // RunVerdict::Film
        QTest::addColumn<int>("left_out");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing to add") << 0 << 0 << "";
        QTest::newRow("film written") << 1 << 0 << "\nZeitraffer-Video geschrieben.";
        QTest::newRow("film failed") << 2 << 0 << "\nZeitraffer-Video nicht geschrieben (siehe Protokoll).";
        // Exactly as many as may be named: both are listed and no line about further ones follows.
        QTest::newRow("two left out")
            << 0 << 2 << "\nAusgelassen wurden 2 Bilder:\n  f0.png (zu klein)\n  f1.png (zu klein)";
        // With a limit of 2, the first two of four are named and the rest is counted: 4 - 2 = 2.
        QTest::newRow("more left out than named")
            << 0 << 4
            << "\nAusgelassen wurden 4 Bilder:\n  f0.png (zu klein)\n  f1.png (zu klein)\n  und 2 "
               "weitere (siehe Protokoll)";
    }

    void verdictText() {
        QFETCH(int, film);
        QFETCH(int, left_out);
        QFETCH(QString, text);
        RunVerdict verdict;
        verdict.film = static_cast<RunVerdict::Film>(film);
        for (int i = 0; i < left_out; ++i) {
            sun_align::FlaggedItem item;
            item.path = "f" + std::to_string(i) + ".png";
            item.skipped = true;
            item.reason = "zu klein";
            verdict.left_out.push_back(item);
        }
        // The second argument is how many frames may be named one by one; the expected texts above
        // are written for 2.
        QCOMPARE(QString::fromStdString(verdict_text(verdict, 2)), text);
    }

    /// The file symbol in the input field takes one film as the whole series: the list shows its frames, not
    /// the folder's, the output goes beside it, and the run reads that file alone.
    void oneFileChosenIsTheSeries() {
        const fs::path in = temp_->path() / "in";
        // Two pictures beside a film of three frames: the counts 2, 3 and 5 then tell whether the
        // folder, the film or both were taken.
        write_disc_series(in, 2, {64, 48}, 10);
        std::vector<cv::Mat> frames;
        for (int k = 0; k < 3; ++k) frames.push_back(cv::Mat(48, 64, CV_8UC3, cv::Scalar(10 + k, 20, 30)));
        // The brackets and the blank are there on purpose. In a file pattern, brackets denote a
        // set of characters, so a name put into a pattern unescaped would not match this file.
        sun_align::synth::write_film(in / "clip [a].mkv", frames, {"ffv1", 25, "", false});
        QString asked_filter;
        w_->choose_file = [&](const QString&, const QString&, const QString& filter) {
            asked_filter = filter;
            return qpath(in / "clip [a].mkv");
        };
        ui().folders.act_choose_file->trigger();
        QVERIFY(asked_filter.contains("*.mkv") && asked_filter.contains("*.ser"));
        QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(in / "clip [a].mkv")));
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(in / "centered")));
        QCOMPARE(ui().lst_all->count(), 3);
        // A film's entries are its file name with the frame number after '#', counted from 1.
        QCOMPARE(ui().lst_all->item(0)->text(), QString("clip [a].mkv#1"));

        use_fake_run();
        w_->_on_start();
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        QCOMPARE(qpath(options->input_dir), qpath(in));
        QCOMPARE(qpath(options->output_dir), qpath(in / "centered"));
        // The input directory is still the folder; it is the pattern that narrows the run to one
        // file. The search below must therefore yield the film's 3 frames and not the pictures
        // next to it.
        QVERIFY(options->patterns.has_value());
        QCOMPARE(sun_align::find_input_files(options->input_dir, *options->patterns).size(), std::size_t{3});
    }

    void hiddenAdvancedGroupIsStillRead() {
        choose_input(temp_->path() / "in");
        ui().var_show_advanced->setChecked(true);
        QVERIFY(ui().frm_adv->isVisibleTo(w_.get()));
        ui().var_reduce->setCurrentText("4");
        ui().var_workers->setText("3");
        // Hiding the group only takes it out of sight: the values set above must still reach the
        // run, 4 as the factor and 3 as the number of threads.
        ui().var_show_advanced->setChecked(false);
        QVERIFY(!ui().frm_adv->isVisibleTo(w_.get()));
        ui().var_target->setCurrentText("Median aller Bilder");
        ui().var_normalize_scale->setChecked(true);
        ui().var_numbers_only->setChecked(true);

        w_->_on_start();

        const auto options = fake_->options();
        QVERIFY(options.has_value());
        QCOMPARE(options->reduce_factor, 4);
        QCOMPARE(options->workers, std::optional<int>(3));
        QCOMPARE(options->target, std::string("auto"));
        QVERIFY(options->normalize_scale);
        QVERIFY(options->sequential_names);
        QVERIFY(options->numbers_only);
        QCOMPARE(qpath(options->input_dir), qpath(temp_->path() / "in"));
        QCOMPARE(qpath(options->output_dir), qpath(temp_->path() / "in" / "centered"));
        // Settings of other callers keep the core's defaults: no fixed-radius refinement, no excursions.
        QVERIFY(!options->refine_fixed_radius);
        QCOMPARE(options->excursion_window, 0);
        QVERIFY(!options->csv_log.has_value());
        QVERIFY(!options->patterns.has_value());
        // The window needs all three callbacks, for the bar, the log and the colours and reasons
        // in the list; without one of them that part would stay silent.
        QVERIFY(options->progress_cb && options->log_cb && options->flagged_cb);
        // The flag has to exist from the start, since the run looks at it while working, and has
        // to be unset, or the run would cancel itself.
        QVERIFY(options->cancel_event && !options->cancel_event->load());
    }

    void outputFolderFollowsInputUntilEdited() {
        const fs::path a = temp_->path() / "a";
        const fs::path b = temp_->path() / "b";
        const fs::path c = temp_->path() / "c";
        fs::create_directories(a / "sub");
        fs::create_directories(b);
        fs::create_directories(c);
        write_disc_series(b, 2, {64, 48}, 10);
        QStringList titles;
        // <a>/sub/../ has to show up as <a>: otherwise the automatic output folder would be built
        // on the unreduced path.
        QString chosen = qpath(a / "sub") + "/../";  // the chooser's answer is normalised
        // Captures by reference, so each later change of `chosen` changes the next answer of the
        // chooser.
        w_->choose_folder = [&](const QString& title, const QString&) {
            titles << title;
            return chosen;
        };

        w_->_browse_input();
        QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(a)));
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(a / "centered")));
        QCOMPARE(titles.last(), QString("Bilder-Ordner wählen"));

        chosen.clear();  // the user cancels: nothing changes
        w_->_browse_input();
        QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(a)));

        // Keys that change nothing leave the output folder to the program: the next folder's run must not
        // write into the previous folder's "centered".
        for (const auto key : {Qt::Key_Shift, Qt::Key_End, Qt::Key_Left, Qt::Key_Home}) {
            // Each of these is a real key event in the field but leaves its text as it is. Taking
            // any key press as an edit would end the automatic folder here.
            QTest::keyClick(ui().var_output, key);
        }
        QVERIFY(ui()._output_auto());
        chosen = qpath(b);
        w_->_browse_input();
        // The folder still follows the input, and the list was filled anew in the same step.
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(b / "centered")));
        QCOMPARE(ui().lst_all->count(), 2);
        QCOMPARE(ui().lst_all->item(0)->text(), QString("frame_0001.png"));

        // A real change of the text hands the output folder to the user for good.
        QTest::keyClick(ui().var_output, Qt::Key_X);
        QVERIFY(!ui()._output_auto());
        chosen = qpath(c);
        w_->_browse_input();
        // Folder c was chosen, yet the output still names b with the typed x: once edited, the
        // text is left alone.
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(b / "centered")) + "x");
    }

    /// A path typed into the input field counts once confirmed (Enter, or leaving the field), as if chosen.
    void typedInputFolderFillsListAndOutput_data() {
        QTest::addColumn<QString>("confirm");
        QTest::addRow("enter") << "enter";
        QTest::addRow("leaving the field") << "focus";
    }

    void typedInputFolderFillsListAndOutput() {
        QFETCH(QString, confirm);
        const fs::path in = temp_->path() / "typed";
        write_disc_series(in, 3, {64, 48}, 10);
        w_->show();
        // The field needs the keyboard focus, and with it an active window, for typing and for the
        // confirmation to work as they do for a user.
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
        ui().var_input->setFocus();
        QTest::keyClicks(ui().var_input, qpath(in));
        QCOMPARE(ui().lst_all->count(), 0);  // nothing while the user is still typing
        if (confirm == "enter") {
            QTest::keyClick(ui().var_input, Qt::Key_Return);
        } else {
            // The event is sent straight to the field, so the test does not depend on which widget
            // would be next in the tab order. QLineEdit reports its editing as finished on this
            // event.
            QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(ui().var_input, &leave);
        }
        // Both ways of confirming must lead to what the chooser does: list filled, output folder
        // set and still automatic.
        QTRY_COMPARE(ui().lst_all->count(), 3);
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(in / "centered")));
        QVERIFY(ui()._output_auto());
    }

    /// An edit not yet confirmed is confirmed by the field losing its focus, which also happens while the
    /// window is destroyed: the window must not handle it once its own part is gone (it would fill the list
    /// with the typed folder's frames).
    void windowDestroyedWithUnconfirmedEdit() {
        const fs::path in = temp_->path() / "typed";
        write_disc_series(in, 3, {64, 48}, 10);
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        ui().var_input->setFocus();
        QTest::keyClicks(ui().var_input, qpath(in));
        // Only insertions count: the list's model empties itself when the list goes, which is no refill.
        auto inserted = std::make_shared<int>(0);
        connect(ui().lst_all->model(), &QAbstractItemModel::rowsInserted,
                [inserted](const QModelIndex&, int first, int last) { *inserted += last - first + 1; });
        // The typed path is still unconfirmed and the field holds the focus, so this destruction
        // itself causes the loss of focus. ui() must not be used from here on.
        w_.reset();
        QCOMPARE(*inserted, 0);
    }

    /// A folder dropped onto the window is taken as if chosen; a dropped file is refused.
    void droppedFolderFillsInputOutputAndList() {
        const fs::path in = temp_->path() / "dropped";
        write_disc_series(in, 3, {64, 48}, 10);
        // Sends the enter and the drop one after the other, whether or not the enter was accepted.
        // A refused file is thus also delivered as a drop, and the empty input field below shows
        // that it had no effect.
        const auto drop = [this](const fs::path& path) {
            // sendEvent returns only when the event has been handled, so data on the stack
            // outlives both events that point to it.
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(qpath(path))});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w_.get(), &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w_.get(), &dropped);
            return enter.isAccepted();
        };
        QVERIFY(w_->acceptDrops());
        QVERIFY(!drop(in / "frame_0001.png"));
        QCOMPARE(ui().var_input->text(), QString());
        QVERIFY(drop(in));
        QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(in)));
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(in / "centered")));
        QCOMPARE(ui().lst_all->count(), 3);
    }

    /// At the smallest size and the default one, with the advanced options shown or not: every text and
    /// entry of the left column gets at least the room it asks for (the column may scroll instead).
    void nothingClippedAtAnyAllowedSize_data() {
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<bool>("advanced");
        QTest::addRow("smallest, advanced shown") << true << true;
        QTest::addRow("smallest") << true << false;
        QTest::addRow("default, advanced shown") << false << true;
    }

    void nothingClippedAtAnyAllowedSize() {
        QFETCH(bool, smallest);
        QFETCH(bool, advanced);
        ui().var_show_advanced->setChecked(advanced);
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        // The smallest size the window allows is its own minimum, so a changed minimum is tested
        // along with it.
        if (smallest) w_->resize(w_->minimumSize());
        QTRY_COMPARE(w_->size(), smallest ? w_->minimumSize() : w_->size());
        // Gives the layouts time to settle after the resize; sizes read too early would still be
        // the old ones.
        QTest::qWait(50);
        QStringList clipped;
        // Compares the size a widget got with its minimumSizeHint. Hidden ones are passed over,
        // since the layout gives them no room; without that, the row with the advanced options
        // hidden would report them.
        const auto check = [&](QWidget* widget, const QString& what) {
            if (!widget->isVisibleTo(w_.get())) return;
            const QSize need = widget->minimumSizeHint();
            if (widget->width() < need.width() || widget->height() < need.height()) {
                // The findings are gathered and reported together, in the form "text 80x20 <
                // 95x22": the size it got, then the size it needs.
                clipped << QString("%1 %2x%3 < %4x%5")
                               .arg(what)
                               .arg(widget->width())
                               .arg(widget->height())
                               .arg(need.width())
                               .arg(need.height());
            }
        };
        // Found by type below the common parent of the column, so a widget added later is checked
        // without a change here.
        for (auto* label : ui().folders.parentWidget()->findChildren<QLabel*>()) check(label, label->text());
        for (auto* box : ui().folders.parentWidget()->findChildren<QCheckBox*>()) check(box, box->text());
        for (auto* entry : ui().folders.parentWidget()->findChildren<QLineEdit*>()) check(entry, "entry");
        for (auto* choice : ui().folders.parentWidget()->findChildren<QComboBox*>()) check(choice, "choice");
        for (auto* button : ui().folders.parentWidget()->findChildren<QPushButton*>())
            check(button, button->text());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
        // The log shows several lines.
        QVERIFY(ui().txt_log->height() >= 5 * ui().txt_log->fontMetrics().lineSpacing());
    }

    /// Scrolling the options with the mouse wheel passes over the drop-down lists: none of them may change
    /// on its way, the options scroll instead. A list the user has clicked into (it has the focus) still
    /// takes the wheel.
    void wheelPassingOverAChoiceScrollsTheOptions_data() {
        QTest::addColumn<QString>("choice");
        QTest::newRow("Ziel-Position") << "target";
        QTest::newRow("Erkennungs-Auflösung") << "reduce";
        QTest::newRow("Drehung ausgleichen") << "derotate";
    }

    void wheelPassingOverAChoiceScrollsTheOptions() {
        QFETCH(QString, choice);
        QComboBox* box = choice == "target"   ? ui().var_target
                         : choice == "reduce" ? ui().var_reduce
                                              : ui().var_derotate;
        ui().var_show_advanced->setChecked(true);
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        // The smallest size with the advanced options shown makes the column too tall for its
        // area, which is what gives the wheel something to scroll.
        w_->resize(w_->minimumSize());
        QScrollArea* options = nullptr;
        // Climbs from the list to the scroll area around it, so the test does not depend on how
        // many containers lie between the two.
        for (QWidget* up = box->parentWidget(); up && !options; up = up->parentWidget())
            options = qobject_cast<QScrollArea*>(up);
        QVERIFY(options);
        QScrollBar* bar = options->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);  // the options do not fit: the wheel has somewhere to go
        options->ensureWidgetVisible(box);
        // Leaves at least one step of way down: at a maximum of 200 the bar is put to 199, so that
        // scrolling can be seen even for a list at the very bottom.
        const int scrolled = bar->value() == bar->maximum() ? bar->maximum() - 1 : bar->value();
        bar->setValue(scrolled);
        const int chosen = box->currentIndex();

        const auto wheel_down = [box] {
            const QPointF at = QRectF(box->rect()).center();
            // An angle of -120 is one notch of a usual mouse wheel, towards the user. Sent to the
            // list itself; when the list ignores the event, QApplication passes it on to the
            // parents and so to the scroll area.
            QWheelEvent down(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &down);
        };
        wheel_down();
        // Without the focus the choice stays and the bar moves. Both have to be checked, as a
        // wheel event that is simply swallowed would pass the first test alone.
        QCOMPARE(box->currentIndex(), chosen);
        QVERIFY2(bar->value() > scrolled, "the options did not scroll");
        QVERIFY(!box->hasFocus());  // the wheel gave it no focus on its way either

        w_->activateWindow();
        // The focus is given as by a click. The same notch now moves the choice one entry down,
        // which works in each row because the lists start at their first entry.
        box->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(box->hasFocus());
        wheel_down();
        QCOMPARE(box->currentIndex(), chosen + 1);
    }

    void outputBrowseEndsAutomaticFolder() {
        const fs::path out = temp_->path() / "elsewhere";
        fs::create_directories(out);
        QString title;
        w_->choose_folder = [&](const QString& t, const QString&) {
            title = t;
            return qpath(out);
        };
        w_->_browse_output();
        QCOMPARE(title, QString("Ausgabe-Ordner wählen"));
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(out)));
        QVERIFY(!ui()._output_auto());
        // An input folder chosen afterwards must not bring the automatic output folder back.
        choose_input(temp_->path() / "in");
        QCOMPARE(ui().var_output->text(), QDir::toNativeSeparators(qpath(out)));
    }

    void numbersOnlyFollowsSequentialNumbering() {
        ui().var_numbers_only->setChecked(true);
        ui().var_sequential->setChecked(false);
        // Switching the numbering off also clears the dependent box, so a greyed-out box cannot
        // keep a tick that would still reach the run.
        QVERIFY(!ui().var_numbers_only->isChecked());
        QVERIFY(!ui().var_numbers_only->isEnabled());
        ui().var_sequential->setChecked(true);
        QVERIFY(ui().var_numbers_only->isEnabled());
        // The tick does not come back on its own: enabling the box again leaves the choice to the
        // user.
        QVERIFY(!ui().var_numbers_only->isChecked());
    }

    void fileListFollowsInputField() {
        const fs::path in = temp_->path() / "in";
        write_disc_series(in, 3, {64, 48}, 10);  // and truth.csv, which is no frame
        // Blanks around the input path are ignored. The output field is stricter, see
        // openOutputOnlyForExistingFolder.
        ui().var_input->setText("  " + qpath(in) + "  ");
        w_->_refresh_file_list();
        QCOMPARE(ui().lst_all->count(), 3);
        QCOMPARE(static_cast<int>(ui()._all_files().size()), 3);
        // Colours a row as a rejected frame of a run would be; refreshing the list must build it
        // anew and drop the mark, even for the same folder.
        ui().lst_all->item(1)->setForeground(QColor("#b00000"));
        w_->_refresh_file_list();
        QVERIFY(!ui().lst_all->item(1)->data(Qt::ForegroundRole).isValid());
        ui().var_input->setText(qpath(temp_->path() / "missing"));
        // A folder that does not exist empties the list and the files behind it, so that no frames
        // of the former folder remain on show.
        w_->_refresh_file_list();
        QCOMPARE(ui().lst_all->count(), 0);
        QVERIFY(ui()._all_files().empty());
    }

    void openOutputOnlyForExistingFolder() {
        const QString existing = qpath(temp_->path() / "in");
        ui().var_output->setText(existing);
        w_->_open_output();
        ui().var_output->setText(" " + existing);  // not trimmed: names no folder
        w_->_open_output();
        ui().var_output->setText(qpath(temp_->path() / "missing"));
        w_->_open_output();
        // Of the three attempts only the first names a folder that exists. The other two do
        // nothing and, as the next line checks, give no message.
        QCOMPARE(opened_, QStringList{existing});
        QVERIFY(errors_.isEmpty() && infos_.isEmpty());
    }

    // clang-format off
    void progressMessage_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("label");
        const int detect = int(lumetra::RunStage::detect);
        const int align = int(lumetra::RunStage::align);
        const int video = int(lumetra::RunStage::video);
        // The percentage is cut, not rounded: 37 * 100 / 120 is 30.8 and shows as 30. Likewise 5
        // of 56 frames of the film is 8.9 and shows as 8.
        QTest::addRow("detect") << detect << 37 << 120 << 30 << "Schritt 1/2: Objekt erkennen (37/120)";
        QTest::addRow("align") << align << 120 << 120 << 100 << "Schritt 2/2: Bilder ausrichten (120/120)";
        QTest::addRow("video") << video << 5 << 56 << 8 << "Zeitraffer-Video schreiben (5/56)";
        // A total of zero has to give 0 percent without dividing by it.
        QTest::addRow("total zero") << detect << 0 << 0 << 0 << "Schritt 1/2: Objekt erkennen (0/0)";
    }
    // clang-format on

    void progressMessage() {
        QFETCH(int, stage);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, bar);
        QFETCH(QString, label);
        // A value that no row expects, so a bar that was left untouched is noticed, also in the
        // row that expects 0.
        ui().progress->setValue(77);
        w_->msg_queue->push(ui_msg::progress(lumetra::RunStage(stage), done, total));
        w_->_poll_queue();
        QCOMPARE(ui().progress->value(), bar);
        QCOMPARE(ui().var_stage_label->text(), label);
    }

    void logMessagesAppendInOrder() {
        w_->msg_queue->push(ui_msg::log("Schritt 1/2: erste Zeile"));
        w_->msg_queue->push(ui_msg::log("zweite Zeile mit Umlauten: äöü"));
        // One call empties the whole queue, in the order of pushing; the timer checked below
        // repeats this every 100 ms in the running program.
        w_->_poll_queue();
        QCOMPARE(ui().txt_log->toPlainText(),
                 QString("Schritt 1/2: erste Zeile\nzweite Zeile mit Umlauten: äöü"));
        QVERIFY(ui().txt_log->isReadOnly());
        QVERIFY(w_->msg_queue->empty());
        QVERIFY(ui().poll_timer_.isActive());
        QCOMPARE(ui().poll_timer_.interval(), 100);
    }

    // clang-format off
    void summaryText_data() {
        QTest::addColumn<int>("n_files");
        QTest::addColumn<int>("n_bad");
        QTest::addColumn<int>("n_skip");
        QTest::addColumn<int>("n_ok");
        QTest::addColumn<int>("n_fail");
        QTest::addColumn<QString>("text");
        // Of 3 rejected frames 1 was left out, so 3 - 1 = 2 were interpolated; these were saved as
        // well, which gives 120 - 1 = 119.
        QTest::addRow("120 frames, 3 rejected, 1 left out")
            << 120 << 3 << 1 << 119 << 0
            << "120 Bilder verarbeitet, 119 erfolgreich gespeichert.\n"
               "2 Bilder hatten eine unplausible Erkennung und wurden zu Nachbarn interpoliert.\n"
               "1 Bilder hatten eine unplausible Erkennung und wurden ausgelassen statt geraten platziert "
               "(siehe Protokoll).";
        QTest::addRow("clean run") << 5 << 0 << 0 << 5 << 0 << "5 Bilder verarbeitet, 5 erfolgreich gespeichert.";
        // As many left out as rejected: 2 - 2 = 0, and the line about interpolated frames is
        // absent instead of saying 0. The 4 frames are 2 left out, 1 saved and 1 failed.
        QTest::addRow("all rejected left out, failures")
            << 4 << 2 << 2 << 1 << 1
            << "4 Bilder verarbeitet, 1 erfolgreich gespeichert.\n"
               "2 Bilder hatten eine unplausible Erkennung und wurden ausgelassen statt geraten platziert "
               "(siehe Protokoll).\n"
               "1 Bilder konnten nicht gespeichert werden.";
    }
    // clang-format on

    void summaryText() {
        QFETCH(int, n_files);
        QFETCH(int, n_bad);
        QFETCH(int, n_skip);
        QFETCH(int, n_ok);
        QFETCH(int, n_fail);
        QFETCH(QString, text);
        sun_align::PipelineSummary summary;
        summary.n_files = n_files;
        summary.n_bad = n_bad;
        summary.n_skip = n_skip;
        summary.n_ok = n_ok;
        summary.n_fail = n_fail;
        QCOMPARE(QString::fromStdString(summary_text(summary)), text);
        // The same summary sent through the queue must show the same text: with no log lines or
        // flagged frames before it, the box adds nothing.
        w_->msg_queue->push(ui_msg::done(summary));
        w_->_poll_queue();
        QCOMPARE(infos_, QStringList{text});
    }

    // clang-format off
    void runStates_data() {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("cancel_first");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("open_enabled");
        // Where the bar ends: full after a finished run, empty after a cancelled one, and after an
        // error where it stood, at 2 of 5 = 40 percent.
        QTest::addColumn<int>("bar");
        QTest::addRow("done") << int(FakeRun::End::done) << false << "Fertig." << true << 100;
        QTest::addRow("cancelled") << int(FakeRun::End::cancelled) << true << "Abgebrochen." << false << 0;
        QTest::addRow("error") << int(FakeRun::End::error) << false << "Fehler." << false << 40;
        QTest::addRow("done despite cancel") << int(FakeRun::End::done) << true << "Fertig (Abbruch kam zu spät)." << true << 100;
    }
    // clang-format on

    void runStates() {
        QFETCH(int, end);
        QFETCH(bool, cancel_first);
        QFETCH(QString, label);
        QFETCH(bool, open_enabled);
        QFETCH(int, bar);
        choose_input(temp_->path() / "in");
        // Bar and log carry traces of an earlier run, which an accepted start has to clear.
        ui().progress->setValue(90);
        w_->_log("old line");

        w_->_on_start();
        QCOMPARE(ui().var_stage_label->text(), QString("Starte..."));
        QCOMPARE(ui().progress->value(), 0);
        QCOMPARE(ui().txt_log->toPlainText(), QString());
        QCOMPARE(ui().var_live_detail->text(), QString("(noch keine Daten)"));
        expect_buttons(false, true, false);
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // Called as the pipeline would call it. The callback only queues a message, so the bar
        // follows at a later poll and has to be waited for.
        options->progress_cb("detect", 2, 5);
        QTRY_COMPARE(ui().progress->value(), 40);

        if (cancel_first) {
            w_->_on_cancel();
            QCOMPARE(ui().var_stage_label->text(), QString("Breche ab..."));
            // After Cancel no button is left to press: a second cancel would change nothing, and a
            // new start has to wait for the end of this run.
            expect_buttons(false, false, false);
            QVERIFY(options->cancel_event->load());
            // The bar moves on its own while the tasks under way finish; progress still queued or still
            // coming neither stops it nor hides that the run is ending.
            QCOMPARE(ui().progress->maximum(), 0);
            options->progress_cb("detect", 3, 5);
            QTRY_COMPARE(w_->msg_queue->empty(), true);
            QCOMPARE(ui().var_stage_label->text(), QString("Breche ab..."));
            QCOMPARE(ui().progress->maximum(), 0);
            // Longer than two intervals of the 100 ms timer, so the queue has been looked at again
            // before the next line.
            QTest::qWait(250);  // the queue is drained meanwhile; Start waits for the final message
            QVERIFY(!ui().btn_start->isEnabled());
        }

        sun_align::PipelineSummary summary;
        summary.n_files = summary.n_ok = 5;
        fake_->finish(FakeRun::End(end), summary);
        QTRY_COMPARE(ui().var_stage_label->text(), label);
        expect_buttons(true, false, open_enabled);
        // The normal range has to be restored after the busy state, or the value checked below
        // could not be shown.
        QCOMPARE(ui().progress->maximum(), 100);
        QCOMPARE(ui().progress->value(), bar);
        const QString last_line = ui().txt_log->toPlainText().section('\n', -1);
        // A run that finishes in spite of the cancel has saved everything, and the log has to say
        // so; the branch below makes sure that an ordinary end does not mention a cancel.
        if (cancel_first && end == int(FakeRun::End::done)) {
            QCOMPARE(last_line,
                     QString("Der Abbruch kam zu spät: der Lauf war schon zu Ende, alle Bilder sind "
                             "gespeichert."));
        } else if (end == int(FakeRun::End::done)) {
            QVERIFY(!last_line.contains("Abbruch"));
        }
        if (end == int(FakeRun::End::error)) {
            QCOMPARE(errors_, QStringList{"Fehler: Ausgabe-Ordner konnte nicht angelegt werden: /x"});
        } else {
            QVERIFY(errors_.isEmpty());
        }
        QCOMPARE(infos_.size(), end == int(FakeRun::End::done) ? 1 : 0);
        // Waits until the work behind the first run has ended as well, before a second run is
        // started.
        QTRY_VERIFY(!w_->background_work_running());

        // The next Start disables "Ausgabeordner öffnen" again.
        use_fake_run();
        w_->_on_start();
        expect_buttons(false, true, false);
    }

    // clang-format off
    void cancelSaysWhatWasSaved_data() {
        // The row gives the frames reported as aligned, the number planned and how many of the
        // aligned ones failed to be written. Saved is aligned minus failed.
        QTest::addColumn<int>("aligned");
        QTest::addColumn<int>("planned");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("earlier_log");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("open_enabled");
        QTest::addRow("during detection") << 0 << 0 << 0 << false
            << "Abgebrochen: noch keine Bilder gespeichert." << false;
        QTest::addRow("midway") << 14 << 22 << 0 << false
            << "Abgebrochen: 14 von 22 Bildern gespeichert." << true;
        // 14 were aligned and 2 of them could not be written, so 14 - 2 = 12 are reported.
        QTest::addRow("failed writes not counted") << 14 << 22 << 2 << false
            << "Abgebrochen: 12 von 22 Bildern gespeichert." << true;
        // 2 aligned and 2 failed leaves 0 saved, so the button for the output folder stays
        // disabled although writing had begun.
        QTest::addRow("only failures") << 2 << 22 << 2 << false
            << "Abgebrochen: 0 von 22 Bildern gespeichert." << false;
        QTest::addRow("earlier run beside") << 14 << 22 << 0 << true
            << "Abgebrochen: 14 von 22 Bildern gespeichert; daneben liegen noch Bilder eines früheren "
               "Laufs." << true;
    }
    // clang-format on

    void cancelSaysWhatWasSaved() {
        QFETCH(int, aligned);
        QFETCH(int, planned);
        QFETCH(int, failed);
        QFETCH(bool, earlier_log);
        QFETCH(QString, line);
        QFETCH(bool, open_enabled);
        const fs::path in = temp_->path() / "in";
        choose_input(in);
        fs::create_directories(in / "centered");
        // The log of an earlier run, placed before the start, is how the window can tell that
        // pictures of that run may lie in the same folder. The temporary stream is closed at the
        // end of the statement, so the file is complete when the run starts.
        if (earlier_log) std::ofstream(in / "centered" / "alignment_log.csv") << "output_file\nold.jpg\n";
        w_->_on_start();
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        options->progress_cb("detect", 22, 22);
        for (int i = 1; i <= aligned; ++i) {
            // A detection error of the same series must not count as a lost output.
            if (i == 1) options->log_cb("  [1/22] a.jpg: Fehler (kaputt)");
            // The line for a failed write carries "FEHLER bei" in capitals, unlike the detection
            // error above with "Fehler"; the count of lost outputs depends on this difference.
            if (i <= failed) {
                options->log_cb("  [" + std::to_string(i) + "/" + std::to_string(planned) + "] FEHLER bei f" +
                                std::to_string(i) + ".jpg: voll");
            }
            options->progress_cb("align", i, planned);
        }
        // The reports must have been taken from the queue before the cancel, since the closing
        // line is built from the counts known by then.
        QTRY_VERIFY(w_->msg_queue->empty());
        w_->_on_cancel();
        fake_->finish(FakeRun::End::cancelled);
        QTRY_COMPARE(ui().var_stage_label->text(), QString("Abgebrochen."));
        QCOMPARE(ui().txt_log->toPlainText().section('\n', -1), line);
        expect_buttons(true, false, open_enabled);
        QCOMPARE(ui().progress->maximum(), 100);
        QCOMPARE(ui().progress->value(), 0);
    }

    void leftOutFramesSayWhy() {
        const fs::path in = temp_->path() / "in";
        write_disc_series(in, 3, {96, 72}, 18);
        choose_input(in);
        w_->_on_start();
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // Each entry holds the frame's index in the series, its path, whether it was left out, and
        // the reason. The indices 0 and 2 are the rows whose tool tips are checked below; row 1
        // was not flagged and must stay without one.
        options->flagged_cb({{0, in / "frame_0001.png", false, "Radius 12.0 px statt 18.0 px"},
                             {2, in / "frame_0003.png", true, "keine Sonne gefunden"}});
        QTRY_VERIFY(w_->msg_queue->empty());
        const QStringList log = ui().txt_log->toPlainText().split('\n');
        QVERIFY2(log.contains("  interpoliert: frame_0001.png (Radius 12.0 px statt 18.0 px)"),
                 qPrintable(log.join('|')));
        QVERIFY(log.contains("  ausgelassen: frame_0003.png (keine Sonne gefunden)"));
        QCOMPARE(ui().lst_all->item(0)->toolTip(),
                 QString("unplausibel (interpoliert)\nRadius 12.0 px statt 18.0 px"));
        QCOMPARE(ui().lst_all->item(1)->toolTip(), QString());
        QCOMPARE(ui().lst_all->item(2)->toolTip(),
                 QString("unplausibel (ausgelassen)\nkeine Sonne gefunden"));
    }

    // clang-format off
    void rejectedCircleIsRed_data() {
        QTest::addColumn<bool>("rejected");
        QTest::addRow("accepted") << false;
        QTest::addRow("rejected") << true;
    }
    // clang-format on

    void rejectedCircleIsRed() {
        QFETCH(bool, rejected);
        const fs::path in = temp_->path() / "in";
        write_disc_series(in, 1, {96, 72}, 18);
        // Renders the picture directly, without a window. The detection finds the same disc in
        // both rows; only the last argument, whether the run rejected the frame, differs.
        const auto preview = lumetra::render_manual_preview(in / "frame_0001.png", 1, 200,
                                                            lumetra::default_detect(), rejected);
        QVERIFY(preview.image.has_value());
        int green = 0;
        int red = 0;
        for (int y = 0; y < preview.image->rows; ++y) {
            for (int x = 0; x < preview.image->cols; ++x) {
                const auto& p = preview.image->at<cv::Vec3b>(y, x);
                // Colours are in OpenCV's order of blue, green, red: (0, 255, 0) is pure green and
                // (0, 0, 255) pure red. Only exact matches count, and a bool adds 1 or 0.
                green += p == cv::Vec3b(0, 255, 0);
                red += p == cv::Vec3b(0, 0, 255);
            }
        }
        // The cross is red either way; the circle, far longer, decides.
        QCOMPARE(green > 0, !rejected);
        // For a rejected frame green is 0, so more than 100 red pixels are needed; the margin
        // keeps the small cross alone from passing for a red circle.
        QVERIFY(rejected ? red > 3 * green + 100 : green > 100);
    }

    void everyOptionExplainsItself() {
        // Every field and box the user sets for a run, found by type so that a new one cannot be missed.
        QList<QWidget*> options;
        for (auto* w : ui().settings.findChildren<QCheckBox*>()) options << w;
        for (auto* w : ui().settings.findChildren<QLineEdit*>()) options << w;
        for (auto* w : ui().settings.findChildren<QComboBox*>()) options << w;
        QVERIFY(!options.isEmpty());
        for (QWidget* option : options) {
            // Names the culprit in the failure message: the label of a box or the text of a field.
            // A QComboBox has no "text" property and gives an empty string, so there only its
            // object name helps.
            const QString name = option->property("text").toString() + option->objectName();
            QVERIFY2(option->toolTip().size() > 10, qPrintable("no explanation: " + name));
        }
    }

    void realRunThroughWindow() {
        const fs::path in = temp_->path() / "series";
        // 8 small full discs, drifting slowly enough for the filter to accept every one.
        auto recipe = sun_align::synth::tiny_series();
        // Only the drift is changed; size, radius and the number of 8 frames come from
        // tiny_series, and the counts below depend on that number.
        recipe.velocity_x = 0.4;
        recipe.velocity_y = 0.2;
        sun_align::synth::write_series(in, recipe);
        w_->run_pipeline_fn = [](const sun_align::PipelineOptions& o) { return sun_align::run_pipeline(o); };
        choose_input(in);
        ui().var_workers->setText("2");
        w_->_on_start();
        // Start is disabled from the moment the run begins until its final message has been
        // handled, so this waits for the real end. The stage text, the bar and the box are
        // complete by then.
        QTRY_VERIFY_WITH_TIMEOUT(ui().btn_start->isEnabled(), 60000);
        if (!errors_.isEmpty() && errors_.first().contains("not implemented")) {
            QSKIP("run_pipeline is not part of this build yet");
        }
        QCOMPARE(errors_, QStringList());
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        QCOMPARE(ui().progress->value(), 100);
        QVERIFY(ui().btn_open_output->isEnabled());
        QCOMPARE(infos_.size(), 1);
        // Only the beginning is compared, since the box may go on with further lines; on failure
        // the log is printed too, as it tells which frame went wrong.
        QVERIFY2(infos_.first().startsWith("8 Bilder verarbeitet, 8 erfolgreich gespeichert."),
                 qPrintable(infos_.first() + "\n" + ui().txt_log->toPlainText()));
        const fs::path out = in / "centered";
        QVERIFY(fs::exists(out / "alignment_log.csv"));
        int frames = 0;
        // Counts pictures only, because the log file lies in the same folder.
        for (const auto& entry : fs::directory_iterator(out)) frames += entry.path().extension() == ".png";
        QCOMPARE(frames, 8);
        std::ifstream csv(out / "alignment_log.csv");
        int rows = 0;
        for (std::string line; std::getline(csv, line);) ++rows;
        // One heading line and one row for each of the 8 frames.
        QCOMPARE(rows, 1 + 8);
        QVERIFY(ui().txt_log->toPlainText().contains("Fertig."));
    }

    /// Closing the window during a run ends the process at once and cleanly. Runs the scenario in a child
    /// process (this same program, told by the environment), since it must end that process.
    void closingDuringRunEndsProgram() {
        const fs::path in = temp_->path() / "large";
        // Forty large pictures keep the run busy long enough for the window to be closed in the
        // middle of it.
        write_disc_series(in, 40, {1600, 1200}, 300, ".jpg");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable does two things: it tells the child to play the scenario and passes it the
        // folder. It is set for the child only, not for this process.
        env.insert("LUMETRA_TEST_CLOSE_DURING_RUN", qpath(in));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        // The slot's name as argument makes Qt Test run just that one in the child.
        child.start(QCoreApplication::applicationFilePath(), {"closeDuringRunChild"});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (output.contains("not implemented")) QSKIP("run_pipeline is not part of this build yet");
        // A crash is told apart from an ordinary end first, because the exit code means something
        // only after a normal exit.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        // A skipped test also ends with code 0, so the exit code alone would not prove that the
        // child got as far as closing its window.
        QVERIFY2(output.contains("window closed during run"), qPrintable(output));
        // The run was cut short, so it never wrote its log; the process did not wait for it.
        QVERIFY(!fs::exists(in / "centered" / "alignment_log.csv"));
    }

    void closeDuringRunChild() {
        const QByteArray folder = qgetenv("LUMETRA_TEST_CLOSE_DURING_RUN");
        // In an ordinary run of the suite the variable is missing and the slot skips itself.
        // Otherwise it would end the whole test program.
        if (folder.isEmpty()) QSKIP("runs only as the child of closingDuringRunEndsProgram");
        w_->run_pipeline_fn = [](const sun_align::PipelineOptions& o) { return sun_align::run_pipeline(o); };
        choose_input(sun_align::path_from_text(folder.toStdString()));
        // A single thread makes the run last as long as possible, so it cannot finish before the
        // window is closed.
        ui().var_workers->setText("1");
        w_->_on_start();
        // A stage text beginning with "Schritt" comes from the first progress report, so the
        // pipeline is really at work. An error ends the wait as well, instead of letting it run
        // into the time limit.
        QTRY_VERIFY_WITH_TIMEOUT(ui().var_stage_label->text().startsWith("Schritt") || !errors_.isEmpty(),
                                 30000);
        if (!errors_.isEmpty()) {
            // The parent reads this text and skips its own test if it says "not implemented";
            // flushing gets it into the pipe before anything else happens.
            std::printf("%s\n", qPrintable(errors_.join('|')));
            std::fflush(stdout);
            QFAIL("the run ended before the window was closed");
        }
        // Printed and flushed before the window closes, because the process then ends abruptly and
        // text still in the buffer could be lost. The parent looks for these very words.
        std::printf("window closed during run\n");
        std::fflush(stdout);
        temp_.reset();  // the process ends without destructors; the series belongs to the parent
        // The close is queued and takes place once the event loop below is running, as when a user
        // closes the window. Closing it here directly would happen before that loop exists.
        QTimer::singleShot(0, w_.get(), [this] { w_->close(); });
        // This call is not meant to return: closing during a run ends the process from within it.
        // Coming back is itself the failure reported below.
        run_until_main_window_closes(*qApp, *w_);
        QFAIL("the program went on after its window was closed during a run");
    }
};

// The .moc include after it is needed because a class with Q_OBJECT is defined in this source
// file; without it the meta-object code would be missing and the program would not link.
LUMETRA_GUI_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
