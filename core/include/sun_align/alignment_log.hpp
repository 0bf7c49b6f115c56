// The alignment log: its columns, the writer and the reader. Every program that reads a run's log back
// (the plot, the check of the outputs, the measurements, the earlier-outputs cleanup) goes through here,
// so that a column renamed or added changes one place.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// The columns in the order they are written.
enum class LogColumn {
    index,
    source_file,
    output_file,
    raw_cx,
    raw_cy,
    raw_r,
    accepted,
    skipped,
    used_cx_full,
    used_cy_full,
    used_r_full,
};

inline constexpr std::array<std::string_view, 11> ALIGNMENT_LOG_COLUMNS = {
    "index",    "source_file", "output_file",  "raw_cx",       "raw_cy",     "raw_r",
    "accepted", "skipped",     "used_cx_full", "used_cy_full", "used_r_full"};

constexpr std::string_view column_name(LogColumn column) {
    return ALIGNMENT_LOG_COLUMNS[static_cast<std::size_t>(column)];
}

/// What the output_file column holds for a frame that was left out.
inline constexpr std::string_view SKIPPED_OUTPUT_NAME = "(uebersprungen)";

/// One row of the log: one input frame.
struct AlignmentLogRow {
    int index = 0;
    std::string source_file;
    std::string output_file;  ///< the output's file name, or SKIPPED_OUTPUT_NAME
    /// the frame's own detection in full coordinates (reduced ones times the factor); empty without one
    std::optional<double> raw_cx;
    std::optional<double> raw_cy;
    std::optional<double> raw_r;
    bool accepted = false;
    bool skipped = false;
    /// where the frame's body was taken to be, full coordinates, rounded to 0.01 px
    double used_cx_full = 0.0;
    double used_cy_full = 0.0;
    double used_r_full = 0.0;
};

/// Writes the alignment log: UTF-8 without BOM, CR LF, minimal quoting, one row per input frame.
/// Throws sun_align::Error with the file system's message when the file cannot be written, and for a
/// `reduce_factor` other than 1, 2, 4 or 8 (before writing anything).
void write_alignment_log(const std::filesystem::path& csv_path,
                         const std::vector<std::filesystem::path>& files,
                         const std::vector<std::optional<Circle>>& detect_results,
                         const std::vector<bool>& accepted, const std::vector<bool>& skip,
                         const std::vector<Circle>& full_centers,
                         const std::vector<std::optional<std::filesystem::path>>& out_paths,
                         int reduce_factor);

/// The rows of a log's text, in file order. Columns are found by their header name (others are ignored,
/// in any order); fields may be quoted as the writer quotes them; rows end in CR LF or LF, empty lines
/// are skipped. "True" is true, anything else false. Throws sun_align::Error with a German message for an
/// empty text, a missing column, a row too short for the columns, or a field that is not a number where
/// one must be (index an integer; the used columns finite; a raw column empty or finite).
std::vector<AlignmentLogRow> parse_alignment_log(std::string_view text);

/// parse_alignment_log of the file's contents; throws sun_align::Error also when it cannot be read.
std::vector<AlignmentLogRow> read_alignment_log(const std::filesystem::path& csv_path);

}  // namespace sun_align
