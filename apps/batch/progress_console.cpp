// A bar that is redrawn in place ("\r" and clear to the line's end) and never wider than the terminal, so
// that a redraw never leaves a wrapped remainder behind.
#include "progress_console.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

namespace batch_cli {
namespace {

constexpr int MAX_BAR = 40;
constexpr int FALLBACK_COLUMNS = 80;
// A terminal redrawn thousands of times a second only slows the run; a tenth of a second looks smooth.
constexpr std::chrono::milliseconds REDRAW_EVERY(100);

std::string label_of(const std::string& stage) {
    if (stage == "detect") return "Erkennen";
    if (stage == "align") return "Ausrichten";
    if (stage == "video") return "Video";
    return stage;
}

}  // namespace

std::string bar_line(const std::string& label, int done, int total, std::optional<double> seconds_left,
                     int columns) {
    const int room = std::max(columns - 1, 1);
    const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 100;
    // The count keeps its width, so the line does not jitter as the digits grow.
    const int digits = static_cast<int>(std::to_string(total).size());
    std::string tail = fmt::format(" {:>{}}/{} {:3}%", done, digits, total, percent);
    if (seconds_left) tail += "  noch " + duration_text(*seconds_left);
    const std::string head = fmt::format("{:<11}", label);
    const int bar_room = room - static_cast<int>(head.size() + tail.size()) - 2;
    std::string text;
    if (bar_room >= 10) {
        const int width = std::min(bar_room, MAX_BAR);
        const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total) : width;
        text = head + "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), '.') + "]" + tail;
    } else {
        text = label + tail;
    }
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<std::size_t>(room));
    return text;
}

Console::Console(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}

void Console::write(const std::string& text) const {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed pipe: nothing more to show
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int Console::columns() const {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return FALLBACK_COLUMNS;
}

void Console::line(const std::string& text) {
    clear_bar();
    write(text + "\n");
    redraw();
}

void Console::progress(const std::string& stage, int done, int total) {
    const std::string label = label_of(stage);
    if (!tty_) {
        const int tenth = total > 0 ? done * 10 / total : 10;
        // Whoever reads the pipe wants to see the run advance, not a burst at the end.
        if (stage != stage_ || tenth != last_tenth_) write(fmt::format("{}: {}/{}\n", label, done, total));
        stage_ = stage;
        last_tenth_ = tenth;
        return;
    }
    const auto now = Clock::now();
    const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
    const bool new_stage = stage != stage_;
    if (new_stage) stage_ = stage;
    pace_ = sun_align::pace_after(pace_, stage, done, now_s);
    const bool last = done >= total;
    if (!new_stage && !last && now - last_draw_ < REDRAW_EVERY) return;
    last_draw_ = now;

    const std::optional<double> left = sun_align::seconds_left(pace_, done, total, now_s);
    clear_bar();
    if (last) {
        std::string text = bar_line(label, done, total, std::nullopt, columns());
        write(text + "\n");
        bar_.clear();
        stage_.clear();
        pace_ = {};
        return;
    }
    bar_ = bar_line(label, done, total, left, columns());
    redraw();
}

void Console::finish() {
    clear_bar();
    bar_.clear();
}

void Console::clear_bar() {
    if (tty_ && !bar_.empty()) write("\r\033[K");
}

void Console::redraw() {
    if (tty_ && !bar_.empty()) write(bar_);
}

}  // namespace batch_cli
