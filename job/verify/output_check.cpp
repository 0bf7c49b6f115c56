// Fitting the limb in each output frame where the alignment log says the body went.
#include "output_check.hpp"

#include <opencv2/core/utility.hpp>

#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/statistics.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::verify {

std::vector<CheckedFrame> check_outputs(const std::vector<AlignmentLogRow>& rows,
                                        const std::filesystem::path& output_dir, const PlacementHint& hint,
                                        const std::set<std::string>& failed_sources) {
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> accepted_r;
    // The centre medians take all rows, skipped and failed ones too, while the radius takes only
    // accepted rows that have a raw radius.
    for (const auto& r : rows) {
        xs.push_back(r.used_cx_full);
        ys.push_back(r.used_cy_full);
        if (r.accepted && r.raw_r) accepted_r.push_back(*r.raw_r);
    }
    // Empty without a common target or without rows; each frame is then searched around its own
    // middle.
    const std::optional<double> target_x =
        hint.target_auto && !xs.empty() ? std::optional(median(xs)) : std::nullopt;
    const std::optional<double> target_y =
        hint.target_auto && !ys.empty() ? std::optional(median(ys)) : std::nullopt;
    const std::optional<double> ref_r =
        hint.normalize_scale && !accepted_r.empty() ? std::optional(median(accepted_r)) : std::nullopt;

    // Collected first so that each frame has a fixed index for the parallel loop. The pointers
    // lead into rows, which must stay unchanged until the loop ends.
    std::vector<const AlignmentLogRow*> todo;
    for (const auto& r : rows) {
        if (!r.skipped && failed_sources.count(r.source_file) == 0) todo.push_back(&r);
    }
    // Sized in advance: each pass writes only its own entry, so the threads need no lock and the
    // series order is kept.
    std::vector<CheckedFrame> checked(todo.size());
    // Frames are independent; OpenCV's own pool spreads them over the cores.
    cv::parallel_for_(cv::Range(0, static_cast<int>(todo.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const AlignmentLogRow& r = *todo[static_cast<std::size_t>(k)];
            CheckedFrame& out = checked[static_cast<std::size_t>(k)];
            // Set before the image is read, so that an unreadable frame still appears under its
            // path, with an empty fit.
            out.output = output_dir / path_from_text(r.output_file);
            try {
                const auto image = imread_unicode(out.output);
                if (!image) continue;
                const double cx0 = target_x.value_or(image->cols / 2.0);
                const double cy0 = target_y.value_or(image->rows / 2.0);
                // Without a common radius each frame is searched at the radius its own log row
                // gives.
                out.fit = fit_limb(*image, cx0, cy0, ref_r.value_or(r.used_r_full));
            } catch (const Error&) {
                // An Error costs this one frame its fit and does not end the check of the others.
                out.fit.reset();
            }
        }
    });
    return checked;
}

}  // namespace sun_align::verify
