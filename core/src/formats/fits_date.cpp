// Digits are taken one by one: a locale or a lenient library parser would accept forms the header never
// meant.
#include "formats/fits_date.hpp"

#include <cstring>

namespace sun_align::detail {
namespace {

constexpr std::size_t CARD = 80;

// Reads exactly `count` decimal digits from `at` and gives nothing when the text ends too early,
// so a result also proves that the text reaches that far. parse_fits_date relies on this when it
// looks at the separators.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\'')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\'')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<FitsInstant> parse_fits_date(std::string_view text) {
    using namespace std::chrono;
    text = trimmed(text);
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    // The day sits at places 8 and 9, so once it is there text[4] and text[7] exist; the digits
    // must be tested first.
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    FitsInstant instant = sys_days{date};
    if (text.size() == 10) return instant;
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // Second 60 is let through, as a leap second has it, and rolls over: 23:59:60 becomes 00:00:00
    // of the next day.
    if (text[10] != 'T' || !h || !mi || !s || text[13] != ':' || text[16] != ':' || *h > 23 || *mi > 59 ||
        *s > 60)
        return std::nullopt;
    instant += hours{*h} + minutes{*mi} + seconds{*s};
    if (text.size() == 19) return instant;
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    // The first digit of the fraction is worth 100000 microseconds: ".25" gives 200000 + 50000 =
    // 250000. From the seventh digit on the scale is 0, but every character must still be a digit,
    // so a trailing Z is refused.
    long long micro = 0, scale = 100000;
    for (std::size_t i = 20; i < text.size(); ++i, scale /= 10) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        micro += (text[i] - '0') * scale;  // digits past the microsecond add nothing
    }
    return instant + microseconds{micro};
}

std::optional<FitsInstant> fits_date_obs(std::span<const unsigned char> bytes) {
    if (bytes.size() < CARD || std::memcmp(bytes.data(), "SIMPLE  =", 9) != 0) return std::nullopt;
    // Goes card by card; a rest shorter than 80 bytes at the end is not looked at.
    for (std::size_t at = 0; at + CARD <= bytes.size(); at += CARD) {
        const std::string_view card(reinterpret_cast<const char*>(bytes.data() + at), CARD);
        if (card.starts_with("END ")) return std::nullopt;
        // The first DATE-OBS card decides, even when its value does not parse.
        if (!card.starts_with("DATE-OBS= ")) continue;
        std::string_view value = card.substr(10);
        // A string value ends at its closing quote; a comment may follow.
        if (const auto open = value.find('\''); open != std::string_view::npos) {
            const auto close = value.find('\'', open + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value = value.substr(open + 1, close - open - 1);
        }
        return parse_fits_date(value);
    }
    return std::nullopt;
}

}  // namespace sun_align::detail
