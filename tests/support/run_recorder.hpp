// Records everything a run reports through its callbacks, in the order it arrives, for tests of the run.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sun_align/pipeline.hpp"
#include "sun_align/text_format.hpp"

struct ProgressCall {
    std::string stage;
    int done = 0;
    int total = 0;
    bool operator==(const ProgressCall&) const = default;
};

class RunRecorder {
  public:
    std::vector<std::string> log;
    std::vector<ProgressCall> progress;
    /// Every callback as one text: "log:<line>", "progress:<stage>:<done>/<total>", "preview:<file name>",
    /// "flagged:<count>".
    std::vector<std::string> events;
    std::vector<std::vector<sun_align::FlaggedItem>> flagged;
    int previews = 0;

    /// Called after a line or progress call has been recorded; a test hooks its side effects in here.
    std::function<void(const std::string& line)> on_log;
    std::function<void(const ProgressCall& call)> on_progress;

    void attach(sun_align::PipelineOptions& o) {
        o.log_cb = [this](const std::string& line) {
            note();
            log.push_back(line);
            events.push_back("log:" + line);
            if (on_log) on_log(line);
        };
        o.progress_cb = [this](const std::string& stage, int done, int total) {
            note();
            progress.push_back({stage, done, total});
            events.push_back("progress:" + stage + ":" + std::to_string(done) + "/" + std::to_string(total));
            if (on_progress) on_progress(progress.back());
        };
        o.preview_cb = [this](const std::filesystem::path& path, double, double, double) {
            note();
            ++previews;
            events.push_back("preview:" + sun_align::path_text(path.filename()));
        };
        o.flagged_cb = [this](const std::vector<sun_align::FlaggedItem>& items) {
            note();
            flagged.push_back(items);
            events.push_back("flagged:" + std::to_string(items.size()));
        };
    }

    /// Forgets everything recorded, keeps the hooks.
    void reset() {
        log.clear();
        progress.clear();
        events.clear();
        flagged.clear();
        previews = 0;
        std::lock_guard lock(mutex_);
        threads_.clear();
    }

    /// Threads that called back; a run calls back on its calling thread only.
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    std::vector<ProgressCall> progress_of(const std::string& stage) const {
        std::vector<ProgressCall> out;
        for (const auto& p : progress) {
            if (p.stage == stage) out.push_back(p);
        }
        return out;
    }

    /// The log with every elapsed time (" in 0.3s", one decimal) replaced by " in #s".
    std::vector<std::string> masked_log() const {
        std::vector<std::string> out;
        for (const auto& line : log) out.push_back(mask_seconds(line));
        return out;
    }

  private:
    // Callbacks may (wrongly) come from pool threads; the record itself must then stay sound.
    void note() {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    static std::string mask_seconds(std::string line) {
        for (std::size_t at = line.find(" in "); at != std::string::npos; at = line.find(" in ", at + 1)) {
            std::size_t i = at + 4;
            const std::size_t digits = i;
            while (i < line.size() && is_digit(line[i])) ++i;
            if (i == digits || i + 2 >= line.size() || line[i] != '.' || !is_digit(line[i + 1]) ||
                line[i + 2] != 's') {
                continue;
            }
            line.replace(at + 4, i + 2 - (at + 4), "#");
        }
        return line;
    }

    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
};
