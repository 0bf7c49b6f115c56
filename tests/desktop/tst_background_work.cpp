// The front end's background work: the queue to the window, the latest-job lanes of the previews, and the
// run controller that owns and joins every thread.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "concurrent_queue.hpp"
#include "job_lane.hpp"
#include "run_controller.hpp"

using namespace lumetra;

namespace {

constexpr auto WAIT = std::chrono::seconds(10);

/// A gate a job waits at until the test opens it.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> future = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { future.wait_for(WAIT); }
};

}  // namespace

class TestBackgroundWork : public QObject {
    Q_OBJECT

  private slots:
    void queueKeepsEachProducersOrderAcrossThreads() {
        constexpr int producers = 4;
        constexpr int per_producer = 2000;
        ConcurrentQueue<std::pair<int, int>> queue;
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&queue, p] {
                for (int i = 0; i < per_producer; ++i) queue.push({p, i});
            });
        }
        std::vector<std::vector<int>> seen(producers);
        int received = 0;
        while (received < producers * per_producer) {
            if (auto item = queue.try_pop()) {
                seen[static_cast<std::size_t>(item->first)].push_back(item->second);
                ++received;
            } else {
                std::this_thread::yield();
            }
        }
        for (auto& t : threads) t.join();
        std::vector<int> in_order(per_producer);
        for (int i = 0; i < per_producer; ++i) in_order[static_cast<std::size_t>(i)] = i;
        for (int p = 0; p < producers; ++p) QCOMPARE(seen[static_cast<std::size_t>(p)], in_order);
        QVERIFY(queue.empty());
        QVERIFY(!queue.try_pop().has_value());
    }

    /// Jobs given while one runs replace each other: only the latest of them starts, one job at a time.
    void laneRunsTheLatestJobOnly() {
        JobLane lane;
        Gate gate;
        std::mutex mutex;
        std::vector<int> ran;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::atomic<bool> first_started{false};
        const auto job = [&](int) {
            return [&](int number) {
                first_started = true;
                most = std::max(most.load(), ++running);
                if (number == 1) gate.wait();
                {
                    std::lock_guard lock(mutex);
                    ran.push_back(number);
                }
                --running;
            };
        };
        QCOMPARE(lane.latest(), 0);
        QCOMPARE(lane.submit(job(1)), 1);
        QVERIFY(lane.busy());
        QTRY_VERIFY(first_started.load());  // a job not started yet would itself be replaced
        for (int i = 2; i <= 6; ++i) QCOMPARE(lane.submit(job(i)), i);
        QCOMPARE(lane.latest(), 6);
        gate.open();
        QTRY_VERIFY(!lane.busy());
        std::lock_guard lock(mutex);
        QCOMPARE(ran, (std::vector<int>{1, 6}));
        QCOMPARE(most.load(), 1);
    }

    /// A job that throws (anything) leaves the lane working; the destructor drops what waits and joins
    /// what runs.
    void laneSurvivesThrowsAndJoinsOnDestruction() {
        std::atomic<int> done{0};
        Gate gate;
        std::jthread opener;
        {
            JobLane lane;
            lane.submit([](int) { throw std::runtime_error("kaputt"); });
            QTRY_VERIFY(!lane.busy());
            lane.submit([](int) { throw 42; });
            QTRY_VERIFY(!lane.busy());
            std::atomic<bool> started{false};
            lane.submit([&](int) {
                started = true;
                gate.wait();
                ++done;
            });
            QTRY_VERIFY(started.load());
            lane.submit([&](int) { done += 100; });  // never starts
            opener = std::jthread([&gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                gate.open();
            });
        }
        opener.join();
        QCOMPARE(done.load(), 1);
    }

    /// A window that goes first winds its controller down: every lane lets its job under way finish, but
    /// what waits, and what is submitted afterwards, never starts, whether the gate opens before or after
    /// the lanes are joined.
    void windDownDropsWaitingJobsOnEveryLane() {
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        Gate gate;
        {
            RunController controller;
            std::vector<JobLane*> lanes{&controller.list_previews()};
            const auto handed_out = controller.lane();
            lanes.push_back(handed_out.get());
            const auto held = [&](int) {
                ++started;
                gate.wait();
                ++finished;
            };
            for (JobLane* lane : lanes) lane->submit(held);
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 2, 10000);
            for (JobLane* lane : lanes) lane->submit(held);  // waits behind the held job
            controller.wind_down();
            for (JobLane* lane : lanes) lane->submit(held);  // after the window began to go
            QVERIFY(controller.busy());                      // the jobs under way are still running
            gate.open();
            QTRY_VERIFY(!controller.busy());
        }
        QCOMPARE(finished.load(), 2);
        QCOMPARE(started.load(), 2);
    }

    /// The worker is owned: the run's messages carry its number and end with exactly one final message;
    /// destroying the controller during a run cancels it and waits for it.
    void controllerNumbersRunsAndJoins() {
        std::vector<UiMessage> messages;
        auto queue_of = [](RunController& c) {
            std::vector<UiMessage> out;
            while (auto m = c.queue()->try_pop()) out.push_back(std::move(*m));
            return out;
        };
        std::shared_ptr<UiQueue> queue;
        std::atomic<bool> saw_cancel{false};
        {
            RunController controller;
            queue = controller.queue();
            QVERIFY(!controller.busy());
            QCOMPARE(controller.next_run(), 1);
            const int first = controller.start({}, [](const sun_align::PipelineOptions& o) {
                o.log_cb("eins");
                o.progress_cb("detect", 1, 2);
                return sun_align::PipelineSummary{};
            });
            QCOMPARE(first, 1);
            QTRY_VERIFY(!controller.busy());
            messages = queue_of(controller);
            QCOMPARE(messages.size(), std::size_t{3});
            for (const auto& m : messages) QCOMPARE(m.run, 1);
            QCOMPARE(int(messages.back().kind), int(UiKind::done));

            // A run that only ends when cancelled; the controller goes while it runs.
            const int second = controller.start(
                {}, [&saw_cancel](const sun_align::PipelineOptions& o) -> sun_align::PipelineSummary {
                    while (!o.cancel_event->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    saw_cancel = true;
                    throw sun_align::Cancelled();
                });
            QCOMPARE(second, 2);
            QVERIFY(controller.run_active());
        }
        QVERIFY(saw_cancel.load());
        std::optional<UiMessage> last;
        while (auto m = queue->try_pop()) last = std::move(m);
        QVERIFY(last.has_value());
        QCOMPARE(int(last->kind), int(UiKind::cancelled));
        QCOMPARE(last->run, 2);
    }

    /// Whatever a run throws ends it with one "error" message, never the program.
    void controllerCatchesEverything() {
        RunController controller;
        controller.start({},
                         [](const sun_align::PipelineOptions&) -> sun_align::PipelineSummary { throw 7; });
        QTRY_VERIFY(!controller.busy());
        const auto message = controller.queue()->try_pop();
        QVERIFY(message.has_value());
        QCOMPARE(int(message->kind), int(UiKind::error));
        QCOMPARE(message->msg, std::string("Unbekannter Fehler."));
    }

    /// The step after a run (the film) works on the worker while the caller's thread goes on: its messages
    /// carry the run's number, the final message waits for it, and Cancel reaches it through the run's flag.
    void afterRunStepIsPartOfTheRunOnTheWorker() {
        RunController controller;
        Gate gate;
        std::atomic<bool> saw_cancel{false};
        std::thread::id step_thread;
        sun_align::PipelineSummary from_run;
        from_run.n_files = 5;
        const int run = controller.start(
            {}, [&from_run](const sun_align::PipelineOptions&) { return from_run; },
            [&](const sun_align::PipelineSummary& summary, const std::function<void(UiMessage)>& post,
                const sun_align::CancelFlag& cancel) {
                step_thread = std::this_thread::get_id();
                post(ui_msg::progress(RunStage::video, summary.n_files, 5));
                gate.wait();
                saw_cancel = cancel && cancel->load();
                return FilmStatus::cancelled;
            });
        // Start has returned while the step still waits: the caller is not held by it.
        QTRY_VERIFY(!controller.queue()->empty());
        QVERIFY(controller.run_active());
        const auto progress = controller.queue()->try_pop();
        QVERIFY(progress.has_value());
        QCOMPARE(int(progress->kind), int(UiKind::progress));
        QCOMPARE(int(progress->stage), int(RunStage::video));
        QCOMPARE(progress->done, 5);
        QCOMPARE(progress->run, run);
        QVERIFY(!controller.queue()->try_pop().has_value());  // no final message before the step ends
        controller.cancel();
        gate.open();
        QTRY_VERIFY(!controller.busy());
        QVERIFY(step_thread != std::this_thread::get_id());
        QVERIFY(saw_cancel.load());
        const auto last = controller.queue()->try_pop();
        QVERIFY(last.has_value());
        QCOMPARE(int(last->kind), int(UiKind::done));
        QCOMPARE(int(last->film), int(FilmStatus::cancelled));  // what the step said goes with the run's end
        QCOMPARE(last->summary.n_files, 5);
        QCOMPARE(last->run, run);
    }

    /// The log says "Fertig." only when everything of the run is done: after the film, never before it, and
    /// not at all when the user cancelled the film.
    void completedRunLineComesAfterTheStepAfterTheRun_data() {
        QTest::addColumn<bool>("step");
        QTest::addColumn<int>("film");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no step: where the core says it")
            << false << int(FilmStatus::none) << QStringList{"Schritt", "Fertig."};
        QTest::newRow("film written")
            << true << int(FilmStatus::written) << QStringList{"Schritt", "Video", "Fertig."};
        QTest::newRow("film failed") << true << int(FilmStatus::failed)
                                     << QStringList{"Schritt", "Video", "Fertig."};
        QTest::newRow("film cancelled")
            << true << int(FilmStatus::cancelled) << QStringList{"Schritt", "Video"};
    }
    void completedRunLineComesAfterTheStepAfterTheRun() {
        QFETCH(bool, step);
        QFETCH(int, film);
        QFETCH(QStringList, lines);
        RunController controller;
        RunController::AfterRunFn after_run;
        if (step) {
            after_run = [film](const sun_align::PipelineSummary&, const std::function<void(UiMessage)>& post,
                               const sun_align::CancelFlag&) {
                post(ui_msg::log("Video"));
                return static_cast<FilmStatus>(film);
            };
        }
        controller.start(
            {},
            [](const sun_align::PipelineOptions& o) {
                o.log_cb("Schritt");
                o.log_cb("Fertig.");
                return sun_align::PipelineSummary{};
            },
            after_run);
        QTRY_VERIFY(!controller.busy());
        QStringList logged;
        std::optional<UiMessage> last;
        while (auto m = controller.queue()->try_pop()) {
            if (m->kind == UiKind::log) logged << QString::fromStdString(m->msg);
            last = std::move(m);
        }
        QCOMPARE(logged, lines);
        QVERIFY(last.has_value());
        QCOMPARE(int(last->kind), int(UiKind::done));
    }

    /// The core names its stages in text; the run's messages carry them as the window's type, converted
    /// where the core hands them over. A name the window does not know sends nothing.
    void controllerConvertsTheCoresStageNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stage");  // -1: no message
        QTest::newRow("detection") << "detect" << int(RunStage::detect);
        QTest::newRow("alignment") << "align" << int(RunStage::align);
        QTest::newRow("the film is the window's own") << "video" << -1;
        QTest::newRow("unknown") << "refine" << -1;
    }
    void controllerConvertsTheCoresStageNames() {
        QFETCH(QString, name);
        QFETCH(int, stage);
        RunController controller;
        controller.start({}, [name](const sun_align::PipelineOptions& o) {
            o.progress_cb(name.toStdString(), 3, 7);
            return sun_align::PipelineSummary{};
        });
        QTRY_VERIFY(!controller.busy());
        std::vector<UiMessage> progress;
        while (auto m = controller.queue()->try_pop()) {
            if (m->kind == UiKind::progress) progress.push_back(std::move(*m));
        }
        if (stage < 0) {
            QVERIFY(progress.empty());
            return;
        }
        QCOMPARE(progress.size(), std::size_t{1});
        QCOMPARE(int(progress.front().stage), stage);
        QCOMPARE(progress.front().done, 3);
        QCOMPARE(progress.front().total, 7);
        QCOMPARE(progress.front().run, 1);
    }

    /// Each preview dialog gets a lane of its own, the controller's inbox and a number no other dialog has.
    void dialogLinksShareTheInboxButNotTheLaneOrNumber() {
        RunController controller;
        const DialogLink a = controller.dialog_link();
        const DialogLink b = controller.dialog_link();
        QVERIFY(a.id != 0 && b.id != 0 && a.id != b.id);
        QVERIFY(a.lane && b.lane && a.lane != b.lane);
        QCOMPARE(a.inbox, controller.queue());
        QCOMPARE(b.inbox, controller.queue());
    }

    /// A lane stays with the controller until its user has let go of it and it is idle.
    void lanesArePrunedWhenIdle() {
        RunController controller;
        Gate gate;
        auto lane = controller.lane();
        lane->submit([&gate](int) { gate.wait(); });
        std::weak_ptr<JobLane> watch = lane;
        lane.reset();  // the dialog or player closed while its work runs
        controller.prune();
        QVERIFY(!watch.expired());
        QVERIFY(controller.busy());
        gate.open();
        QTRY_VERIFY(!controller.busy());
        controller.prune();
        QVERIFY(watch.expired());
    }
};

QTEST_MAIN(TestBackgroundWork)
#include "tst_background_work.moc"
