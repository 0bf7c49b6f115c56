// The main window under abuse: Start pressed again and again, Abbrechen at every point of a run, the input
// folder changed or pulled away under a run, and the window closed during a run or with a preview dialog
// open. Throughout, no widget may be reached from any thread but the user-interface thread.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gui_test_main.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "preview_dialog.hpp"
#include "startup.hpp"
#include "sun_align/run_outputs.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Every wait is bounded: a hang fails the test instead of stalling it.
constexpr int WAIT_MS = 30000;
// A held run worker goes on by itself after this long, so that no scenario can hang for good.
constexpr auto HOLD_LIMIT = std::chrono::seconds(20);

// The large series: enough frames, each slow enough, that a cancel given while the run's worker is held
// in a callback always finds tasks that have not started yet.
constexpr int LARGE_FRAMES = 60;
const cv::Size LARGE_SIZE(480, 360);

QString qpath(const fs::path& path) { return QString::fromStdString(sun_align::path_text(path)); }

/// Collects every sign of a widget reached from another thread than the user-interface thread: an event
/// delivered to a widget on a foreign thread (setEnabled, setText, resizing and the like send events
/// synchronously), and the toolkit's warnings about objects used across threads.
class ThreadGuard : public QObject {
  public:
    void install() {
        instance_ = this;
        previous_ = qInstallMessageHandler(&ThreadGuard::on_message);
        qApp->installEventFilter(this);
    }

    void uninstall() {
        qApp->removeEventFilter(this);
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }

    QStringList take() {
        std::lock_guard lock(mutex_);
        QStringList seen;
        seen.swap(seen_);
        return seen;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWidgetType() && QThread::currentThread() != qApp->thread()) {
            record(QStringLiteral("event %1 to a %2 on a foreign thread")
                       .arg(int(event->type()))
                       .arg(QString::fromLatin1(watched->metaObject()->className())));
        }
        return false;
    }

  private:
    static void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const bool foreign = QThread::currentThread() != qApp->thread();
        if (instance_ && type != QtDebugMsg &&
            (text.contains("thread", Qt::CaseInsensitive) ||
             (foreign && (text.contains("QWidget") || text.contains("QPixmap"))))) {
            instance_->record("warning: " + text);
        }
        if (previous_) previous_(type, context, text);
    }

    void record(const QString& what) {
        std::lock_guard lock(mutex_);
        seen_ << what;
    }

    static inline ThreadGuard* instance_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    QStringList seen_;
};

/// The real run_pipeline, counted, with a gate that can hold the run's worker thread right after one
/// callback: the pool threads go on meanwhile, as they would while the user-interface thread is slow.
class RunProbe {
  public:
    enum class HoldAt { nowhere, first_detection, between_stages, first_output, last_output };

    std::atomic<HoldAt> hold_at{HoldAt::nowhere};
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    /// A callback ran on another thread than the one that called run_pipeline.
    std::atomic<bool> callback_off_worker{false};
    /// run_pipeline was called on the user-interface thread.
    std::atomic<bool> ran_on_ui_thread{false};

    static std::function<sun_align::PipelineSummary(const sun_align::PipelineOptions&)> as_run_fn(
        const std::shared_ptr<RunProbe>& probe) {
        return [probe](const sun_align::PipelineOptions& options) { return probe->run(options); };
    }

    /// Waits until the worker is held; true once it is.
    bool wait_held(int ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_; });
    }

    /// Lets a held worker go on (a cancel request does so too).
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    sun_align::PipelineSummary run(const sun_align::PipelineOptions& options) {
        ++calls;
        const int now = ++running;
        for (int seen = max_running.load(); now > seen && !max_running.compare_exchange_weak(seen, now);) {
        }
        if (QThread::currentThread() == qApp->thread()) ran_on_ui_thread = true;
        const auto worker = std::this_thread::get_id();
        const auto on_worker = [this, worker] {
            if (std::this_thread::get_id() != worker) callback_off_worker = true;
        };
        sun_align::PipelineOptions gated = options;
        gated.progress_cb = [this, on_worker, inner = options.progress_cb, cancel = options.cancel_event](
                                const std::string& stage, int done, int total) {
            on_worker();
            inner(stage, done, total);
            const HoldAt at = hold_at.load();
            if ((at == HoldAt::first_detection && stage == "detect" && done == 1) ||
                (at == HoldAt::first_output && stage == "align" && done == 1) ||
                (at == HoldAt::last_output && stage == "align" && done == total)) {
                hold(cancel);
            }
        };
        gated.log_cb = [this, on_worker, inner = options.log_cb,
                        cancel = options.cancel_event](const std::string& line) {
            on_worker();
            inner(line);
            if (hold_at.load() == HoldAt::between_stages && line.rfind("Schritt 2/2", 0) == 0) hold(cancel);
        };
        gated.preview_cb = [on_worker, inner = options.preview_cb](const fs::path& path, double cx, double cy,
                                                                   double r) {
            on_worker();
            if (inner) inner(path, cx, cy, r);
        };
        gated.flagged_cb = [on_worker,
                            inner = options.flagged_cb](const std::vector<sun_align::FlaggedItem>& items) {
            on_worker();
            if (inner) inner(items);
        };
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running};
        return sun_align::run_pipeline(gated);
    }

    /// Holds the calling worker once per probe, until a cancel request, release() or HOLD_LIMIT.
    void hold(const sun_align::CancelFlag& cancel) {
        std::unique_lock lock(mutex_);
        if (held_) return;
        held_ = true;
        changed_.notify_all();
        const auto until = std::chrono::steady_clock::now() + HOLD_LIMIT;
        // The cancel flag is set without a notification: look at it every few milliseconds.
        while (!released_ && !(cancel && cancel->load()) && std::chrono::steady_clock::now() < until) {
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

/// A detection for the preview dialog and the list that waits until the test lets it go.
struct HeldDetection {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> finished{0};

    static lumetra::DetectFn make(const std::shared_ptr<HeldDetection>& self) {
        return [self](const cv::Mat&, const fs::path& path, int factor) {
            self->opened.wait_for(HOLD_LIMIT);  // bounded, so that a test cannot hang on it
            auto det = sun_align::detect_sun(path, factor);
            ++self->finished;
            return det;
        };
    }
    void open() {
        if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gate.set_value();
    }
};

/// The output folder's frames, each checked to be whole (it decodes at `size`). Anything else in the
/// folder but the alignment log, a left-over temporary file for instance, is reported in `problems`.
int whole_frames(const fs::path& folder, cv::Size size, QStringList& problems) {
    int frames = 0;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (path.filename() == "alignment_log.csv" || path.filename() == sun_align::OUTPUT_RECORD_NAME)
            continue;
        const auto image = sun_align::imread_unicode(path);
        if (!image || image->size() != size) {
            problems << qpath(path.filename());
        } else {
            ++frames;
        }
    }
    return frames;
}

/// Everything a user could see of `root` and its child widgets (dialogs included): texts, images, states,
/// values, the list's rows with their colours and selection.
QStringList ui_state(QWidget* root) {
    QStringList state;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        QString line = QString("%1 enabled=%2 hidden=%3 geometry=%4,%5,%6,%7")
                           .arg(QString::fromLatin1(widget->metaObject()->className()))
                           .arg(widget->isEnabled())
                           .arg(widget->isHidden())
                           .arg(widget->x())
                           .arg(widget->y())
                           .arg(widget->width())
                           .arg(widget->height());
        if (const auto* label = qobject_cast<QLabel*>(widget)) {
            line += " text=" + label->text() + " pixmap=" + QString::number(label->pixmap().cacheKey());
        } else if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
            line += " text=" + button->text() + QString(" checked=%1").arg(button->isChecked());
        } else if (const auto* entry = qobject_cast<QLineEdit*>(widget)) {
            line += " text=" + entry->text();
        } else if (const auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            line += " text=" + text->toPlainText();
        } else if (const auto* bar = qobject_cast<QProgressBar*>(widget)) {
            line += QString(" value=%1").arg(bar->value());
        } else if (const auto* choice = qobject_cast<QComboBox*>(widget)) {
            line += " current=" + choice->currentText();
        } else if (const auto* list = qobject_cast<QListWidget*>(widget)) {
            for (int row = 0; row < list->count(); ++row) {
                const QListWidgetItem* item = list->item(row);
                line += QString(" [%1 %2 %3]")
                            .arg(item->text(), item->foreground().color().name())
                            .arg(item->isSelected());
            }
        }
        state << line;
    }
    return state;
}

/// Waits for `done` with the user-interface thread asleep: no event, timer or queue is handled meanwhile.
bool wait_without_events(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int csv_rows(const fs::path& csv) {
    std::ifstream in(csv);
    int rows = 0;
    for (std::string line; std::getline(in, line);) ++rows;
    return rows;
}

void write_small_series(const fs::path& folder, int count = 8) {
    auto recipe = sun_align::synth::tiny_series();
    recipe.n_frames = count;
    recipe.velocity_x = 0.4;
    recipe.velocity_y = 0.2;
    sun_align::synth::write_series(folder, recipe);
}

/// The small series with frame 5 jumping far off the path, so that a run reports an implausible frame.
void write_series_with_jump(const fs::path& folder) {
    write_small_series(folder);
    const auto truth = sun_align::synth::read_truth(folder / "truth.csv");
    const auto& jump = truth.at(4);
    sun_align::synth::write_image(
        folder / jump.file, sun_align::synth::make_disc_frame({160, 120}, {jump.cx - 30, jump.cy}, jump.r));
}

void write_large_series(const fs::path& folder) {
    auto recipe = sun_align::synth::tiny_series();
    recipe.n_frames = LARGE_FRAMES;
    recipe.width = LARGE_SIZE.width;
    recipe.height = LARGE_SIZE.height;
    recipe.r = 100;
    recipe.start_cx = 200;
    recipe.start_cy = 180;
    recipe.velocity_x = 0.5;
    recipe.velocity_y = 0.1;
    recipe.extension = ".jpg";
    sun_align::synth::write_series(folder, recipe);
}

}  // namespace

class TestAbuse : public QObject {
    Q_OBJECT

    ThreadGuard guard_;
    std::unique_ptr<TempDir> shared_;  // series that the tests only read
    std::unique_ptr<TempDir> temp_;
    std::unique_ptr<SunCenterGUI> w_;
    std::shared_ptr<RunProbe> probe_;
    QStringList errors_;
    QStringList infos_;

    fs::path small_series() {
        const fs::path folder = shared_->path() / "small";
        if (!fs::exists(folder)) write_small_series(folder);
        return folder;
    }

    fs::path large_series() {
        const fs::path folder = shared_->path() / "large";
        if (!fs::exists(folder)) write_large_series(folder);
        return folder;
    }

    /// Input and output folder as the user would type them; one thread, so that tasks stay queued.
    void set_folders(const fs::path& in, const fs::path& out) {
        ui().var_input->setText(qpath(in));
        w_->_refresh_file_list();
        // Chosen as the user would, so that the output no longer follows the input.
        w_->choose_folder = [out](const QString&, const QString&) { return qpath(out); };
        w_->_browse_output();
        ui().var_workers->setText("1");
    }

    void choose_input(const fs::path& folder) {
        w_->choose_folder = [folder](const QString&, const QString&) { return qpath(folder); };
        w_->_browse_input();
    }

    void expect_buttons(bool start, bool cancel, bool open_output) {
        QCOMPARE(ui().btn_start->isEnabled(), start);
        QCOMPARE(ui().btn_cancel->isEnabled(), cancel);
        QCOMPARE(ui().btn_open_output->isEnabled(), open_output);
    }

    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    MainWindowAccess ui() const { return MainWindowAccess(*w_); }

    bool idle() const { return ui().btn_start->isEnabled() && w_->msg_queue->empty(); }

  private slots:
    void initTestCase() {
        guard_.install();
        shared_ = std::make_unique<TempDir>();
    }

    void cleanupTestCase() {
        shared_.reset();
        guard_.uninstall();
    }

    void init() {
        temp_ = std::make_unique<TempDir>();
        w_ = std::make_unique<SunCenterGUI>(qpath(temp_->path() / "no_resources"));
        errors_.clear();
        infos_.clear();
        w_->show_error = [this](const QString& text) { errors_ << text; };
        w_->show_info = [this](const QString& text) { infos_ << text; };
        w_->open_folder = [](const QString&) { return true; };
        w_->ask_yes_no = [](const QString&) { return true; };  // a later run replaces an earlier one's frames
        probe_ = std::make_shared<RunProbe>();
        w_->run_pipeline_fn = RunProbe::as_run_fn(probe_);
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    }

    void cleanup() {
        probe_->release();
        // A run or preview still going must end before its files go; a window the test destroyed joined its
        // threads then.
        QTRY_VERIFY_WITH_TIMEOUT(!w_ || !w_->background_work_running(), WAIT_MS);
        w_.reset();
        temp_.reset();
        QVERIFY2(!probe_->callback_off_worker, "a callback of the run ran off its worker thread");
        QVERIFY2(!probe_->ran_on_ui_thread, "the run ran on the user-interface thread");
        const QStringList touched = guard_.take();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join('\n')));
    }

    /// The check that every other test relies on: a widget reached from a foreign thread is seen.
    void guardSeesWidgetReachedFromAnotherThread() {
        // The user-interface thread waits meanwhile, so nothing races; only the thread is wrong.
        std::thread([button = ui().btn_open_output] { button->setEnabled(true); }).join();
        std::thread([parent = ui().lst_all] { delete new QObject(parent); }).join();
        const QStringList seen = guard_.take();
        QVERIFY2(seen.filter("foreign thread").size() >= 1, qPrintable(seen.join('\n')));
        QVERIFY2(seen.filter("warning:").size() >= 1, qPrintable(seen.join('\n')));
        ui().btn_open_output->setEnabled(false);
    }

    // --- No widget reached from another thread ------------------------------------------------------------

    /// With the user-interface thread asleep, a whole run (every callback, the final message), a detection
    /// of the preview dialog or a preview of the list runs to its end: the window must look exactly as
    /// before, since only the queues may carry anything to it. Then the user-interface thread shows it all.
    void backgroundWorkChangesNothingWhileUiSleeps_data() {
        QTest::addColumn<QString>("work");
        QTest::addRow("whole run with an implausible frame") << "run";
        QTest::addRow("preview dialog detection") << "dialog";
        QTest::addRow("list selection preview") << "list";
    }

    void backgroundWorkChangesNothingWhileUiSleeps() {
        QFETCH(QString, work);
        const fs::path in = temp_->path() / "in";
        write_series_with_jump(in);
        choose_input(in);
        auto detection = std::make_shared<HeldDetection>();
        w_->detect_fn = HeldDetection::make(detection);
        if (work == "run") {
            probe_->hold_at = RunProbe::HoldAt::first_detection;
            click(ui().btn_start);
            QVERIFY(probe_->wait_held(WAIT_MS));
        } else if (work == "dialog") {
            click(ui().btn_preview);
        } else {
            ui().lst_all->setCurrentRow(2);
        }
        QVERIFY(w_->background_work_running());
        w_->_poll_queue();  // the window up to date before it goes to sleep
        const QStringList before = ui_state(w_.get());

        detection->open();
        probe_->release();
        QVERIFY(wait_without_events([this] { return !w_->background_work_running(); }, WAIT_MS));
        QCOMPARE(ui_state(w_.get()), before);
        QVERIFY(!w_->msg_queue->empty() || work == "dialog");

        // Awake again, the user-interface thread shows what the threads handed over.
        if (work == "run") {
            QTRY_COMPARE_WITH_TIMEOUT(ui().var_stage_label->text(), QString("Fertig."), WAIT_MS);
            QVERIFY2(infos_.value(0).contains("unplausible"), qPrintable(infos_.value(0)));
            bool coloured = false;
            for (int row = 0; row < ui().lst_all->count(); ++row) {
                coloured |= ui().lst_all->item(row)->data(Qt::ForegroundRole).isValid();
            }
            QVERIFY(coloured);
        } else if (work == "dialog") {
            const auto dialogs = w_->findChildren<lumetra::PreviewDialog*>();
            QCOMPARE(dialogs.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(dialogs.front()->photo.has_value(), WAIT_MS);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(ui().var_live_detail->text().startsWith("frame_0003.png"), WAIT_MS);
        }
    }

    // --- Start, again and again -------------------------------------------------------------------------

    void startPressedRepeatedly_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("runs");
        QTest::addRow("two clicks") << "click click" << 1;
        QTest::addRow("click, events, click") << "click events click" << 1;
        QTest::addRow("two space keys") << "key key" << 1;
        QTest::addRow("click again while in stage 1") << "click held click" << 1;
        QTest::addRow("click again the moment it is done") << "click done click" << 2;
    }

    void startPressedRepeatedly() {
        QFETCH(QString, gesture);
        QFETCH(int, runs);
        const fs::path out = temp_->path() / "out";
        set_folders(small_series(), out);
        if (gesture == "click held click") probe_->hold_at = RunProbe::HoldAt::first_detection;

        for (const QString& step : gesture.split(' ')) {
            if (step == "click") {
                click(ui().btn_start);
            } else if (step == "key") {
                ui().btn_start->setFocus();
                QTest::keyClick(ui().btn_start, Qt::Key_Space);
            } else if (step == "events") {
                QCoreApplication::processEvents();
            } else if (step == "held") {
                QVERIFY(probe_->wait_held(WAIT_MS));
                QVERIFY(ui().controller.run_active());
            } else if (step == "done") {
                QTRY_VERIFY_WITH_TIMEOUT(ui().btn_start->isEnabled(), WAIT_MS);
            }
        }
        probe_->release();

        QTRY_VERIFY_WITH_TIMEOUT(infos_.size() == runs && idle(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->background_work_running(), WAIT_MS);
        QTest::qWait(300);  // a second worker started by mistake would show up now
        QCOMPARE(probe_->calls.load(), runs);
        QCOMPARE(probe_->max_running.load(), 1);
        QCOMPARE(infos_.size(), runs);
        for (const QString& info : infos_) {
            QVERIFY2(info.startsWith("8 Bilder verarbeitet, 8 erfolgreich gespeichert."), qPrintable(info));
        }
        QVERIFY(errors_.isEmpty());
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        expect_buttons(true, false, true);
        QStringList problems;
        QCOMPARE(whole_frames(out, {160, 120}, problems), 8);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(' ')));
        QCOMPARE(csv_rows(out / "alignment_log.csv"), 1 + 8);
        // One run's log: the second start emptied the first's.
        QCOMPARE(ui().txt_log->toPlainText().count("Fertig."), 1);
    }

    // --- Abbrechen at every point of a run ----------------------------------------------------------------

    void cancelAtEachPoint_data() {
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("reached_stage_2");
        QTest::addColumn<bool>("restart");
        QTest::addRow("right after Start") << int(RunProbe::HoldAt::nowhere) << false << false;
        QTest::addRow("stage 1") << int(RunProbe::HoldAt::first_detection) << false << false;
        QTest::addRow("between the stages") << int(RunProbe::HoldAt::between_stages) << true << false;
        QTest::addRow("stage 2, then a new run") << int(RunProbe::HoldAt::first_output) << true << true;
    }

    void cancelAtEachPoint() {
        QFETCH(int, hold);
        QFETCH(bool, reached_stage_2);
        QFETCH(bool, restart);
        const auto at = RunProbe::HoldAt(hold);
        const fs::path out = temp_->path() / "out";
        set_folders(large_series(), out);
        probe_->hold_at = at;

        click(ui().btn_start);
        if (at != RunProbe::HoldAt::nowhere) QVERIFY(probe_->wait_held(WAIT_MS));
        click(ui().btn_cancel);
        QCOMPARE(ui().var_stage_label->text(), QString("Breche ab..."));
        expect_buttons(false, false, false);
        click(ui().btn_cancel);  // both disabled while the run winds down: nothing happens
        click(ui().btn_start);

        QTRY_COMPARE_WITH_TIMEOUT(ui().var_stage_label->text(), QString("Abgebrochen."), WAIT_MS);
        // The output folder can be opened once the run saved a frame before the cancel.
        expect_buttons(true, false, at == RunProbe::HoldAt::first_output);
        QVERIFY(errors_.isEmpty() && infos_.isEmpty());
        QCOMPARE(probe_->calls.load(), 1);
        const QString log = ui().txt_log->toPlainText();
        QVERIFY2(!log.contains("Fertig."), qPrintable(log));
        QVERIFY2(log.contains("Schritt 2/2") == reached_stage_2, qPrintable(log));
        QVERIFY(!fs::exists(out / "alignment_log.csv"));
        // What the run wrote before the cancel stays, whole; nothing half-written is left.
        QStringList problems;
        const int frames = whole_frames(out, LARGE_SIZE, problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(' ')));
        if (at == RunProbe::HoldAt::first_output) {
            QVERIFY2(frames >= 1 && frames < LARGE_FRAMES, qPrintable(QString::number(frames)));
        } else {
            QCOMPARE(frames, 0);
        }

        if (restart) {
            // The old cancel flag must not reach the new run.
            probe_->hold_at = RunProbe::HoldAt::nowhere;
            click(ui().btn_start);
            QTRY_COMPARE_WITH_TIMEOUT(ui().var_stage_label->text(), QString("Fertig."), WAIT_MS);
            QCOMPARE(infos_.size(), 1);
            QVERIFY2(infos_.first().startsWith("60 Bilder verarbeitet, 60 erfolgreich gespeichert."),
                     qPrintable(infos_.first() + "\n" + ui().txt_log->toPlainText()));
            QCOMPARE(whole_frames(out, LARGE_SIZE, problems), LARGE_FRAMES);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(' ')));
            QCOMPARE(csv_rows(out / "alignment_log.csv"), 1 + LARGE_FRAMES);
            QCOMPARE(probe_->calls.load(), 2);
            QCOMPARE(probe_->max_running.load(), 1);
        }
    }

    void cancelAfterLastOutputStillFinishes() {
        const fs::path out = temp_->path() / "out";
        set_folders(small_series(), out);
        probe_->hold_at = RunProbe::HoldAt::last_output;
        click(ui().btn_start);
        QVERIFY(probe_->wait_held(WAIT_MS));
        click(ui().btn_cancel);
        QCOMPARE(ui().var_stage_label->text(), QString("Breche ab..."));
        // The run had nothing left to stop: it says so rather than a bare "Fertig.".
        QTRY_COMPARE_WITH_TIMEOUT(ui().var_stage_label->text(), QString("Fertig (Abbruch kam zu spät)."),
                                  WAIT_MS);
        expect_buttons(true, false, true);
        QCOMPARE(infos_.size(), 1);
        QCOMPARE(csv_rows(out / "alignment_log.csv"), 1 + 8);
    }

    // --- The input folder changes under a run -------------------------------------------------------------

    void inputFolderChangesDuringRun_data() {
        QTest::addColumn<QString>("change");
        QTest::addRow("another folder chosen") << "chosen";
        QTest::addRow("field text edited") << "edited";
        QTest::addRow("folder renamed on disk") << "renamed";
        QTest::addRow("folder removed from disk") << "removed";
    }

    void inputFolderChangesDuringRun() {
        QFETCH(QString, change);
        const fs::path in = temp_->path() / "in";
        fs::copy(large_series(), in);
        const fs::path other = temp_->path() / "other";
        write_small_series(other, 3);
        choose_input(in);  // the output folder follows: in/centered
        ui().var_workers->setText("1");
        probe_->hold_at = RunProbe::HoldAt::first_detection;
        click(ui().btn_start);
        QVERIFY(probe_->wait_held(WAIT_MS));

        std::error_code ec;
        if (change == "chosen") {
            choose_input(other);  // refused: the input belongs to the run while it runs
            QCOMPARE(ui().lst_all->count(), LARGE_FRAMES);
        } else if (change == "edited") {
            ui().var_input->setFocus();
            QTest::keyClicks(ui().var_input, "/nirgends");
        } else if (change == "renamed") {
            fs::rename(in, temp_->path() / "moved", ec);
        } else {
            fs::remove_all(in, ec);
        }
        if (ec)
            QSKIP(qPrintable("the file system refuses while the run reads: " +
                             QString::fromStdString(ec.message())));
        probe_->release();

        QTRY_VERIFY_WITH_TIMEOUT(idle(), WAIT_MS);
        QCOMPARE(probe_->calls.load(), 1);
        QCOMPARE(errors_.size() + infos_.size(), 1);  // one closing box, whichever way the run ended
        const QString label = ui().var_stage_label->text();
        if (change == "chosen" || change == "edited") {
            // The run keeps the folders it was started with.
            QCOMPARE(label, QString("Fertig."));
            QVERIFY2(infos_.value(0).startsWith("60 Bilder verarbeitet, 60 erfolgreich gespeichert."),
                     qPrintable(infos_.value(0) + "\n" + ui().txt_log->toPlainText()));
            QStringList problems;
            QCOMPARE(whole_frames(in / "centered", LARGE_SIZE, problems), LARGE_FRAMES);
            QVERIFY(problems.isEmpty());
            QVERIFY(!fs::exists(other / "centered"));
            QCOMPARE(ui().lst_all->count(), LARGE_FRAMES);
            QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(in)));
        } else {
            // Frames that can no longer be read or written are logged and counted; the alignment log that
            // cannot be written into the vanished output folder ends the run as a whole.
            QCOMPARE(label, QString("Fehler."));
            QCOMPARE(errors_.size(), 1);
            QVERIFY2(errors_.first().startsWith("Fehler: ") && errors_.first().contains("alignment_log.csv"),
                     qPrintable(errors_.first()));
            expect_buttons(true, false, false);
        }
    }

    // --- The main window closed -------------------------------------------------------------------------

    /// Closed and destroyed while the program goes on (the program itself ends instead, see below): the
    /// window owns its threads, so it cancels the run and joins every thread before it is gone. Nothing is
    /// left running, nothing half-written, and the final message still lands in the queue.
    void windowClosedAndDestroyedDuringRun_data() {
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("preview_open");
        QTest::addRow("stage 1") << int(RunProbe::HoldAt::first_detection) << false;
        QTest::addRow("stage 2") << int(RunProbe::HoldAt::first_output) << false;
        QTest::addRow("stage 1, preview dialog detecting") << int(RunProbe::HoldAt::first_detection) << true;
    }

    void windowClosedAndDestroyedDuringRun() {
        QFETCH(int, hold);
        QFETCH(bool, preview_open);
        const fs::path out = temp_->path() / "out";
        set_folders(large_series(), out);
        auto detection = std::make_shared<HeldDetection>();
        w_->detect_fn = HeldDetection::make(detection);
        QPointer<lumetra::PreviewDialog> dialog;
        if (preview_open) {
            click(ui().btn_preview);
            const auto dialogs = w_->findChildren<lumetra::PreviewDialog*>();
            QCOMPARE(dialogs.size(), 1);
            dialog = dialogs.front();
            QCOMPARE(dialog->var_detail->text(), QString("Erkenne..."));
        }
        probe_->hold_at = RunProbe::HoldAt(hold);
        click(ui().btn_start);
        QVERIFY(probe_->wait_held(WAIT_MS));
        const auto queue = w_->msg_queue;
        const auto cancel = ui().cancel_event();

        // The held callback and detection go on a moment later, while the window is being destroyed.
        std::jthread opener([this, detection] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            detection->open();
            probe_->release();
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w_->close());
        w_.reset();
        opener.join();
        QVERIFY2(clock.elapsed() < 15000, "the window waited for a run that should have been cancelled");
        QVERIFY(dialog.isNull());
        QVERIFY(cancel->load());
        QCOMPARE(detection->finished.load(), preview_open ? 1 : 0);
        // Joined: the run ended with its final message, cancelled, and left only whole frames. The dialog's
        // detection put its result in the same inbox, where nobody takes it any more.
        std::optional<UiMessage> last;
        int dialog_results = 0;
        while (auto message = queue->try_pop()) {
            if (message->kind == UiKind::dialog_preview || message->kind == UiKind::dialog_error) {
                ++dialog_results;
            } else {
                last = std::move(message);
            }
        }
        QCOMPARE(dialog_results, preview_open ? 1 : 0);
        QVERIFY(last.has_value());
        QCOMPARE(int(last->kind), int(UiKind::cancelled));
        QVERIFY(!fs::exists(out / "alignment_log.csv"));
        QStringList problems;
        whole_frames(out, LARGE_SIZE, problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(' ')));
        QCOMPARE(probe_->calls.load(), 1);
    }

    /// Closing through the program's own event loop ends the process: promptly, cleanly, also while a
    /// preview detection or a run is still going. Each scenario runs in a child process (this program, told
    /// by the environment), since it ends that process.
    void windowClosedEndsProgram_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("returns");  // no thread left running: the program ends the ordinary way
        QTest::addRow("preview dialog detecting") << "dialog_detecting" << false;
        QTest::addRow("run in stage 1 and preview dialog detecting") << "run_and_dialog" << false;
        QTest::addRow("preview dialog idle") << "dialog_idle" << true;
        QTest::addRow("run writing its frames") << "run_stage_2" << false;
    }

    void windowClosedEndsProgram() {
        QFETCH(QString, scenario);
        QFETCH(bool, returns);
        const fs::path in = temp_->path() / "in";
        if (scenario == "run_stage_2") {
            fs::copy(large_series(), in);
        } else {
            write_small_series(in);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LUMETRA_TEST_CLOSE_SCENARIO", scenario);
        env.insert("LUMETRA_TEST_CLOSE_FOLDER", qpath(in));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"closeChild"});
        QVERIFY2(child.waitForFinished(60000), "the program did not end after its window was closed");
        const QString output = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains("closing the window"), qPrintable(output));
        QVERIFY2(output.contains("returned normally") == returns, qPrintable(output));
        QVERIFY2(!output.contains("ERROR: AddressSanitizer"), qPrintable(output));
        // Cut short, not finished: the run never wrote its log.
        QVERIFY(!fs::exists(in / "centered" / "alignment_log.csv"));
        if (scenario == "run_stage_2") {
            // Frames under their own names are whole; only a temporary file of a write cut off may be left,
            // and the folder's lock file, which the next run takes over.
            int frames = 0;
            for (const auto& entry : fs::directory_iterator(in / "centered")) {
                if (entry.path().extension() == ".tmp") continue;
                if (entry.path().filename() == sun_align::OUTPUT_LOCK_NAME) continue;
                const auto image = sun_align::imread_unicode(entry.path());
                QVERIFY2(image && image->size() == LARGE_SIZE, qPrintable(qpath(entry.path())));
                ++frames;
            }
            QVERIFY(frames >= 1 && frames < LARGE_FRAMES);
        }
    }

    void closeChild() {
        const QString scenario = qEnvironmentVariable("LUMETRA_TEST_CLOSE_SCENARIO");
        if (scenario.isEmpty()) QSKIP("runs only as the child of windowClosedEndsProgram");
        const fs::path in =
            sun_align::path_from_text(qEnvironmentVariable("LUMETRA_TEST_CLOSE_FOLDER").toStdString());
        // Never opened: the process ends while the detection waits for it.
        auto detection = std::make_shared<HeldDetection>();
        if (scenario != "dialog_idle") w_->detect_fn = HeldDetection::make(detection);
        choose_input(in);
        if (scenario != "run_stage_2") {
            click(ui().btn_preview);
            QCOMPARE(w_->findChildren<lumetra::PreviewDialog*>().size(), 1);
        }
        if (scenario == "run_and_dialog" || scenario == "run_stage_2") {
            probe_->hold_at = scenario == "run_stage_2" ? RunProbe::HoldAt::first_output
                                                        : RunProbe::HoldAt::first_detection;
            ui().var_workers->setText("1");
            click(ui().btn_start);
            QVERIFY(probe_->wait_held(WAIT_MS));
        }
        if (scenario == "dialog_idle") {
            auto* dialog = w_->findChildren<lumetra::PreviewDialog*>().front();
            QTRY_VERIFY_WITH_TIMEOUT(dialog->photo.has_value(), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(!w_->background_work_running(), WAIT_MS);
        } else {
            QVERIFY(w_->background_work_running());
        }
        std::printf("closing the window\n");
        std::fflush(stdout);
        if (scenario != "dialog_idle") {
            // The process ends without destructors: its own temporary folders go now.
            temp_.reset();
            shared_.reset();
        }
        QTimer::singleShot(0, w_.get(), [this] { w_->close(); });
        const int status = run_until_main_window_closes(*qApp, *w_);
        std::printf("returned normally\n");
        std::fflush(stdout);
        QCOMPARE(status, 0);
        QVERIFY2(scenario == "dialog_idle", "the program went on while a thread of its window was running");
    }
};

LUMETRA_GUI_TEST_MAIN(TestAbuse)
#include "tst_abuse.moc"
