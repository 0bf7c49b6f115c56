// The event loop's lateness during a run.
#include "heartbeat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumetra {

// Measures how late a repeating timer fires, as a sign of how long the event loop was held up. The
// timer beats from construction on, but beat() stores samples only between begin() and end(),
// which passes them to lateness_figures() and prints the result.
LatenessFigures lateness_figures(std::vector<double> samples_ms) {
    LatenessFigures figures;
    figures.beats = samples_ms.size();
    if (samples_ms.empty()) return figures;
    std::sort(samples_ms.begin(), samples_ms.end());
    const auto rank = [&](double p) {
        const auto n = static_cast<double>(samples_ms.size());
        // With 10 samples, p 0.50 gives rank 5 and p 0.95 gives rank 10, read at index rank - 1.
        const auto k = static_cast<std::size_t>(std::max(1.0, std::ceil(p * n)));
        return samples_ms[std::min(k, samples_ms.size()) - 1];
    };
    figures.p50_ms = rank(0.50);
    figures.p95_ms = rank(0.95);
    figures.max_ms = samples_ms.back();
    return figures;
}

std::optional<int> Heartbeat::interval_from_environment() {
    const char* text = std::getenv("LUMETRA_HEARTBEAT_MS");
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejects text without digits, trailing characters as in "10ms", and values outside 1 to 1000.
    if (end == text || *end != '\0' || value <= 0 || value > 1000) return std::nullopt;
    return static_cast<int>(value);
}

Heartbeat::Heartbeat(int interval_ms, QObject* parent) : QObject(parent), interval_ms_(interval_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms_);
    connect(&timer_, &QTimer::timeout, this, &Heartbeat::beat);
    clock_.start();
    last_ns_ = clock_.nsecsElapsed();
    timer_.start();
}

void Heartbeat::begin() {
    samples_ms_.clear();
    recording_ = true;
}

void Heartbeat::end(const std::string& what) {
    if (!recording_) return;
    recording_ = false;
    const LatenessFigures f = lateness_figures(std::move(samples_ms_));
    samples_ms_.clear();
    std::fprintf(stderr, "heartbeat %s: beats=%zu interval=%d ms late p50=%.1f ms p95=%.1f ms max=%.1f ms\n",
                 what.c_str(), f.beats, interval_ms_, f.p50_ms, f.p95_ms, f.max_ms);
    std::fflush(stderr);
}

void Heartbeat::beat() {
    const qint64 now = clock_.nsecsElapsed();
    const double gap_ms = static_cast<double>(now - last_ns_) / 1e6;
    // Updated outside a run too, so the first sample after begin() does not span the idle time
    // before it.
    last_ns_ = now;
    // A gap of 34 ms at an interval of 10 counts as 24 ms late; an early beat counts as 0.
    if (recording_) samples_ms_.push_back(std::max(0.0, gap_ms - interval_ms_));
}

}  // namespace lumetra
