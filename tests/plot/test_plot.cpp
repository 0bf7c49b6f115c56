// The result plot from a known alignment log: the model's marks and values, and the colour of the pixels
// where the layout says each mark lands.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hostile_outputs.hpp"
#include "lumetra_plot/plot_render.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"
#include "temp_dir.hpp"

namespace lumetra::plot {
namespace {

namespace fs = std::filesystem;

// Six frames: 0, 1 and 4 accepted; 2 rejected and interpolated; 3 rejected and left out; 5 without any
// detection and left out. A quoted source name with a comma, and a column the plot does not know.
const std::string LOG =
    "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,used_r_"
    "full,"
    "extra\r\n"
    "0,a.jpg,1_a.jpg,100.0,50.0,30.0,True,False,100.00,50.00,30.00,x\r\n"
    "1,b.jpg,2_b.jpg,102.0,51.0,30.5,True,False,102.00,51.00,30.50,x\r\n"
    "2,c.jpg,3_c.jpg,140.0,20.0,36.0,False,False,104.00,52.00,30.25,x\r\n"
    "3,d.jpg,(uebersprungen),60.0,80.0,24.0,False,True,105.00,52.50,30.25,x\r\n"
    "4,\"e,1.jpg\",\"4_e,1.jpg\",106.0,53.0,30.0,True,False,106.00,53.00,30.00,x\r\n"
    "5,f.jpg,(uebersprungen),,,,False,True,106.00,53.00,30.00,x\r\n";

TEST(PlotData, MarksAndValuesFromTheLog) {
    const PlotData d = plot_data_from_log_text(LOG);
    ASSERT_EQ(d.frames.size(), 6u);
    const FrameMark want[] = {FrameMark::accepted, FrameMark::accepted, FrameMark::interpolated,
                              FrameMark::left_out, FrameMark::accepted, FrameMark::left_out};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.frames[i].index, static_cast<int>(i));
        EXPECT_EQ(d.frames[i].mark, want[i]) << i;
    }
    EXPECT_EQ(d.frames[2].raw_cx, 140.0);
    EXPECT_EQ(d.frames[2].used_cx, 104.0);
    EXPECT_EQ(d.frames[4].output_file, "4_e,1.jpg");
    EXPECT_FALSE(d.frames[5].raw_cx);
    EXPECT_EQ(d.frames[5].used_r, 30.0);
    EXPECT_FALSE(d.has_residuals());

    EXPECT_THROW(plot_data_from_log_text("index,source_file\r\n0,a.jpg\r\n"), sun_align::Error);
    EXPECT_THROW(plot_data_from_log_text(LOG + "6,g.jpg,5_g.jpg,1,2,3,True,False,x,2,3,x\r\n"),
                 sun_align::Error);
}

TEST(PlotLayout, PanelsShareTheFrameAxisAndHoldEveryValue) {
    PlotData d = plot_data_from_log_text(LOG);
    const PlotLayout plain = plot_layout(d, cv::Size(900, 600));
    ASSERT_EQ(plain.panels.size(), 3u);
    EXPECT_EQ(plain.find(PanelKind::residual), nullptr);
    d.frames[1].residual_px = 0.04;
    const PlotLayout layout = plot_layout(d, cv::Size(900, 600));
    ASSERT_EQ(layout.panels.size(), 4u);
    const Panel& x = *layout.find(PanelKind::centre_x);
    EXPECT_LE(x.values.lo, 60.0);  // the left-out frame's detection is shown, not clipped
    EXPECT_GE(x.values.hi, 140.0);
    for (const auto& p : layout.panels) {
        EXPECT_LE(p.area.br().y, 600.0);
        // One frame axis: a frame index lands on the same column in every panel.
        EXPECT_DOUBLE_EQ(layout.to_pixel(p, 3.0, p.values.lo).x, layout.to_pixel(x, 3.0, x.values.lo).x);
    }
    EXPECT_EQ(nice_ticks({0.0, 10.0}, 5), (std::vector<double>{0.0, 2.0, 4.0, 6.0, 8.0, 10.0}));
}

// The first frame's mark sits in a panel's top-left corner when its value is the largest: a title inside
// the panel would lie under it. Checked at the window's smallest and usual sizes and the file's size.
TEST(PlotLayout, TitlesStandAboveTheirPanelsWhereNoMarkReaches) {
    PlotData d = plot_data_from_log_text(LOG);
    d.frames[1].residual_px = 0.04;
    d.frames[1].residual_turn_deg = 0.002;  // all five panels
    for (const cv::Size size : {cv::Size(480, 360), cv::Size(1000, 640), cv::Size(1400, 900)}) {
        const PlotLayout layout = plot_layout(d, size);
        const cv::Rect2d image(0.0, 0.0, size.width, size.height);
        const cv::Rect2d legend_row(0.0, 0.0, size.width, 24.0);
        for (const auto& title : layout.panels) {
            EXPECT_EQ((title.title_box & image), title.title_box) << title.title << " at " << size;
            EXPECT_LE((title.title_box & legend_row).area(), 0.0) << title.title << " at " << size;
            EXPECT_GE(title.title_box.height, 12.0);
            for (const auto& panel : layout.panels) {
                EXPECT_LE((title.title_box & panel.area).area(), 0.0)
                    << title.title << " over " << panel.title << " at " << size;
            }
        }
    }
}

TEST(PlotRender, LegendExplainsEveryMarkShape) {
    const auto entries = legend_entries();
    for (const Marker marker : ALL_MARKERS) {
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [marker](const LegendEntry& e) {
            return e.marker == marker;
        })) << static_cast<int>(marker);
    }
}

// The turn panel comes only with measured turns, last, and holds the turns and zero, at a span that shows
// thousandths of a degree; a run that did not turn its frames keeps its three or four panels.
TEST(PlotLayout, TurnPanelOnlyWhenTurnsWereMeasured) {
    PlotData d = plot_data_from_log_text(LOG);
    d.frames[1].residual_px = 0.04;
    EXPECT_FALSE(d.has_turns());
    EXPECT_EQ(plot_layout(d, cv::Size(900, 600)).find(PanelKind::turn), nullptr);
    d.frames[0].residual_turn_deg = 0.0;
    d.frames[2].residual_turn_deg = 0.0031;
    d.frames[4].residual_turn_deg = -0.0012;
    ASSERT_TRUE(d.has_turns());
    const PlotLayout layout = plot_layout(d, cv::Size(900, 600));
    ASSERT_EQ(layout.panels.size(), 5u);
    EXPECT_EQ(layout.panels.back().kind, PanelKind::turn);
    EXPECT_EQ(layout.panels.back().title, "Restdrehung (\u00b0)");
    const Range turn = layout.panels.back().values;
    EXPECT_LE(turn.lo, -0.0012);
    EXPECT_GE(turn.hi, 0.0031);
    EXPECT_LT(turn.hi - turn.lo, 0.05);
    // A large residual turn, a run that did not hold, is shown whole.
    d.frames[4].residual_turn_deg = -12.5;
    EXPECT_LE(plot_layout(d, cv::Size(900, 600)).panels.back().values.lo, -12.5);
}

QColor pixel(const QImage& image, const cv::Point2d& p) {
    return image.pixelColor(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
}

bool near(const QColor& a, const QColor& b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

TEST(PlotRender, EachMarkInItsColourWhereTheLayoutPutsIt) {
    PlotData d = plot_data_from_log_text(LOG);
    d.frames[4].residual_px = 0.3;
    d.frames[0].residual_turn_deg = 0.0;
    d.frames[1].residual_turn_deg = -0.004;
    // Five panels as tall as four in 700 pixels.
    const QSize size(900, 863);
    const QImage image = render_plot(d, size);
    const PlotLayout layout = plot_layout(d, cv::Size(size.width(), size.height()));
    const Panel& x = *layout.find(PanelKind::centre_x);
    const Panel& r = *layout.find(PanelKind::radius);

    struct Mark {
        const Panel* panel;
        double index;
        double value;
        QColor colour;
    };
    // The list of frames' colours: default text, "#b06000" interpolated, "#b00000" left out.
    const QColor black("#000000"), orange("#b06000"), red("#b00000");
    const Mark marks[] = {
        {&x, 0, 100.0, black},
        {&x, 2, 140.0, orange},  // the rejected detection, off the line
        {&x, 3, 60.0, red},
        {&r, 2, 36.0, orange},
        {&r, 3, 24.0, red},
        {layout.find(PanelKind::residual), 4, 0.3, residual_colour()},
        {layout.find(PanelKind::turn), 1, -0.004, residual_colour()},
    };
    for (const auto& m : marks) {
        const QColor got = pixel(image, layout.to_pixel(*m.panel, m.index, m.value));
        EXPECT_TRUE(near(got, m.colour))
            << m.panel->title << " frame " << m.index << ": " << got.name().toStdString() << " instead of "
            << m.colour.name().toStdString();
    }
    // The used position runs between the detections: half-way from frame 2 to 3 on the line, no mark.
    // The line is 1.6 px wide and antialiased: one of the pixels across it carries its full colour.
    const cv::Point2d mid = layout.to_pixel(x, 2.5, 104.5);
    bool line_there = false;
    for (const double dy : {-1.0, 0.0, 1.0})
        line_there = line_there || near(pixel(image, mid + cv::Point2d(0.0, dy)), used_colour(), 70);
    EXPECT_TRUE(line_there) << pixel(image, mid).name().toStdString();
    // A frame without a detection has its triangle on the bottom edge of each position panel.
    const cv::Point2d foot = layout.to_pixel(x, 5, x.values.lo) + cv::Point2d(0.0, -3.0);
    EXPECT_TRUE(near(pixel(image, foot), red)) << pixel(image, foot).name().toStdString();
    // And where nothing is drawn the plot is white (the rejected frame 2's x, but in the y panel).
    const Panel& y = *layout.find(PanelKind::centre_y);
    EXPECT_TRUE(near(pixel(image, layout.to_pixel(y, 2, y.values.lo + 0.9 * (y.values.hi - y.values.lo))),
                     QColor(Qt::white), 30));
}

// The plot's writer, as the driver and the window's "Als Bild speichern" call it with the run's outputs:
// the hostile paths are refused, a link at the name is replaced by the picture, never followed.
TEST(PlotRender, HostilePathsAreRefusedAndLinksNotFollowed) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    std::vector<fs::path> sources;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        sources.push_back(tmp / "in" / name);
        std::ofstream(sources.back(), std::ios::binary) << "source " << name;
    }
    const hostile::Scene scene(tmp.path(), sources);
    const PlotData d = plot_data_from_log_text(LOG);
    for (const hostile::Case& c : scene.cases(sun_align::PLOT_FILE_NAME)) {
        SCOPED_TRACE(c.what + ": " + sun_align::path_text(c.path));
        const std::string before = scene.untouched();
        std::optional<std::string> failure;
        try {
            save_plot_png(d, QSize(300, 200), c.path, scene.run);
        } catch (const sun_align::Error& e) {
            failure = e.what();
        }
        if (c.refusal.empty()) {
            EXPECT_FALSE(failure) << *failure;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path)));
            EXPECT_EQ(QImage(QString::fromStdString(c.path.string())).size(), QSize(300, 200));
        } else {
            ASSERT_TRUE(failure) << "written";
            EXPECT_NE(failure->find(c.refusal), std::string::npos) << *failure;
        }
        EXPECT_EQ(scene.untouched(), before);
    }
    // The run's own log is no place for the picture either.
    EXPECT_THROW(save_plot_png(d, QSize(300, 200), scene.run.log, scene.run), sun_align::Error);
}

}  // namespace
}  // namespace lumetra::plot

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
