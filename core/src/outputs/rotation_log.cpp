/*
 * Turns the per-frame rotations into CSV text in memory and passes it to write_output_file in a
 * single call, so a failure while formatting leaves the target untouched.
 */
#include "outputs/rotation_log.hpp"

#include <string>

#include "outputs/csv_writer.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {

void write_rotation_log(const std::filesystem::path& csv_path,
                        const std::vector<std::filesystem::path>& files,
                        const std::vector<std::optional<rotation::FrameTurn>>& turns) {
    std::string text;
    detail::append_csv_row(
        text, {"index", "source_file", "utc_time", "parallactic_angle_deg", "applied_rotation_deg"});
    // Stops at the shorter list. The index column is the frame's place in `files`, so skipped
    // frames leave gaps: turns for 0 and 2 give rows 0 and 2.
    for (std::size_t i = 0; i < turns.size() && i < files.size(); ++i) {
        if (!turns[i]) continue;
        detail::append_csv_row(
            text, {std::to_string(i), path_text(files[i].filename()), rotation::iso_utc(turns[i]->when),
                   format_fixed(turns[i]->parallactic_deg, 4), format_fixed(turns[i]->applied_deg, 4)});
    }
    write_output_file(csv_path, text);
}

}  // namespace sun_align
