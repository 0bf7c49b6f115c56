// A stand-in for the pipeline that a window test starts and ends when it wants.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "sun_align_core.hpp"

/// A stand-in for run_pipeline that records its settings and ends only when the test says how.
class FakeRun {
  public:
    enum class End { done, cancelled, error };

    sun_align::PipelineSummary operator()(const sun_align::PipelineOptions& options) {
        std::unique_lock lock(mutex_);
        options_ = options;
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return end_.has_value(); });
        switch (*end_) {
            case End::done:
                return summary_;
            case End::cancelled:
                throw sun_align::Cancelled();
            case End::error:
                break;
        }
        throw sun_align::Error("Ausgabe-Ordner konnte nicht angelegt werden: /x");
    }

    void finish(End end, sun_align::PipelineSummary summary = {}) {
        std::lock_guard lock(mutex_);
        summary_ = std::move(summary);
        end_ = end;
        changed_.notify_all();
    }

    /// The settings the run was started with, once it has started.
    std::optional<sun_align::PipelineOptions> options() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return started_; });
        if (!started_) return std::nullopt;
        return options_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    sun_align::PipelineOptions options_;
    std::optional<End> end_;
    sun_align::PipelineSummary summary_;
};
