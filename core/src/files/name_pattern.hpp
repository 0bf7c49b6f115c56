// Shell-style name patterns with the matching rules of Windows: case-insensitive, whole name,
// sets in square brackets, and the hidden-name rule for a leading dot.
#pragma once

#include <string>
#include <string_view>

namespace sun_align::detail {

/// Text as code points; a byte that is no part of valid UTF-8 becomes its own code point
/// (U+DC80 + byte), so names in other encodings still match their literal bytes.
std::u32string decode_utf8_lenient(std::string_view text);

/// Simple lower-case folding: ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic.
char32_t fold_case(char32_t c);

}  // namespace sun_align::detail
