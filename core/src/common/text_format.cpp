// Locale-independent number and path formatting.
#include "sun_align/text_format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

namespace sun_align {

std::string format_shortest(double value) {
    // Handled before the suffix test below, which would turn "inf" into "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string format_fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// A minus sign counts towards the width: -5 at width 3 gives "-05".
std::string format_zero_padded(long long value, int width) { return fmt::format("{:0{}d}", value, width); }

std::string path_text(const std::filesystem::path& path) {
    // u8string yields char8_t units, copied one by one into plain chars.
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_text(std::string_view utf8) {
    // The char8_t string makes the path constructor read the bytes as UTF-8, not in the platform's
    // narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace sun_align
