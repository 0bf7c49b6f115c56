// The reasons the file system gives, in the words of the rest of the program.
#pragma once

#include <string>
#include <system_error>

namespace sun_align::detail {

/// A short German reason for a failed file operation ("Datei oder Ordner nicht vorhanden", "ist ein
/// Ordner", ...). A reason without a German wording keeps the system's text after a German lead.
std::string system_reason(std::error_code ec);

}  // namespace sun_align::detail
