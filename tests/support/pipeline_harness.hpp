// Runs a whole pipeline run under a watchdog, records everything it reports, and checks what it left on
// disk: the reliability tests share it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sun_align/errors.hpp"
#include "sun_align/pipeline.hpp"
#include "sun_align/text_format.hpp"
#include "synthetic.hpp"

namespace sun_align::testing_support {

namespace fs = std::filesystem;

/// A small series that the filter accepts almost whole: a slow drift like a tracked mount's, a
/// deepening crescent, and clouds in the frames given.
inline synth::SeriesRecipe small_series(int n_frames, std::vector<int> cloud_frames = {}) {
    synth::SeriesRecipe recipe = synth::tiny_series();
    recipe.n_frames = n_frames;
    recipe.velocity_x = 0.4;
    recipe.velocity_y = 0.15;
    recipe.jitter_px = 0.2;
    recipe.lit_start = 0.95;
    recipe.lit_end = 0.6;
    recipe.cloud_frames = std::move(cloud_frames);
    return recipe;
}

/// Everything a run reported, and how it ended: a summary, Cancelled, or an error text.
struct RunRecord {
    std::vector<std::string> log;
    std::vector<std::tuple<std::string, int, int>> progress;
    std::vector<fs::path> previews;
    std::optional<std::vector<FlaggedItem>> flagged;
    std::optional<PipelineSummary> summary;
    bool cancelled = false;
    std::optional<std::string> error;

    int progress_count(const std::string& stage) const {
        int n = 0;
        for (const auto& p : progress) n += std::get<0>(p) == stage ? 1 : 0;
        return n;
    }
    bool logged(const std::string& prefix) const {
        for (const auto& line : log) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

/// Runs `options` on a worker thread, recording every callback before passing it on to the callback
/// already set (the tests' hooks). A run that has not ended after `limit` is a hang: the process
/// aborts, since a stuck run cannot be stopped from outside.
inline RunRecord run_recorded(PipelineOptions options,
                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    RunRecord rec;
    auto log_hook = std::move(options.log_cb);
    auto progress_hook = std::move(options.progress_cb);
    auto preview_hook = std::move(options.preview_cb);
    auto flagged_hook = std::move(options.flagged_cb);
    // The callbacks run on the run's own thread only, and the test reads rec after the run has ended.
    options.log_cb = [&](const std::string& line) {
        rec.log.push_back(line);
        if (log_hook) log_hook(line);
    };
    options.progress_cb = [&](const std::string& stage, int done, int total) {
        rec.progress.emplace_back(stage, done, total);
        if (progress_hook) progress_hook(stage, done, total);
    };
    options.preview_cb = [&](const fs::path& p, double cx, double cy, double r) {
        rec.previews.push_back(p);
        if (preview_hook) preview_hook(p, cx, cy, r);
    };
    options.flagged_cb = [&](const std::vector<FlaggedItem>& items) {
        EXPECT_FALSE(rec.flagged.has_value()) << "flagged_cb called twice";
        rec.flagged = items;
        if (flagged_hook) flagged_hook(items);
    };
    auto done = std::async(std::launch::async, [&] {
        try {
            rec.summary = run_pipeline(options);
        } catch (const Cancelled&) {
            rec.cancelled = true;
        } catch (const std::exception& e) {
            rec.error = e.what();
        }
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "run_pipeline did not end within %lld s: hang\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    done.get();
    return rec;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// FNV-1a over the file's bytes: enough to tell any change to a frame.
inline std::uint64_t content_hash(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ^ bytes.size();
}

/// Every regular file directly in `dir` (file name to hash of its bytes). Subfolders, such as an
/// output folder inside the input folder, are not part of it, and neither is the record of written frames:
/// it holds their times of writing, which differ from run to run (its own tests look at it).
inline std::map<std::string, std::uint64_t> digest_files(const fs::path& dir) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename() != OUTPUT_RECORD_NAME)
            out[path_text(entry.path().filename())] = content_hash(read_bytes(entry.path()));
    }
    return out;
}

/// The names of all entries directly in `dir`, or none when it does not exist.
inline std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

inline cv::Mat decode_file(const fs::path& p) {
    const std::string bytes = read_bytes(p);
    if (bytes.empty()) return {};
    const std::vector<unsigned char> buf(bytes.begin(), bytes.end());
    return cv::imdecode(buf, cv::IMREAD_COLOR);
}

/// What an output folder holds after a run that may have been cut short.
struct OutputCheck {
    int frames = 0;        ///< decodable output frames
    bool has_log = false;  ///< alignment_log.csv present
};

/// Every file in `dir` must be the alignment log, the record of written frames or a complete frame of `size`;
/// no temporary or partial file may remain. Reports through gtest and returns what it found.
inline OutputCheck check_output_folder(const fs::path& dir, cv::Size size) {
    OutputCheck found;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = path_text(entry.path().filename());
        if (name == "alignment_log.csv") {
            found.has_log = true;
            continue;
        }
        if (name == OUTPUT_RECORD_NAME) continue;  // the record of the frames written, for the next run
        EXPECT_NE(name.front(), '.') << "temporary file left behind: " << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "temporary file left behind: " << name;
        const cv::Mat img = decode_file(entry.path());
        EXPECT_FALSE(img.empty()) << "output frame does not decode: " << name;
        if (img.empty()) continue;
        EXPECT_EQ(img.size(), size) << name;
        ++found.frames;
    }
    return found;
}

/// `line` with the text between the first `after` and the next `before` replaced by "#".
inline std::string blank_between(std::string line, const std::string& after, const std::string& before) {
    const auto from = line.find(after);
    if (from == std::string::npos) return line;
    const auto begin = from + after.size();
    const auto end = line.find(before, begin);
    if (end == std::string::npos) return line;
    return line.replace(begin, end - begin, "#");
}

/// Log lines with the elapsed seconds, the thread count and the output folder blanked, so that runs can
/// be compared.
inline std::vector<std::string> comparable_log(const std::vector<std::string>& log,
                                               const fs::path& output_dir) {
    const std::string out_text = path_text(output_dir);
    std::vector<std::string> out;
    for (const auto& line : log) {
        std::string l = blank_between(blank_between(line, "fertig in ", "s"), "Downsample 1/1, ", " Threads");
        for (auto at = l.find(out_text); at != std::string::npos; at = l.find(out_text)) {
            l.replace(at, out_text.size(), "<out>");
        }
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace sun_align::testing_support
