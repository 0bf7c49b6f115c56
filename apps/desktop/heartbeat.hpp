// A benchmark aid: how late the user-interface thread's event loop answers a timer during a run.
// Off unless the environment sets LUMETRA_HEARTBEAT_MS (the beat in milliseconds, e.g. 10).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

struct LatenessFigures {
    std::size_t beats = 0;
    double p50_ms = 0.0;
    double p95_ms = 0.0;
    double max_ms = 0.0;
};

/// Percentiles (nearest rank) of lateness samples in milliseconds; zeros for none.
LatenessFigures lateness_figures(std::vector<double> samples_ms);

class Heartbeat : public QObject {
  public:
    /// The beat from LUMETRA_HEARTBEAT_MS; empty when unset or not a positive number.
    static std::optional<int> interval_from_environment();

    explicit Heartbeat(int interval_ms, QObject* parent = nullptr);

    /// Starts collecting lateness (at the Start of a run).
    void begin();
    /// Stops collecting and prints one line with the figures to stderr (at the run's end).
    void end(const std::string& what);

  private:
    void beat();

    const int interval_ms_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    bool recording_ = false;
    std::vector<double> samples_ms_;
};

}  // namespace lumetra
