// The driver's progress bar line: it fits any terminal and tells the time left.
#include <gtest/gtest.h>

#include <string>

#include "progress_console.hpp"

namespace batch_cli {
namespace {

TEST(ProgressBarLine, FitsEveryTerminalWidth) {
    for (const int columns : {1, 12, 20, 30, 45, 60, 80, 200}) {
        for (const int done : {0, 1, 500, 999, 1000}) {
            const std::string line = bar_line("Ausrichten", done, 1000, 3725.0, columns);
            EXPECT_LT(static_cast<int>(line.size()), std::max(columns, 2)) << columns << ": " << line;
            EXPECT_EQ(line.find('\n'), std::string::npos);
        }
    }
}

TEST(ProgressBarLine, ShowsBarCountPercentageAndTimeLeft) {
    EXPECT_EQ(bar_line("Erkennen", 6, 24, 65.4, 80),
              "Erkennen   [##########..............................]  6/24  25%  noch 1:05");
    EXPECT_EQ(bar_line("Erkennen", 24, 24, std::nullopt, 80),
              "Erkennen   [########################################] 24/24 100%");
    // Narrow: the bar shrinks before anything else goes.
    EXPECT_EQ(bar_line("Erkennen", 12, 24, 5.0, 50), "Erkennen   [#######.......] 12/24  50%  noch 0:05");
}

TEST(ProgressBarLine, DurationText) {
    const std::pair<double, const char*> cases[] = {
        {-3.0, "0:00"},    {0.4, "0:00"},       {59.6, "1:00"},       {61.0, "1:01"},
        {3599.0, "59:59"}, {3600.0, "1:00:00"}, {86399.0, "23:59:59"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(duration_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace batch_cli
