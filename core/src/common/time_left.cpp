// The time left of a stage from its rate since the stage's first report.
#include "sun_align/time_left.hpp"

#include <cmath>
#include <cstdio>

namespace sun_align {

namespace {

// Below this the rate is mostly noise of the first few results.
constexpr double MIN_MEASURED_S = 0.2;

}  // namespace

StagePace pace_after(const StagePace& pace, const std::string& stage, int done, double now_s) {
    if (stage == pace.stage) return pace;
    return StagePace{stage, done, now_s};
}

std::optional<double> seconds_left(const StagePace& pace, int done, int total, double now_s) {
    const double elapsed = now_s - pace.start_s;
    if (done <= pace.first_done || done >= total || !(elapsed > MIN_MEASURED_S)) return std::nullopt;
    return elapsed / (done - pace.first_done) * (total - done);
}

std::string duration_text(double seconds) {
    const long long total = seconds > 0 && std::isfinite(seconds) ? std::llround(seconds) : 0;
    const long long h = total / 3600;
    const long long m = total / 60 % 60;
    const long long s = total % 60;
    char text[32];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

}  // namespace sun_align
