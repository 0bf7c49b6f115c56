// Locale-independent number and path formatting for log lines, messages and the alignment log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sun_align {

/// Shortest decimal form that reads back to the same double, with at least one digit after the point:
/// 3.0 -> "3.0", 2.5 -> "2.5", 0.1 -> "0.1". Exponent forms keep their exponent ("1e+20" -> "1e+20").
std::string format_shortest(double value);

/// Fixed notation with the given number of decimals ({x:.1f}, {x:.2f}); never uses the C locale.
std::string format_fixed(double value, int decimals);

/// Integer zero-padded to at least `width` digits ({n:0Wd}).
std::string format_zero_padded(long long value, int width);

/// A path as UTF-8 text, for log lines and messages.
std::string path_text(const std::filesystem::path& path);

/// A path from UTF-8 text (as typed by the user or read from a command line).
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace sun_align
