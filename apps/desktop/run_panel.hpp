// The run row (Start, Abbrechen, Ausgabeordner öffnen, Vorschau...), the stage line, the progress bar and
// the live-preview switch, with the states of a run.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "run_stage.hpp"
#include "sun_align/time_left.hpp"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace lumetra {

class RunPanel : public QWidget {
    Q_OBJECT
  public:
    /// `film_cancelled`: the frames and the log are complete, the film after them was cancelled.
    enum class State { idle, running, cancelling, done, cancelled, film_cancelled, failed };

    explicit RunPanel(QWidget* parent = nullptr);

    /// Buttons and stage line as the state asks; a progress bar that keeps its value unless the state
    /// says otherwise (0 at Start and after a cancel, 100 when done, a busy bar while a cancel waits).
    void set_state(State state);
    State state() const { return state_; }

    /// A progress message: bar and stage line follow it while the run is not being cancelled, so that the
    /// busy bar and "Breche ab..." stay until the run has ended.
    void show_progress(RunStage stage, int done, int total);
    /// busy bar and "Breche ab..." stay until the run has ended. The bar names the percentage and, once the
    /// stage's rate tells, the time left.
    void show_progress(const std::string& stage, int done, int total);

    /// Seconds on a steady clock; replaceable so that tests can let time pass without waiting.
    std::function<double()> clock_s;

    QWidget* frm_run = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_open_output = nullptr;
    QPushButton* btn_preview = nullptr;
    QLabel* var_stage_label = nullptr;
    QProgressBar* progress = nullptr;
    QCheckBox* var_live_preview = nullptr;

  private:
    State state_ = State::idle;
    sun_align::StagePace pace_;
};

}  // namespace lumetra
