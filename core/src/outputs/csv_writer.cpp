// Comma-separated values with minimal quoting.
#include "outputs/csv_writer.hpp"

namespace sun_align::detail {

// Builds CSV rows in the caller's string: append_csv_row sends each field through csv_field, which
// turns a,"b" into "a,""b""" and leaves plain text unchanged.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted;
    // Room for the two enclosing quotes; doubled ones inside can still make the string grow.
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void append_csv_row(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        out += csv_field(fields[i]);
    }
    out += "\r\n";
}

}  // namespace sun_align::detail
