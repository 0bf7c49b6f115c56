// The system's messages come from the C library in its own language (English in the C locale that the
// program runs in); the log and the dialogs are German.
#include "files/system_reason.hpp"

#include <array>
#include <utility>

#include "sun_align/errors.hpp"

namespace sun_align::detail {

std::string system_reason(std::error_code ec) {
    static constexpr std::array<std::pair<std::errc, const char*>, 22> REASONS = {{
        {std::errc::no_such_file_or_directory, "Datei oder Ordner nicht vorhanden"},
        {std::errc::is_a_directory, "ist ein Ordner"},
        {std::errc::not_a_directory, "ein Teil des Pfads ist kein Ordner"},
        {std::errc::permission_denied, "keine Berechtigung"},
        {std::errc::operation_not_permitted, "keine Berechtigung"},
        {std::errc::not_supported, "keine gewöhnliche Datei"},
        {std::errc::operation_not_supported, "keine gewöhnliche Datei"},
        {std::errc::io_error, "Ein-/Ausgabefehler"},
        {std::errc::no_space_on_device, "kein Platz mehr auf dem Datenträger"},
        {std::errc::read_only_file_system, "Dateisystem ist schreibgeschützt"},
        {std::errc::file_too_large, "Datei zu groß"},
        {std::errc::filename_too_long, "Name zu lang"},
        {std::errc::too_many_symbolic_link_levels, "zu viele verkettete Verknüpfungen"},
        {std::errc::device_or_resource_busy, "Datei oder Gerät belegt"},
        {std::errc::too_many_files_open, "zu viele offene Dateien"},
        {std::errc::not_enough_memory, "zu wenig Speicher"},
        {std::errc::directory_not_empty, "Ordner ist nicht leer"},
        {std::errc::file_exists, "existiert bereits"},
        {std::errc::cross_device_link, "liegt auf einem anderen Laufwerk"},
        {std::errc::resource_unavailable_try_again, "vorübergehend nicht verfügbar"},
        {std::errc::text_file_busy, "Datei wird gerade ausgeführt"},
        {std::errc::invalid_argument, "ungültiger Name oder ungültige Angabe"},
    }};
    for (const auto& [code, reason] : REASONS)
        if (ec == code) return reason;
    // The system's own words would be English here; the number lets a supporter look it up.
    return "Systemfehler " + std::to_string(ec.value());
}

}  // namespace sun_align::detail

namespace sun_align {

std::string system_reason(std::error_code ec) { return detail::system_reason(ec); }

}  // namespace sun_align
