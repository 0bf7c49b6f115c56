// The form around a run: what a run locks, what a new input folder forgets, the missing folder named where
// it was entered, the question before an earlier run's frames are replaced, and the progress bar's texts.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "fake_run.hpp"
#include "gui_test_main.hpp"
#include "lumetra_job/earlier_film.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "settings_breaches.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The string is read as UTF-8, which is what QString::fromStdString expects of its bytes.
QString qpath(const fs::path& path) { return QString::fromStdString(sun_align::path_text(path)); }

/// Eight small full discs, drifting slowly enough for the filter to accept every one.
void write_series(const fs::path& folder) {
    // The tests count on this recipe giving eight frames: the list must show 8 entries and the
    // question before a replacement must speak of "8 Bilder".
    auto recipe = sun_align::synth::tiny_series();
    recipe.velocity_x = 0.4;
    recipe.velocity_y = 0.2;
    sun_align::synth::write_series(folder, recipe);
}

/// Every entry of `folder` with its size and time: what "nothing touched" compares.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> folder_state(const fs::path& folder) {
    // Keyed by file name, so the order in which the directory is read does not affect a
    // comparison. The iterator throws when the folder is missing, so a caller has to know that it
    // exists.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        state[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return state;
}

void write_file(const fs::path& file, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so size
    // and time are settled before the next check reads them. An existing file is truncated, which
    // the "changed" case further down uses to replace a film.
    std::ofstream(file, std::ios::binary) << bytes;
}

/// The film an earlier run of the program wrote: its name in the folder's record beside its frames.
void record_film(const fs::path& out, const std::string& bytes) {
    // The entry in the record is what sets this film apart from one of the user's own, which the
    // other tests write with write_file alone. The file is on disk before its entry is made.
    write_file(out / "timelapse.mp4", bytes);
    sun_align::RunOutputs run;
    run.output_dir = out;
    run.record = out / ".lumetra_outputs";
    run.log = out / "alignment_log.csv";
    sun_align::add_to_output_record(run, out / "timelapse.mp4");
}

}  // namespace

// QTest calls init before and cleanup after every data row, so each row has its own window and
// temporary folder. The window's dialogs are replaced by functions that collect their texts here,
// and its run by a FakeRun that ends when the test says so. Tests that need real frames, logs or
// films on disk put the window's own run function back first. Helpers stay outside the private
// slots, because QTest would run them as tests.
class TestRunForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> temp_;
    // Declared after the temporary folder, so that it is also destroyed before it, the same order
    // that cleanup follows.
    std::unique_ptr<SunCenterGUI> w_;
    // Texts the window passed to show_error and ask_yes_no since init, in order. Comparing the
    // whole list also catches a message that came twice or was not expected.
    QStringList errors_;
    QStringList questions_;
    // What the replaced yes/no dialog returns. It is read when the question is asked, so a test
    // may set it at any time before Start.
    bool answer_ = true;
    // Shared with the function installed in the window, which holds its own reference, so the fake
    // stays alive as long as that function may be called.
    std::shared_ptr<FakeRun> fake_;
    // The run function the window was constructed with, saved by init before the fake takes its
    // place. Without it use_real_run would have nothing to go back to.
    lumetra::RunController::RunFn own_run_;

    MainWindowAccess ui() const { return MainWindowAccess(*w_); }

    // Goes through the browse action with the folder dialog replaced, so the code behind the
    // button is what gets tested. The replacement stays installed: a later _browse_input returns
    // the same folder again until the next call.
    void choose_input(const fs::path& folder) {
        w_->choose_folder = [folder](const QString&, const QString&) { return qpath(folder); };
        w_->_browse_input();
    }

    /// The window's own run, as the program has it.
    void use_real_run() { w_->run_pipeline_fn = own_run_; }

    /// Starts a real run of the folder shown and waits for its end.
    void run_to_the_end() {
        // The end is recognised by the Start button being enabled again. That also holds when the
        // user declines the question and no run begins, so tests of a refusal can use this helper
        // too. Any error message collected so far fails the check and is printed.
        use_real_run();
        ui().var_workers->setText("2");
        w_->_on_start();
        QTRY_VERIFY_WITH_TIMEOUT(ui().btn_start->isEnabled(), 60000);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }

    /// The fields and options a run takes at Start, found by type so that a new one cannot be missed.
    QList<QWidget*> run_fields() const {
        // Input, output, their browse buttons and the live preview are named one by one; the rest
        // comes from a recursive search of the settings area. The box that shows the advanced
        // options is left out because it changes the view and not the run, and must stay usable
        // while one is going on.
        QList<QWidget*> fields{ui().var_input, ui().var_output, ui().folders.btn_browse_input,
                               ui().folders.btn_browse_output, ui().var_live_preview};
        for (auto* w : ui().settings.findChildren<QCheckBox*>()) {
            if (w != ui().var_show_advanced) fields << w;
        }
        for (auto* w : ui().settings.findChildren<QLineEdit*>()) fields << w;
        for (auto* w : ui().settings.findChildren<QComboBox*>()) fields << w;
        return fields;
    }

  private slots:
    // The dialogs are replaced before anything else is done with the window, as a real message box
    // would block the test. The resource folder passed to the window is one that nothing here
    // creates.
    void init() {
        temp_ = std::make_unique<TempDir>();
        w_ = std::make_unique<SunCenterGUI>(qpath(temp_->path() / "no_resources"));
        errors_.clear();
        questions_.clear();
        answer_ = true;
        w_->show_error = [this](const QString& text) { errors_ << text; };
        w_->show_info = [](const QString&) {};
        w_->ask_yes_no = [this](const QString& question) {
            questions_ << question;
            return answer_;
        };
        fake_ = std::make_shared<FakeRun>();
        // This has to come before the next assignment, or the fake itself would be saved as the
        // window's own run.
        own_run_ = w_->run_pipeline_fn;
        w_->run_pipeline_fn = [fake = fake_](const sun_align::PipelineOptions& o) { return (*fake)(o); };
    }

    void cleanup() {
        // Some tests return with the fake run still open, for instance the one that starts with an
        // existing folder and checks only its options. Ending it here lets the background work
        // stop. The window goes after that work has ended, and the temporary folder goes last,
        // since the window may still use files in it.
        fake_->finish(FakeRun::End::cancelled);
        QTRY_VERIFY(!w_->background_work_running());
        w_.reset();
        temp_.reset();
    }

    void runLocksItsFieldsUntilItEnds_data() {
        // The kind of end travels as a plain int and is cast back to FakeRun::End where the run is
        // finished. All three ends must unlock the fields in the same way.
        QTest::addColumn<int>("end");
        QTest::addRow("done") << int(FakeRun::End::done);
        QTest::addRow("cancelled") << int(FakeRun::End::cancelled);
        QTest::addRow("failed") << int(FakeRun::End::error);
    }

    void runLocksItsFieldsUntilItEnds() {
        QFETCH(int, end);
        const fs::path in = temp_->path() / "in";
        const fs::path other = temp_->path() / "other";
        write_series(in);
        fs::create_directories(other);
        choose_input(in);
        // Disabled on its own account: it must stay so after the run, not come back with the others.
        ui().var_sequential->setChecked(false);
        QVERIFY(!ui().var_numbers_only->isEnabled());

        w_->_on_start();
        // Options present in the fake prove that Start reached the run function. Without this
        // check the locked fields below could have another cause.
        QVERIFY(fake_->options().has_value());
        for (QWidget* field : run_fields()) {
            QVERIFY2(!field->isEnabled(),
                     qPrintable("editable during the run: " + field->property("text").toString() +
                                field->metaObject()->className()));
        }
        QVERIFY(ui().var_show_advanced->isEnabled());
        QVERIFY(ui().btn_preview->isEnabled());
        // Neither a dropped folder nor one opened from outside replaces the run's input or its list.
        QMimeData data;
        // Qt delivers a drop only to a widget that accepted the drag before it, so refusing the
        // enter event is enough to refuse the folder.
        data.setUrls({QUrl::fromLocalFile(qpath(other))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w_.get(), &enter);
        QVERIFY(!enter.isAccepted());
        w_->open_input_folder(qpath(other));
        w_->_browse_input();
        // The field shows the path with the platform's own separators, so the expected text is
        // converted in the same way before it is compared.
        QCOMPARE(ui().var_input->text(), QDir::toNativeSeparators(qpath(in)));
        QCOMPARE(ui().lst_all->count(), 8);

        fake_->finish(FakeRun::End(end));
        QTRY_VERIFY(ui().btn_start->isEnabled());
        // Disabled on their own account too: the place and clock of a derotation that is off.
        const QList<QWidget*> off_anyway{ui().var_numbers_only, ui().var_body,       ui().var_latitude,
                                         ui().var_longitude,    ui().var_utc_offset, ui().var_clock_offset};
        for (QWidget* field : run_fields()) {
            if (off_anyway.contains(field)) {
                QVERIFY2(!field->isEnabled(), field->metaObject()->className());
                continue;
            }
            QVERIFY2(field->isEnabled(), qPrintable("still locked: " + field->property("text").toString() +
                                                    field->metaObject()->className()));
        }
    }

    void newInputFolderForgetsTheLastRun_data() {
        QTest::addColumn<bool>("same_folder");
        QTest::addRow("another folder") << false;
        QTest::addRow("the run's folder again") << true;
    }

    // Choosing the run's own folder again keeps its results: "Fertig.", 100 on the bar, the log,
    // the photo and the enabled result buttons. Another folder resets them to "Bereit.", 0, an
    // empty log and disabled buttons. Both folders hold eight frames, so the list count is 8 in
    // either case.
    void newInputFolderForgetsTheLastRun() {
        QFETCH(bool, same_folder);
        const fs::path in = temp_->path() / "in";
        const fs::path other = temp_->path() / "other";
        write_series(in);
        write_series(other);
        choose_input(in);
        ui().var_live_preview->setChecked(true);
        run_to_the_end();
        // These checks come before the second choice on purpose: if the run had left no log, photo
        // or enabled buttons, finding them gone afterwards would prove nothing.
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        QVERIFY(ui().frm_results->btn_plot->isEnabled());
        QVERIFY(ui().frm_results->btn_play->isEnabled());
        QVERIFY(!ui().txt_log->toPlainText().isEmpty());
        QVERIFY(!ui().live_photo().isNull());

        choose_input(same_folder ? in : other);

        QCOMPARE(ui().lst_all->count(), 8);
        QCOMPARE(ui().var_stage_label->text(), same_folder ? QString("Fertig.") : QString("Bereit."));
        QCOMPARE(ui().progress->value(), same_folder ? 100 : 0);
        QCOMPARE(ui().txt_log->toPlainText().isEmpty(), !same_folder);
        QCOMPARE(ui().live_photo().isNull(), !same_folder);
        QCOMPARE(ui().var_live_detail->text() == "(noch keine Daten)", !same_folder);
        QCOMPARE(ui().frm_results->btn_plot->isEnabled(), same_folder);
        QCOMPARE(ui().frm_results->btn_play->isEnabled(), same_folder);
        QCOMPARE(ui().btn_open_output->isEnabled(), same_folder);
    }

    void missingInputFolderIsNamedWhereItWasEntered_data() {
        // The route tells how the path arrives: "typed" sets the field and ends the editing,
        // "opened" hands it to open_input_folder as the command line does. The last column says
        // whether the note under the field is expected.
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("named");
        QTest::addRow("typed, missing") << "missing"
                                        << "typed" << true;
        QTest::addRow("typed with blanks, missing") << "  missing  "
                                                    << "typed" << true;
        QTest::addRow("command line, missing") << "missing"
                                               << "opened" << true;
        QTest::addRow("typed, existing") << "in"
                                         << "typed" << false;
        QTest::addRow("command line, existing") << "in"
                                                << "opened" << false;
        QTest::addRow("typed, blank") << "   "
                                      << "typed" << false;
    }

    void missingInputFolderIsNamedWhereItWasEntered() {
        QFETCH(QString, entered);
        QFETCH(QString, route);
        QFETCH(bool, named);
        write_series(temp_->path() / "in");
        const QString trimmed = entered.trimmed();
        // Blank input is passed on as it is. Joined to the temporary folder it would name that
        // folder itself, which exists, and the case would test something else.
        const QString path = trimmed.isEmpty() ? entered : qpath(temp_->path() / trimmed.toStdString());
        // The blanks go around the full path, not into it: "  missing  " becomes two blanks, the
        // path ending in "missing", and two blanks. Input of blanks alone has an empty trimmed
        // form and stays "   ".
        const QString text = entered.startsWith(' ') && !trimmed.isEmpty() ? "  " + path + "  " : path;
        if (route == "typed") {
            ui().var_input->setText(text);
            // setText does not emit editingFinished, so the signal that follows a user's typing is
            // sent by hand.
            emit ui().var_input->editingFinished();
        } else {
            w_->open_input_folder(text);
        }
        const QString shown = ui().var_input->text().trimmed();
        const QString note = "Der Bilder-Ordner existiert nicht.\n" + shown;
        // The window is not shown in this test, so isVisible would be false for every widget.
        // isVisibleTo asks whether the note would be seen if the window were.
        QCOMPARE(ui().folders.lbl_input_note->isVisibleTo(w_.get()), named);
        if (named) QCOMPARE(ui().folders.lbl_input_note->text(), note);

        // Start says the same, with the same path.
        w_->_on_start();
        // Three outcomes: a missing folder repeats the note with its path, blank input gets the
        // text asking for a folder to be chosen, and an existing folder starts the run. Comparing
        // the list also shows that entering the path raised no message box before Start.
        if (named || trimmed.isEmpty()) {
            QCOMPARE(errors_,
                     QStringList{named ? note
                                       : QString("Der Bilder-Ordner existiert nicht.\nBitte zuerst einen "
                                                 "Bilder-Ordner wählen (Durchsuchen... oder Strg+O).")});
        } else {
            QVERIFY(fake_->options().has_value());
        }
        // A folder that exists takes the note away.
        choose_input(temp_->path() / "in");
        QVERIFY(!ui().folders.lbl_input_note->isVisibleTo(w_.get()));
    }

    void earlierRunIsReplacedOnlyWhenTheUserAgrees_data() {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("film");
        QTest::addColumn<bool>("answer");
        // An empty text means that no question may be asked at all. A film adds its line to the
        // same question, so the user is asked once and not twice.
        QTest::addColumn<QString>("question");
        const QString asked = "Im Ausgabe-Ordner liegen 8 Bilder eines früheren Laufs. Ersetzen?";
        const QString film_line =
            "\nSein Video (timelapse.mp4) gehört nicht zu den neuen Bildern und wird ebenfalls entfernt.";
        QTest::addRow("no earlier run") << false << false << true << QString();
        QTest::addRow("earlier run, replace") << true << false << true << asked;
        QTest::addRow("earlier run, keep") << true << false << false << asked;
        QTest::addRow("earlier run and film, replace") << true << true << true << asked + film_line;
        QTest::addRow("earlier run and film, keep") << true << true << false << asked + film_line;
    }

    void earlierRunIsReplacedOnlyWhenTheUserAgrees() {
        QFETCH(bool, earlier);
        QFETCH(bool, film);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        const fs::path in = temp_->path() / "in";
        const fs::path out = in / "centered";
        write_series(in);
        // The earlier run is made by calling the pipeline directly, so the window knows nothing of
        // it and has to find it from what lies in the output folder. The run counter of the
        // window's controller is therefore still 0.
        if (earlier) {
            sun_align::PipelineOptions o;
            o.input_dir = in;
            o.output_dir = out;
            o.workers = 2;
            QCOMPARE(sun_align::run_pipeline(o).n_ok, 8);
        }
        // The film is recorded after the earlier run has finished, as an addition to the frames
        // and record that run left behind.
        if (film) record_film(out, "the earlier run's film");
        choose_input(in);
        answer_ = answer;
        // Without an earlier run the output folder does not exist yet and reading it would throw,
        // so an empty map of the same type stands in.
        const auto before = earlier ? folder_state(out) : decltype(folder_state(out)){};

        run_to_the_end();

        QCOMPARE(questions_, question.isEmpty() ? QStringList{} : QStringList{question});
        if (!answer) {
            // The controller's number is 0 until a first run has started, so a declined question
            // must leave it there. The folder has to match in names, sizes and times, which would
            // also reveal a file rewritten with equal content.
            QCOMPARE(ui().controller.current_run(), 0);
            QCOMPARE(ui().var_stage_label->text(), QString("Bereit."));
            QCOMPARE(folder_state(out), before);
            return;
        }
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        QVERIFY(fs::exists(out / "alignment_log.csv"));
        // The earlier film showed the earlier frames: it does not stay beside the new ones.
        QVERIFY(!fs::exists(out / "timelapse.mp4"));
        QCOMPARE(ui().txt_log->toPlainText().contains("Video eines früheren Laufs entfernt: timelapse.mp4"),
                 film);
    }

    /// A film of the program's name that its record does not list is the user's, also beside an earlier
    /// run's frames: not named in the question, and it stays.
    void filmOfTheUsersOwnBesideAnEarlierRunStays() {
        const fs::path in = temp_->path() / "in";
        const fs::path out = in / "centered";
        write_series(in);
        sun_align::PipelineOptions o;
        o.input_dir = in;
        o.output_dir = out;
        o.workers = 2;
        QCOMPARE(sun_align::run_pipeline(o).n_ok, 8);
        // Written after the pipeline has finished and without an entry in the record. That missing
        // entry is the one difference from the film the other test has removed, since name and
        // place are the same.
        write_file(out / "timelapse.mp4", "a film of the user's own");
        choose_input(in);
        answer_ = true;
        run_to_the_end();
        QCOMPARE(questions_,
                 QStringList{"Im Ausgabe-Ordner liegen 8 Bilder eines früheren Laufs. Ersetzen?"});
        QVERIFY(fs::exists(out / "timelapse.mp4"));
        QVERIFY(!ui().txt_log->toPlainText().contains("Video eines früheren Laufs"));
    }

    /// Settings that the run cannot use are refused before the question whether to replace an earlier run:
    /// the user is not asked to agree to something that then does not happen, and the earlier results in
    /// the folder and in the window stay as they were.
    void settingsAreCheckedBeforeTheQuestion_data() {
        // Rows carry an index, and the test fetches the case from breach_cases again. Both calls
        // must therefore return the cases in the same order, or a row would run under another
        // case's name.
        QTest::addColumn<int>("index");
        const auto cases = lumetra::testing::breach_cases();
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name.c_str()) << static_cast<int>(i);
    }

    /// The cases of the job's rule table, typed into the window's fields: the message is the table's own,
    /// as the driver's is for the same mistake.
    void settingsAreCheckedBeforeTheQuestion() {
        QFETCH(int, index);
        const lumetra::testing::BreachCase c =
            lumetra::testing::breach_cases().at(static_cast<std::size_t>(index));
        const fs::path in = temp_->path() / "in";
        const fs::path out = in / "centered";
        write_series(in);
        choose_input(in);
        // A valid run comes first, so that there are results in the folder and in the window which
        // a refused Start could damage. It finds no earlier frames and so asks nothing, and it
        // becomes run number 1.
        run_to_the_end();
        QCOMPARE(questions_.size(), 0);
        const QString log_before = ui().txt_log->toPlainText();
        const auto before = folder_state(out);

        // A place is filled in for every case, so the case's own fields are the only other change
        // from the settings that have just worked.
        ui().var_latitude->setText("48.14");
        ui().var_longitude->setText("11.58");
        for (const auto& [field, value] : c.window_fields) {
            const QString text = QString::fromStdString(value);
            if (field == "quality") {
                ui().var_quality->setText(text);
            } else if (field == "turn") {
                ui().var_derotate->setCurrentText(text);
            } else if (field == "body") {
                ui().var_body->setCurrentText(text);
            } else if (field == "clock") {
                ui().var_clock_offset->setText(text);
            } else if (field == "crop") {
                // The box is ticked along with the value, so that the option is part of what Start
                // is asked to do. The frame rate below is handled in the same way.
                ui().frm_results->chk_crop->setChecked(true);
                ui().frm_results->var_crop_diameters->setText(text);
            } else if (field == "fps") {
                ui().frm_results->chk_video->setChecked(true);
                ui().frm_results->var_fps->setText(text);
            } else {
                // A field name added to the table without a branch here fails the test. Otherwise
                // the case would run with settings nobody had changed.
                QFAIL(qPrintable("no field " + QString::fromStdString(field)));
            }
        }
        w_->_on_start();

        QCOMPARE(errors_, QStringList{QString::fromStdString(lumetra::testing::expected_breach(c))});
        QVERIFY2(questions_.isEmpty(), qPrintable(questions_.join('|')));
        // Still the number of the first run: the refusal came before a new one was counted.
        // Exactly one error and no question show that the check stands ahead of the question.
        QCOMPARE(ui().controller.current_run(), 1);
        QCOMPARE(folder_state(out), before);
        QCOMPARE(ui().txt_log->toPlainText(), log_before);
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        QVERIFY(ui().frm_results->btn_plot->isEnabled());
    }

    /// A film that is no earlier run's (no record of one) is the user's and stays.
    void filmWithoutEarlierFramesStays() {
        const fs::path in = temp_->path() / "in";
        write_series(in);
        // The folder is created by hand and holds the film alone, with neither frames nor a
        // record. An existing output folder by itself must not lead to the question.
        fs::create_directories(in / "centered");
        write_file(in / "centered" / "timelapse.mp4", "a film of the user's own");
        choose_input(in);
        run_to_the_end();
        QVERIFY(questions_.isEmpty());
        QVERIFY(fs::exists(in / "centered" / "timelapse.mp4"));
    }

    /// The earlier film is removed through the run's own output checks: what the run may not write as its
    /// film it may not remove either, and a link or a changed file is left as it is.
    void earlierFilmIsRemovedOnlyWhereTheRunMayWriteItsFilm_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("removed");
        // Part of the sentence the removal returns. Empty means that nothing may be returned at
        // all, while "nicht entfernt" expects a refusal that is reported.
        QTest::addColumn<QString>("line");
        QTest::newRow("the earlier run's film") << "plain" << true << "Video eines früheren Laufs entfernt";
        QTest::newRow("a source frame of the run") << "source" << false << "nicht entfernt";
        QTest::newRow("the run's own log") << "log" << false << "nicht entfernt";
        QTest::newRow("changed since it was found") << "changed" << false << "";
        QTest::newRow("a link put there since") << "link" << false << "";
    }
    void earlierFilmIsRemovedOnlyWhereTheRunMayWriteItsFilm() {
        QFETCH(QString, what);
        QFETCH(bool, removed);
        QFETCH(QString, line);
        const fs::path out = temp_->path() / "out";
        fs::create_directories(out);
        const fs::path film = out / "timelapse.mp4";
        const fs::path victim = temp_->path() / "victim.mp4";
        record_film(out, "earlier film");
        write_file(victim, "V");
        // The search comes before the film is changed or replaced below. It has to hold the film
        // as it was found, so that the removal can notice what happened to the path in between.
        const auto found = lumetra::job::find_earlier_film(out);
        QVERIFY(found.has_value());
        sun_align::RunOutputs run;
        run.output_dir = out;
        run.log = out / "alignment_log.csv";
        run.record = out / ".lumetra_outputs";
        // Here the film's path is also an input of the new run, and in the next case its log. The
        // file on disk is unchanged in both, so the refusal has to come from the run's outputs and
        // sources.
        if (what == "source") run.sources = {film};
        if (what == "log") run.log = film;
        // The new text is longer than "earlier film", so the file differs in size even if both
        // writes fall within the same tick of the file clock.
        if (what == "changed") write_file(film, "a film the user made since, longer");
        if (what == "link") {
            fs::remove(film);
            fs::create_symlink(victim, film);
        }
        const auto said = lumetra::job::remove_earlier_film(*found, run);
        // symlink_status looks at the link itself. A plain exists would follow it to the victim
        // and say nothing about whether the link was left in place.
        QCOMPARE(fs::exists(fs::symlink_status(film)), !removed);
        QCOMPARE(QString::fromStdString(said.value_or("")).contains(line), true);
        // Every text contains the empty string, so the comparison above passes for an empty line
        // whatever was said. This check is what demands silence.
        if (line.isEmpty()) QVERIFY(!said.has_value());
        // In the link case the path led to this file. Its single letter must still be there, which
        // shows that nothing was deleted or emptied through the link.
        std::ifstream kept(victim);
        std::string text;
        std::getline(kept, text);
        QCOMPARE(QString::fromStdString(text), QStringLiteral("V"));
    }

    void filmSizeFollowsTheFullSizeBox_data() {
        QTest::addColumn<bool>("full_size");
        QTest::addColumn<QString>("size");
        // The frames are 3900 wide and 1300 high. Limited to a width of 3840 they keep their
        // shape: 1300 * 3840 / 3900 = 1280. With the box ticked the size stays as it is.
        QTest::addRow("default: at most 4K") << false << "(3840x1280)";
        QTest::addRow("full size") << true << "(3900x1300)";
    }

    void filmSizeFollowsTheFullSizeBox() {
        QFETCH(bool, full_size);
        QFETCH(QString, size);
        const fs::path in = temp_->path() / "in";
        write_series(in);
        choose_input(in);
        fs::create_directories(in / "centered");
        sun_align::PipelineSummary summary;
        // The fake run writes nothing, so the frames are made here and listed in the summary it
        // returns, from which the window makes the film. cv::Mat takes rows before columns, hence
        // 1300 before 3900. The two frames are grey at 80 and 120.
        for (int i = 0; i < 2; ++i) {
            const fs::path frame = in / "centered" / QStringLiteral("0%1.jpg").arg(i + 1).toStdString();
            QVERIFY(cv::imwrite(frame.string(), cv::Mat(1300, 3900, CV_8UC3, cv::Scalar::all(80 + 40 * i))));
            summary.written_outputs.push_back(frame);
        }
        ui().frm_results->chk_video->setChecked(true);
        ui().frm_results->chk_video_full_size->setChecked(full_size);
        w_->_on_start();
        QVERIFY(fake_->options().has_value());
        fake_->finish(FakeRun::End::done, summary);
        // The long limit leaves time for the film, which is encoded after the fake run has ended
        // and before Start is enabled again.
        QTRY_VERIFY_WITH_TIMEOUT(ui().btn_start->isEnabled(), 60000);
        QVERIFY2(ui().txt_log->toPlainText().contains("timelapse.mp4 " + size),
                 qPrintable(ui().txt_log->toPlainText()));
    }

    void listAndRunRowStayInViewAtEveryAllowedSize_data() {
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<bool>("advanced");
        QTest::addRow("default size") << false << false;
        QTest::addRow("default size, advanced shown") << false << true;
        QTest::addRow("smallest size") << true << false;
        QTest::addRow("smallest size, advanced shown") << true << true;
    }

    void listAndRunRowStayInViewAtEveryAllowedSize() {
        QFETCH(bool, smallest);
        QFETCH(bool, advanced);
        write_series(temp_->path() / "in");
        choose_input(temp_->path() / "in");
        ui().var_show_advanced->setChecked(advanced);
        w_->show();
        // The visible region of a widget is empty until its window is on screen, so every
        // measurement below depends on this wait.
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        if (smallest) w_->resize(w_->minimumSize());
        QTRY_COMPARE(w_->size(), smallest ? w_->minimumSize() : w_->size());
        QTRY_VERIFY(ui().lst_all->isVisible());
        // Heights are required in lines of the list's own font, not in pixels, so the limits
        // follow the font and scaling of the machine: six lines for the list and four for the log.
        const int line = ui().lst_all->fontMetrics().lineSpacing();
        // What the user really sees of a widget: its part not hidden by a scrolled area around it.
        const auto seen = [](QWidget* widget) { return widget->visibleRegion().boundingRect().height(); };
        QVERIFY2(seen(ui().lst_all) >= 6 * line,
                 qPrintable(QString("list shows %1 px").arg(seen(ui().lst_all))));
        QVERIFY2(seen(ui().txt_log) >= 4 * line,
                 qPrintable(QString("log shows %1 px").arg(seen(ui().txt_log))));
        // The run row has to be seen at its full height, not just in part, since Start, Cancel and
        // the progress are needed at any window size.
        for (QWidget* always : std::initializer_list<QWidget*>{ui().btn_start, ui().btn_cancel, ui().progress,
                                                               ui().var_stage_label}) {
            QCOMPARE(seen(always), always->height());
        }
        // At the default size without the advanced options nothing of the options is hidden either.
        if (!smallest && !advanced) QCOMPARE(seen(ui().var_quality), ui().var_quality->height());
        // The options scroll up and down only: whatever of a field or button is in view is in view whole
        // across, nothing cut off at the right edge (the buttons "Durchsuchen...", "volle Größe").
        QList<QWidget*> fields = run_fields();
        for (QPushButton* button : ui().settings.findChildren<QPushButton*>()) fields << button;
        for (QWidget* field : fields) {
            const QRect shown = field->visibleRegion().boundingRect();
            // Fields that are hidden, such as advanced options not shown, or scrolled out of view
            // have no visible part to measure and are passed over. Those partly in view vertically
            // are still checked for their full width.
            if (!field->isVisible() || shown.isEmpty()) continue;
            QVERIFY2(
                shown.width() == field->width(),
                qPrintable(field->metaObject()->className() + QString(" '") +
                           field->property("text").toString() +
                           QString("' shows %1 of %2 px across").arg(shown.width()).arg(field->width())));
        }
    }

    /// The run's threads yield to the window's when the processors are busy.
    void runThreadsYieldToTheWindow() {
#ifndef __linux__
        QSKIP("thread niceness is read the Linux way");
#else
        // On Linux, niceness belongs to the single thread, and getpriority accepts a thread id in
        // place of a process id. The lambda reads the thread that calls it, which is why it is
        // called from inside the progress callback. A higher value means a lower priority.
        const auto niceness = [] {
            errno = 0;
            return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        };
        const int window_niceness = niceness();
        write_series(temp_->path() / "in");
        choose_input(temp_->path() / "in");
        // The real run has to be back before the next statement wraps it; otherwise the wrapper
        // would enclose the fake and no run threads would be measured.
        use_real_run();
        // The mutex and the map are shared with the wrapper, which stays installed in the window
        // after this function has returned and so must own what it refers to.
        auto seen = std::make_shared<std::mutex>();
        auto levels = std::make_shared<std::map<long, int>>();  // thread -> niceness, from its progress
        w_->run_pipeline_fn = [real = w_->run_pipeline_fn, seen, levels,
                               niceness](sun_align::PipelineOptions o) {
            // The options arrive by value, so their callback can be exchanged here. The window's
            // own callback is kept inside the new one and still called, because the window needs
            // it to follow the run.
            o.progress_cb = [report = o.progress_cb, seen, levels, niceness](const std::string& stage,
                                                                             int done, int total) {
                {
                    // The callback may come from several run threads at once. The lock covers the
                    // map entry alone and is released before the window's callback is called.
                    std::lock_guard lock(*seen);
                    (*levels)[syscall(SYS_gettid)] = niceness();
                }
                report(stage, done, total);
            };
            return real(o);
        };
        ui().var_workers->setText("2");
        w_->_on_start();
        QTRY_VERIFY_WITH_TIMEOUT(ui().btn_start->isEnabled(), 60000);
        QCOMPARE(ui().var_stage_label->text(), QString("Fertig."));
        std::lock_guard lock(*seen);
        // An empty map would let the loop below pass without having compared a single thread.
        QVERIFY(!levels->empty());
        for (const auto& [thread, level] : *levels)
            QVERIFY2(level > window_niceness, qPrintable(QString::number(level)));
        // The window's thread must not have been slowed along with the run's.
        QCOMPARE(niceness(), window_niceness);
#endif
    }

    void progressBarShowsPercentageAndTimeLeft() {
        write_series(temp_->path() / "in");
        choose_input(temp_->path() / "in");
        double now = 1000.0;
        // The run's clock is replaced before Start, so the times left follow from the numbers in
        // the table and not from the speed of the machine.
        ui().run.clock_s = [&now] { return now; };
        w_->_on_start();
        // Before the first frame is done the bar moves on its own rather than standing empty.
        QCOMPARE(ui().var_stage_label->text(), QString("Starte..."));
        // A QProgressBar whose minimum and maximum are both 0 shows a moving busy indicator.
        QCOMPARE(ui().progress->maximum(), 0);
        // The fake keeps the options it was started with, and their progress_cb is the window's
        // own. Calling it from the test plays the part of the run.
        const auto options = fake_->options();
        QVERIFY(options.has_value());
        // One progress report: the clock is set to `at` seconds, done of total is reported for the
        // stage, and `bar` is the text expected afterwards.
        struct Step {
            const char* stage;
            int done;
            int total;
            double at;
            const char* bar;
        };
        // clang-format off
        const Step steps[] = {
            {"detect", 1, 10, 1000.0, "10 %"},               // the first result only starts the clock
            {"detect", 3, 10, 1001.0, "30 %, noch 0:04"},    // 0.5 s a frame since the first, 7 to go
            {"detect", 10, 10, 1004.0, "100 %"},
            {"align", 1, 10, 1010.0, "10 %"},                // a new stage measures its own rate
            {"align", 5, 10, 1018.0, "50 %, noch 0:10"},
            {"align", 6, 200, 1028.0, "3 %, noch 11:38"},
        };
        // clang-format on
        for (const Step& step : steps) {
            // The rate counts from the stage's first report: align at 5 of 10 has 4 frames in 8 s,
            // so 5 more take 10 s. At 6 of 200 it has 5 frames in 18 s, 3.6 s each; 194 more take
            // 698.4 s, shown as 11:38. A finished stage shows no time left.
            now = step.at;
            options->progress_cb(step.stage, step.done, step.total);
            // The callback puts its report in the window's queue, and the window takes it out in
            // its event loop. Reading the bar before the queue is empty would show the previous
            // step.
            QTRY_VERIFY(w_->msg_queue->empty());
            QCOMPARE(ui().progress->maximum(), 100);
            QCOMPARE(ui().progress->text(), QString(step.bar));
            QVERIFY(ui().progress->isTextVisible());
        }
        fake_->finish(FakeRun::End::done);
        QTRY_COMPARE(ui().var_stage_label->text(), QString("Fertig."));
        // The last report stood at 3 %, so the full bar comes from the end of the run and not from
        // the reports.
        QCOMPARE(ui().progress->text(), QString("100 %"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it has to
// be included here, after the class is complete.
LUMETRA_GUI_TEST_MAIN(TestRunForm)
#include "tst_run_form.moc"
