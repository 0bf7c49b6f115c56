// A turned warp walks the source across its rows: along one output row it steps into a new source row
// every few pixels, and the processor's prefetcher, which follows runs along a row, fetches none of them
// ahead. Each output tile first reads its source footprint row by row, a run the prefetcher follows, and
// then finds that footprint in the cache when it interpolates. The pixels are still interpolated once,
// with the same kernel and border.
#include <algorithm>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "sun_align/alignment_output.hpp"

namespace sun_align {
namespace {

/// The footprint of a 128-pixel tile, turned, is about 180 source rows of a few hundred bytes: it stays
/// in a core's second-level cache. Smaller tiles spend more on the calls than they save on the reads.
constexpr int TILE = 128;
/// Lanczos reaches 3 pixels before and 4 after the sample point; bilinear less.
constexpr int TAP_MARGIN = 4;
constexpr std::size_t CACHE_LINE = 64;

cv::Rect source_footprint(const cv::Matx23d& inverse, const cv::Rect& tile, cv::Size source) {
    double x_lo = HUGE_VAL, x_hi = -HUGE_VAL, y_lo = HUGE_VAL, y_hi = -HUGE_VAL;
    for (const int dy : {0, tile.height}) {
        for (const int dx : {0, tile.width}) {
            const double x = tile.x + dx;
            const double y = tile.y + dy;
            const double sx = inverse(0, 0) * x + inverse(0, 1) * y + inverse(0, 2);
            const double sy = inverse(1, 0) * x + inverse(1, 1) * y + inverse(1, 2);
            x_lo = std::min(x_lo, sx);
            x_hi = std::max(x_hi, sx);
            y_lo = std::min(y_lo, sy);
            y_hi = std::max(y_hi, sy);
        }
    }
    const cv::Rect whole(0, 0, source.width, source.height);
    // Far outside the frame the doubles would not fit an int; such a tile reads nothing anyway.
    const auto clamp = [](double v, int lo, int hi) {
        return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
    };
    const cv::Point lo(clamp(std::floor(x_lo) - TAP_MARGIN, -1, source.width),
                       clamp(std::floor(y_lo) - TAP_MARGIN, -1, source.height));
    const cv::Point hi(clamp(std::ceil(x_hi) + TAP_MARGIN + 1, 0, source.width + 1),
                       clamp(std::ceil(y_hi) + TAP_MARGIN + 1, 0, source.height + 1));
    return cv::Rect(lo, hi) & whole;
}

/// Touches every cache line of `area`, row by row; the loads are volatile so that they are not dropped.
void read_ahead(const cv::Mat& src, const cv::Rect& area) {
    const std::size_t bytes = static_cast<std::size_t>(area.width) * src.elemSize();
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uchar* row = src.ptr<uchar>(y, area.x);
        for (std::size_t i = 0; i < bytes; i += CACHE_LINE) {
            (void)*static_cast<const volatile uchar*>(row + i);
        }
    }
}

}  // namespace

void warp_turned(const cv::Mat& src, cv::Mat& dst, const cv::Matx23d& m, cv::Size size, int interpolation) {
    dst.create(size, src.type());
    cv::Matx23d inverse;
    cv::invertAffineTransform(m, inverse);
    const int bands = (size.height + TILE - 1) / TILE;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            for (int x0 = 0; x0 < size.width; x0 += TILE) {
                const int y0 = band * TILE;
                const cv::Rect tile(x0, y0, std::min(TILE, size.width - x0),
                                    std::min(TILE, size.height - y0));
                read_ahead(src, source_footprint(inverse, tile, src.size()));
                // The same inverse map, with the tile's corner as its origin.
                cv::Matx23d local = inverse;
                local(0, 2) += inverse(0, 0) * x0 + inverse(0, 1) * y0;
                local(1, 2) += inverse(1, 0) * x0 + inverse(1, 1) * y0;
                cv::Mat part = dst(tile);
                cv::warpAffine(src, part, local, tile.size(), interpolation | cv::WARP_INVERSE_MAP,
                               cv::BORDER_CONSTANT, cv::Scalar::all(0));
            }
        }
    });
}

}  // namespace sun_align
