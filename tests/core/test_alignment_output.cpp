// Output naming, the alignment of one frame, and the alignment log's exact bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

// Checks three steps of the output: choosing file names, moving and scaling one frame, and writing
// the log. The naming tests pass source paths and left-out flags to plan_output_paths and look at
// the resulting names. The align_one tests work on files in a temporary folder and compare the
// result with OpenCV's own warp, look where a marked pixel ends up, or check that a refusal leaves
// the files alone. The log tests compare the written bytes and check that a failed write leaves
// nothing behind.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// These files are never created, since planning needs the paths alone. Counting from 1000 keeps
// the names equally long and the source's number easy to tell from the output's.
std::vector<fs::path> numbered_sources(int n, const std::string& ext = ".png") {
    std::vector<fs::path> files;
    for (int i = 0; i < n; ++i) files.push_back(fs::path("in") / ("src_" + std::to_string(1000 + i) + ext));
    return files;
}

// Uses the path without a check, so i must be a source that was not left out.
std::string name_at(const OutputPlan& plan, std::size_t i) {
    return path_text(plan.out_paths[i]->filename());
}

TEST(PlanOutputPaths, WidthFollowsNumberOfOutputs) {
    struct Case {
        int n_out;
        std::string first;
        std::string last;
    };
    // The width is the number of digits in the output count: 9 outputs fit one digit, 10 need two
    // from the first name on.
    const Case cases[] = {{1, "1_src_1000.png", "1_src_1000.png"},
                          {9, "1_src_1000.png", "9_src_1008.png"},
                          {10, "01_src_1000.png", "10_src_1009.png"},
                          {100, "001_src_1000.png", "100_src_1099.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n_out);
        const auto files = numbered_sources(c.n_out);
        const OutputPlan plan =
            plan_output_paths(files, std::vector<bool>(files.size(), false), "out", true, false);
        ASSERT_EQ(plan.output_indices.size(), files.size());
        EXPECT_EQ(name_at(plan, 0), c.first);
        EXPECT_EQ(name_at(plan, files.size() - 1), c.last);
        EXPECT_EQ(plan.out_paths[0]->parent_path(), fs::path("out"));
    }
}

TEST(PlanOutputPaths, SkippedFramesUseNoNumberAndGetNoPath) {
    // Eleven sources, one left out: ten outputs, two digits, no gap at the left-out frame.
    auto files = numbered_sources(11);
    std::vector<bool> skip(11, false);
    skip[3] = true;
    const OutputPlan plan = plan_output_paths(files, skip, "out", true, false);
    EXPECT_EQ(plan.output_indices, (std::vector<std::size_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(plan.out_paths[3].has_value());
    // Source 3 took no number, so source 2 is 03 and source 4 is 04. The index into out_paths is
    // the source's, not the output's.
    EXPECT_EQ(name_at(plan, 2), "03_src_1002.png");
    EXPECT_EQ(name_at(plan, 4), "04_src_1004.png");
    EXPECT_EQ(name_at(plan, 10), "10_src_1010.png");
}

TEST(PlanOutputPaths, NamingModes) {
    // 120 outputs: the seventh output of IMG_0042.JPG keeps its capital extension.
    auto files = numbered_sources(120, ".jpg");
    files[6] = fs::path("in") / "IMG_0042.JPG";
    const std::vector<bool> none(files.size(), false);
    struct Case {
        bool sequential_names;
        bool numbers_only;
        std::string expected;
    };
    // numbers_only wins whatever sequential_names says; with both off, the source name is kept
    // without a number. The three digits come from the 120 files.
    const Case cases[] = {{true, false, "007_IMG_0042.JPG"},
                          {true, true, "007.JPG"},
                          {false, true, "007.JPG"},
                          {false, false, "IMG_0042.JPG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(name_at(plan_output_paths(files, none, "out", c.sequential_names, c.numbers_only), 6),
                  c.expected);
    }
}

TEST(PlanOutputPaths, ExtensionStartsAtLastDot) {
    const std::vector<fs::path> files = {"in/a.b.tiff", "in/noext"};
    const OutputPlan plan = plan_output_paths(files, {false, false}, "out", false, true);
    // Of a.b.tiff, .tiff alone counts as the extension. A name without a dot yields the bare
    // number, with no dot added.
    EXPECT_EQ(name_at(plan, 0), "1.tiff");
    EXPECT_EQ(name_at(plan, 1), "2");
}

TEST(PlanOutputPaths, AllSkippedMakesNoNames) {
    const OutputPlan plan = plan_output_paths(numbered_sources(3), {true, true, true}, "out", true, false);
    EXPECT_TRUE(plan.output_indices.empty());
    for (const auto& p : plan.out_paths) EXPECT_FALSE(p.has_value());
}

// Texture makes bilinear and Lanczos results differ in almost every pixel.
cv::Mat textured_frame(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    return img;
}

TEST(AlignOne, InterpolationSwitchesToLanczosOnlyBeyondOneMillionth) {
    TempDir dir;
    const cv::Mat src = textured_frame(40, 30);
    imwrite_unicode(dir / "src.png", src);
    struct Case {
        double scale;
        int expected_flag;
        int other_flag;
    };
    // The scales lie on both sides of the limit: 0.9e-6 off in either direction still counts as
    // unscaled, 2e-6 does not.
    const Case cases[] = {{1.0, cv::INTER_LINEAR, cv::INTER_LANCZOS4},
                          {1.0 + 0.9e-06, cv::INTER_LINEAR, cv::INTER_LANCZOS4},
                          {1.0 - 0.9e-06, cv::INTER_LINEAR, cv::INTER_LANCZOS4},
                          {1.0 + 2e-06, cv::INTER_LANCZOS4, cv::INTER_LINEAR},
                          {1.5, cv::INTER_LANCZOS4, cv::INTER_LINEAR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // The fractions matter: at scale 1 the shift is 20 - 17.3 = 2.7 and 15 - 11.8 = 3.2
        // pixels. A shift by whole pixels would copy them under both methods, and the two results
        // could not be told apart.
        const double cx = 17.3;
        const double cy = 11.8;
        align_one(dir / "src.png", dir / "out.png", cx, cy, c.scale, std::nullopt, std::nullopt, 95);
        // Maps (cx, cy) to (20, 15), half of the 40 by 30 frame, since scale * cx + 20 - scale *
        // cx = 20. align_one has to do the same when no target is given.
        const cv::Matx23d m(c.scale, 0, 20.0 - c.scale * cx, 0, c.scale, 15.0 - c.scale * cy);
        cv::Mat expected;
        cv::Mat other;
        cv::warpAffine(src, expected, m, src.size(), c.expected_flag, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
        cv::warpAffine(src, other, m, src.size(), c.other_flag, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
        const cv::Mat written = *imread_unicode(dir / "out.png");
        // PNG is lossless, so a difference of 0 can be asked for. The second check shows that the
        // case can tell the methods apart at all.
        EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(written, other, cv::NORM_INF), 0.0);
    }
}

TEST(AlignOne, CentreLandsOnTargetOrFrameMiddleWithBlackBorder) {
    TempDir dir;
    cv::Mat src(30, 40, CV_8UC3, cv::Scalar(90, 90, 90));
    // Row comes before column here, so the mark is at x 7, y 5, the centre passed to align_one
    // below.
    src.at<cv::Vec3b>(5, 7) = cv::Vec3b(255, 255, 255);
    imwrite_unicode(dir / "src.png", src);
    struct Case {
        std::optional<double> tx, ty;
        cv::Point expected;
    };
    // w / 2 and h / 2, not (w - 1) / 2: the marked pixel moves by a whole number of pixels either way.
    const Case cases[] = {{std::nullopt, std::nullopt, {20, 15}}, {3.0, 4.0, {3, 4}}, {39.0, 0.0, {39, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        align_one(dir / "src.png", dir / "out.png", 7.0, 5.0, 1.0, c.tx, c.ty, 95);
        const cv::Mat out = *imread_unicode(dir / "out.png");
        ASSERT_EQ(out.size(), src.size());
        cv::Mat grey;
        // minMaxLoc gives a position for single-channel pictures only, hence the grey copy.
        cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
        cv::Point brightest;
        cv::minMaxLoc(grey, nullptr, nullptr, nullptr, &brightest);
        EXPECT_EQ(brightest, c.expected);
    }
    // Shifted right and down by 13 and 10: the top-left corner came from outside the source.
    align_one(dir / "src.png", dir / "out.png", 7.0, 5.0, 1.0, std::nullopt, std::nullopt, 95);
    EXPECT_EQ((*imread_unicode(dir / "out.png")).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
}

TEST(AlignOne, ReportsUnreadableSources) {
    TempDir dir;
    std::ofstream(dir / "junk.png", std::ios::binary) << "not an image at all";
    try {
        align_one(dir / "junk.png", dir / "out.png", 1, 1, 1, std::nullopt, std::nullopt, 95);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Bild konnte nicht gelesen werden");
    }
    // A missing file is the file system's error, passed on unchanged.
    try {
        align_one(dir / "missing.png", dir / "out.png", 1, 1, 1, std::nullopt, std::nullopt, 95);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The rest of the wording is left open; just the file's name has to appear in it.
        EXPECT_NE(std::string(e.what()).find("missing.png"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST(AlignOne, NeverWritesOverItsSource) {
    TempDir dir;
    imwrite_unicode(dir / "src.png", textured_frame(20, 10));
    const std::string before = read_text(dir / "src.png");
    // The extra dot makes the two paths differ as text while naming one file, so comparing the
    // strings would not notice it.
    EXPECT_THROW(align_one(dir / "src.png", dir / "." / "src.png", 3, 3, 1, std::nullopt, std::nullopt, 95),
                 Error);
    EXPECT_EQ(read_text(dir / "src.png"), before);
}

TEST(WriteAlignmentLog, ExactBytes) {
    TempDir dir;
    const std::vector<fs::path> files = {"in/a.png", "in/b,\"x\".png", "in/c.png", "in/d.png"};
    const std::vector<std::optional<Circle>> detect = {
        Circle{10.25, 1.0 / 3.0, 2.5}, Circle{11.0, 20.0, 30.0}, std::nullopt, Circle{12.5, 20.5, 30.5}};
    // Frame 1 is not accepted yet not skipped, so it keeps its raw circle and output name; frame 2
    // has no detection and is skipped.
    const std::vector<bool> accepted = {true, false, false, true};
    const std::vector<bool> skip = {false, false, true, false};
    const std::vector<Circle> full = {
        {20.5, 0.666, 5.0}, {21.004, 40.0, 60.0}, {-0.5, 1234.5678, 61.0}, {25, 41, 61}};
    const std::vector<std::optional<fs::path>> out = {fs::path("out/1_a.png"), fs::path("out/b,\"x\".png"),
                                                      std::nullopt, fs::path("out/3_d.png")};
    // Any older file of that name is replaced.
    std::ofstream(dir / "log.csv") << "old content that is longer than nothing";
    write_alignment_log(dir / "log.csv", files, detect, accepted, skip, full, out, 2);
    // Raw values are the detection times 2 in the shortest form that reads back exactly, with .0
    // on whole numbers: 10.25 gives 20.5, 11 gives 22.0. Used values are rounded to two decimals,
    // 21.004 to 21.00. Quotes inside a quoted name are doubled.
    const std::string expected =
        "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,"
        "used_r_full\r\n"
        "0,a.png,1_a.png,20.5,0.6666666666666666,5.0,True,False,20.50,0.67,5.00\r\n"
        "1,\"b,\"\"x\"\".png\",\"b,\"\"x\"\".png\",22.0,40.0,60.0,False,False,21.00,40.00,60.00\r\n"
        "2,c.png,(uebersprungen),,,,False,True,-0.50,1234.57,61.00\r\n"
        "3,d.png,3_d.png,25.0,41.0,61.0,True,False,25.00,41.00,61.00\r\n";
    EXPECT_EQ(read_text(dir / "log.csv"), expected);
}

TEST(WriteAlignmentLog, UnwritablePathThrowsAndLeavesNoFile) {
    TempDir dir;
    const std::vector<fs::path> files = {"in/a.png"};
    EXPECT_THROW(write_alignment_log(dir / "no_such_folder" / "log.csv", files, {Circle{1, 1, 1}}, {true},
                                     {false}, {Circle{1, 1, 1}}, {fs::path("out/1_a.png")}, 1),
                 Error);
    // A folder in the way: the rename fails and the temporary file is removed again.
    fs::create_directory(dir / "log.csv");
    EXPECT_THROW(write_alignment_log(dir / "log.csv", files, {Circle{1, 1, 1}}, {true}, {false},
                                     {Circle{1, 1, 1}}, {fs::path("out/1_a.png")}, 1),
                 Error);
    // The one entry left is the folder log.csv itself; the first call created neither its missing
    // folder nor a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sun_align
