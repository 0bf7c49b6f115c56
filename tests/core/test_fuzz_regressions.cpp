// Replays inputs the fuzzer once found harmful: each must now decode, be refused, or give no image.
#include <gtest/gtest.h>

#include <filesystem>

#include "sun_align_core.hpp"

namespace sun_align {
namespace {

const std::filesystem::path kRegressionDir =
    std::filesystem::path(LUMETRA_SOURCE_DIR) / "tests/data/fuzz_regressions";

TEST(FuzzRegressions, EveryKeptInputIsHandledWithoutCrash) {
    for (const auto& entry : std::filesystem::directory_iterator(kRegressionDir)) {
        if (entry.path().filename().string().front() == '.') continue;
        SCOPED_TRACE(entry.path().filename().string());
        for (const auto& flag : REDUCE_FLAGS) {
            try {
                const auto small = imread_unicode(entry.path(), flag.imread_flag);
                if (!small) continue;
                EXPECT_EQ(small->type(), CV_8UC3);
                const auto hull = extract_hull_points_from_image(*small);
                if (!hull) continue;
                EXPECT_GE(hull->points.size(), 8u);
                const auto fit = robust_circle_fit(hull->points);
                if (fit && fit->r > 0.0) (void)draw_overlay(*small, fit->cx, fit->cy, fit->r);
            } catch (const Error&) {
                // Refusing a damaged file is a correct outcome.
            }
        }
    }
}

}  // namespace
}  // namespace sun_align
