// Counting a run's saved frames from its progress and log lines.
#include "run_tally.hpp"

#include <string_view>

namespace lumetra {
namespace {

// The alignment stage's error line for one frame: "  [7/22] FEHLER bei name.jpg: ...".
bool is_alignment_error(std::string_view line) {
    if (!line.starts_with("  [")) return false;
    const auto close = line.find("] FEHLER bei ");
    return close != std::string_view::npos && line.find('/') < close;
}

}  // namespace

void RunTally::on_progress(RunStage stage, int done, int total) {
    if (stage != RunStage::align) return;
    aligned_ = done;
    planned_ = total;
}

void RunTally::on_log(const std::string& line) {
    // A detection error shares the bracketed start but says "Fehler (", never "FEHLER bei".
    if (is_alignment_error(line)) ++failed_;
}

std::string cancelled_log_line(const RunTally& tally, bool earlier_frames_remain) {
    std::string line = tally.planned() > 0 ? "Abgebrochen: " + std::to_string(tally.saved()) + " von " +
                                                 std::to_string(tally.planned()) + " Bildern gespeichert"
                                           : std::string("Abgebrochen: noch keine Bilder gespeichert");
    if (earlier_frames_remain) line += "; daneben liegen noch Bilder eines früheren Laufs";
    return line + ".";
}

std::string late_cancel_log_line() {
    return "Der Abbruch kam zu spät: der Lauf war schon zu Ende, alle Bilder sind gespeichert.";
}

std::string film_cancelled_log_line(int saved) {
    const std::string frames = saved == 1 ? "das 1 Bild" : "alle " + std::to_string(saved) + " Bilder";
    return "Abgebrochen beim Video: " + frames +
           " und das Protokoll sind gespeichert, ein neues Video nicht.";
}

}  // namespace lumetra
