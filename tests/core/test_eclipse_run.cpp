// Whole runs on generated eclipse series: every frame of totality written where the sun stands in the
// partial frames, with and without capture times, and the hint a run without the option gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eclipse_series.hpp"
#include "sun_align/pipeline.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sun_align;

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) out.push_back(cell);
    return out;
}

struct Landing {
    synth::EclipseClass cls;
    bool written = false;
    bool found = false;       ///< the run has a position of its own for the frame (raw_* filled)
    double x = 0.0, y = 0.0;  ///< where the sun's true centre lands, up to the run's common target
};

// The true centre less the centre the run moved to its target, per frame.
std::vector<Landing> landings(const fs::path& csv, const std::vector<synth::EclipseFrameTruth>& truth) {
    std::map<std::string, const synth::EclipseFrameTruth*> by_file;
    for (const auto& t : truth) by_file[t.file.string()] = &t;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<Landing> out;
    while (std::getline(in, line)) {
        const auto cells = split(line);
        if (cells.size() < 11) continue;
        const auto* t = by_file.at(cells[1]);
        out.push_back(Landing{t->cls, cells[2] != "(uebersprungen)", !cells[3].empty(),
                              t->sun_cx - std::stod(cells[8]), t->sun_cy - std::stod(cells[9])});
    }
    return out;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RunCase {
    std::string name;
    bool capture_times;
    double knock_px;  ///< how far the camera is knocked when the filter comes off and goes back on
    /// The knocked series' last crescent before totality has no limb of its own; placed by its shape it
    /// lands 0.30 to 0.31 px from the others.
    double partial_limit_px;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class TotalEclipseRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(TotalEclipseRun, WritesTotalityWhereTheSunStandsInThePartialFrames) {
    TempDir tmp;
    synth::EclipseSeriesRecipe recipe = synth::small_eclipse();
    recipe.regular = true;
    recipe.regular_frames = 60;
    recipe.regular_interval_s = 20.0;
    recipe.capture_times = GetParam().capture_times;
    // A knock of a few pixels is beyond the move limit of a sun this small: the first frame after it is
    // the one a run loses unless it takes the step for the lasting change it is.
    recipe.knock_px = GetParam().knock_px;
    recipe.seed = 5;
    const auto truth = synth::write_eclipse_series(tmp / "in", recipe);

    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.total_eclipse = true;
    std::vector<std::string> log;
    o.log_cb = [&](const std::string& line) { log.push_back(line); };
    std::map<std::string, std::vector<FramePreview>> previews;
    o.frame_preview_cb = [&](const FramePreview& p) { previews[p.path.filename().string()].push_back(p); };
    int plain_previews = 0;
    o.preview_cb = [&](const fs::path&, double, double, double) { ++plain_previews; };
    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_fail, 0);
    EXPECT_EQ(plain_previews, 0);  // the richer callback takes its place
    // Every covered frame is shown once the sun is placed behind it, with the moon's limb beside it.
    for (const auto& t : truth) {
        if (t.cls == synth::EclipseClass::partial) continue;
        SCOPED_TRACE(t.file.string());
        ASSERT_EQ(previews[t.file.string()].size(), 1u);
        const FramePreview& p = previews[t.file.string()].front();
        EXPECT_LT(std::hypot(p.circle.cx - t.sun_cx, p.circle.cy - t.sun_cy), 1.0);
        ASSERT_TRUE(p.moon.has_value());
        EXPECT_LT(std::hypot(p.moon->cx - t.moon_cx, p.moon->cy - t.moon_cy), 1.0);
        EXPECT_NEAR(p.moon->r, t.moon_r, 0.02 * t.moon_r);  // glare of the long brackets narrows it a little
    }

    const auto land = landings(s.csv_log, truth);
    std::vector<double> px, py;
    for (const auto& l : land) {
        if (l.cls == synth::EclipseClass::partial && l.written) {
            px.push_back(l.x);
            py.push_back(l.y);
        }
    }
    ASSERT_GE(px.size(), 10u);
    const double mx = median_of(px), my = median_of(py);
    int covered = 0;
    for (std::size_t i = 0; i < land.size(); ++i) {
        const auto& l = land[i];
        const double off = std::hypot(l.x - mx, l.y - my);
        if (l.cls == synth::EclipseClass::totality || l.cls == synth::EclipseClass::beads) {
            ++covered;
            EXPECT_TRUE(l.written) << "frame " << i;
            if (l.written) {
                EXPECT_LE(off, 0.5) << "frame " << i;
            }
        } else if (l.written) {
            // Also the crescents a few pixels wide next to totality, which the seeing blurs into one edge:
            // they are placed by their whole shape.
            EXPECT_LE(off, GetParam().partial_limit_px) << "frame " << i;
        }
    }
    const auto n_found = std::count_if(land.begin(), land.end(), [](const auto& l) { return l.found; });
    if (GetParam().knock_px > 0.0) {
        // The frames the knocks displaced, totality's first and the first partial after it, are found
        // and must not be lost to the move limit; the thinnest crescents next to them are placed by
        // their shape: every frame is written.
        EXPECT_EQ(s.n_ok, n_found);
        EXPECT_EQ(s.n_ok, static_cast<int>(truth.size()));
    }
    EXPECT_GT(covered, 5);
    const auto has = [&](const std::string& part) {
        return std::any_of(log.begin(), log.end(),
                           [&](const auto& line) { return line.find(part) != line.npos; });
    };
    EXPECT_TRUE(has("Mond relativ zur Sonne: "));
    // The covered frames have their place behind the moon: only the frames left without one (the
    // thinnest crescents) count as frames without a sun.
    const std::string missing =
        "  Hinweis: In " + std::to_string(land.size() - static_cast<std::size_t>(n_found)) + " der " +
        std::to_string(land.size()) + " untersuchten Bilder wurde keine Sonne gefunden.";
    std::vector<std::string> missing_lines;
    std::copy_if(log.begin(), log.end(), std::back_inserter(missing_lines),
                 [](const auto& line) { return line.find("wurde keine Sonne gefunden") != line.npos; });
    if (n_found < static_cast<long>(land.size())) {
        EXPECT_EQ(missing_lines, std::vector<std::string>{missing});
    } else {
        EXPECT_TRUE(missing_lines.empty());
    }
    EXPECT_EQ(has("die Bildnummer dient als Zeitachse"), !GetParam().capture_times);
}

INSTANTIATE_TEST_SUITE_P(RegularSchedule, TotalEclipseRun,
                         ::testing::Values(RunCase{"with_capture_times", true, 0.0, 0.3},
                                           RunCase{"frame_index_as_time", false, 0.0, 0.3},
                                           RunCase{"knocked_at_the_filter_changes", true, 4.0, 0.35},
                                           RunCase{"knocked_without_capture_times", false, 4.0, 0.35},
                                           // Knocked farther than a thin crescent's search reaches: the
                                           // crescents next to the knocks are searched from their own side.
                                           RunCase{"knocked_beyond_the_crescent_search", true, 25.0, 0.35}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(TotalEclipseHint, ARunWithoutTheOptionPointsToItOnlyWhenTotalityIsLost) {
    TempDir tmp;
    synth::EclipseSeriesRecipe recipe = synth::small_eclipse();
    recipe.regular = true;
    recipe.regular_frames = 12;
    recipe.regular_interval_s = 40.0;
    synth::write_eclipse_series(tmp / "eclipse", recipe);
    // Frames 400 s apart around mid-eclipse: +-200 s and beyond, all of them partial.
    recipe.regular_frames = 6;
    recipe.regular_interval_s = 400.0;
    const auto partial = synth::write_eclipse_series(tmp / "partial", recipe);
    ASSERT_TRUE(std::all_of(partial.begin(), partial.end(),
                            [](const auto& t) { return t.cls == synth::EclipseClass::partial; }));

    const auto hint_lines = [&](const fs::path& in) {
        PipelineOptions o;
        o.input_dir = in;
        o.output_dir = tmp / ("out_" + in.filename().string());
        o.workers = 2;
        std::vector<std::string> hits;
        o.log_cb = [&](const std::string& line) {
            if (line.find("Totale Finsternis") != line.npos) hits.push_back(line);
        };
        run_pipeline(o);
        return hits.size();
    };
    EXPECT_EQ(hint_lines(tmp / "eclipse"), 1u);
    EXPECT_EQ(hint_lines(tmp / "partial"), 0u);
}

}  // namespace
