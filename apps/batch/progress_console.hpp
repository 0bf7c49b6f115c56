// The driver's output: log lines, and progress as one redrawn bar on a terminal or plain lines in a pipe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sun_align/time_left.hpp"

namespace batch_cli {

using sun_align::duration_text;

/// One bar line that fits a terminal of `columns` (at most columns - 1 characters, so it never wraps):
/// label, a bar as wide as the room allows (at most 40), done/total, percentage and, when known, the
/// time left. A too narrow terminal loses the bar first, then the tail.
std::string bar_line(const std::string& label, int done, int total, std::optional<double> seconds_left,
                     int columns);

class Console {
  public:
    /// Writes to the file descriptor `fd`; a bar only when it is a terminal.
    explicit Console(int fd);

    void line(const std::string& text);
    void progress(const std::string& stage, int done, int total);
    void finish();

  private:
    using Clock = std::chrono::steady_clock;

    void write(const std::string& text) const;
    void clear_bar();
    void redraw();
    int columns() const;

    int fd_;
    bool tty_;
    std::string bar_;
    std::string stage_;
    int last_tenth_ = -1;
    sun_align::StagePace pace_;
    Clock::time_point last_draw_{};
};

}  // namespace batch_cli
