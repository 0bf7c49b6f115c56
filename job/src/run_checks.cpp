// The table of rules that a run's settings must meet before a program starts it.
#include "lumetra_job/run_checks.hpp"

#include <array>
#include <cmath>

#include "sun_align/crop_window.hpp"

namespace lumetra::job {
namespace {

struct Rule {
    bool (*holds)(const JobSettings&);
    const char* message;
};

// In the order of the fields in the window, top to bottom, so that the first message is about the first
// field the user would look at.
constexpr std::array kRules{
    Rule{[](const JobSettings& s) {
             return s.run.jpeg_quality >= MIN_JPEG_QUALITY && s.run.jpeg_quality <= MAX_JPEG_QUALITY;
         },
         "'JPEG-Qualität' muss eine ganze Zahl von 0 bis 100 sein (z.B. 95)."},
    // The moon has no rotation axis that the run could put up; the sky's north is what stays.
    Rule{[](const JobSettings& s) {
             return !(s.run.derotate == sun_align::rotation::Derotate::body &&
                      s.run.body == sun_align::rotation::Body::moon);
         },
         "Drehung ausgleichen: „Sonnennord oben“ gibt es nur für die Sonne. Für den Mond bitte "
         "„Himmelsnord bleibt oben“ wählen."},
    // More than a day off is no clock that ran wrong but a wrong date, which the frames must carry.
    Rule{[](const JobSettings& s) {
             return std::isfinite(s.run.clock_offset_seconds) &&
                    std::abs(s.run.clock_offset_seconds) <= 86400.0;
         },
         "'Uhr-Korrektur' muss zwischen -86400 und 86400 Sekunden liegen (z.B. 90 für eine Kamerauhr, die "
         "90 Sekunden nachging)."},
    // Less than one diameter cuts the body itself away (1e-9 wrote frames of 2 x 2 pixels); beyond a
    // hundred the frames grow to no purpose (at r = 1000 px a side of 200,000 px).
    Rule{[](const JobSettings& s) {
             const auto& d = s.run.crop_diameters;
             return !d ||
                    (std::isfinite(*d) && *d >= sun_align::MIN_CROP_DIAMETERS && *d <= MAX_CROP_DIAMETERS);
         },
         "Ausschnitt um das Objekt: die Anzahl Durchmesser muss zwischen 1 und 100 liegen (unter 1 wird das "
         "Objekt selbst abgeschnitten)."},
    Rule{[](const JobSettings& s) {
             if (!s.film) return true;
             const double fps = s.film->fps;
             return std::isfinite(fps) && fps == std::floor(fps) && fps >= MIN_FPS && fps <= MAX_FPS;
         },
         "'Bilder/s' muss eine ganze Zahl von 1 bis 240 sein."},
};

}  // namespace

std::optional<std::string> first_breach(const JobSettings& settings) {
    for (const Rule& rule : kRules) {
        if (!rule.holds(settings)) return std::string(rule.message);
    }
    return std::nullopt;
}

std::optional<std::string> first_breach(const sun_align::PipelineOptions& run) {
    JobSettings settings;
    settings.run = run;
    return first_breach(settings);
}

}  // namespace lumetra::job
