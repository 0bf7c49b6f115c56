// Comma-separated values as the alignment log needs them: minimal quoting, CR LF after every row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sun_align::detail {

/// The field as written: enclosed in double quotes only when it holds a comma, a double quote, CR or LF;
/// a double quote inside is doubled.
std::string csv_field(std::string_view text);

/// Appends one row (fields joined by commas, then CR LF) to `out`.
void append_csv_row(std::string& out, const std::vector<std::string>& fields);

}  // namespace sun_align::detail
