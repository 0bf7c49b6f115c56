// The per-frame turns of a derotated run as a CSV beside the alignment log.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "rotation/derotation.hpp"

namespace sun_align {

/// index,source_file,utc_time,parallactic_angle_deg,applied_rotation_deg; UTF-8, CR LF, written
/// atomically; a frame without a turn (its file could not be read) has no row. Throws sun_align::Error when
/// it cannot be written.
void write_rotation_log(const std::filesystem::path& csv_path,
                        const std::vector<std::filesystem::path>& files,
                        const std::vector<std::optional<rotation::FrameTurn>>& turns);

}  // namespace sun_align
