// The table of rules that a run's settings must meet before a front end starts it.
#include "lumetra_job/run_checks.hpp"

#include "sun_align/crop_window.hpp"

#include <array>
#include <cmath>

namespace lumetra::job {
namespace {

struct Rule {
    bool (*holds)(const sun_align::PipelineOptions&);
    const char* message;
};

// In the order of the fields in the window, top to bottom, so that the first message is about the first
// field the user would look at.
constexpr std::array kRules{
    Rule{[](const sun_align::PipelineOptions& o) {
             return o.jpeg_quality >= MIN_JPEG_QUALITY && o.jpeg_quality <= MAX_JPEG_QUALITY;
         },
         "'JPEG-Qualität' muss eine ganze Zahl von 0 bis 100 sein (z.B. 95)."},
    // The moon has no rotation axis that the run could put up; the sky's north is what stays.
    Rule{[](const sun_align::PipelineOptions& o) {
             return !(o.derotate == sun_align::rotation::Derotate::body &&
                      o.body == sun_align::rotation::Body::moon);
         },
         "Drehung ausgleichen: „Sonnennord oben“ gibt es nur für die Sonne. Für den Mond bitte "
         "„Himmelsnord bleibt oben“ wählen."},
    // Less than one diameter cuts the body itself away (1e-9 wrote frames of 2 x 2 pixels).
    Rule{[](const sun_align::PipelineOptions& o) {
             return !o.crop_diameters ||
                    (std::isfinite(*o.crop_diameters) && *o.crop_diameters >= sun_align::MIN_CROP_DIAMETERS);
         },
         "Ausschnitt um das Objekt: die Anzahl Durchmesser muss mindestens 1 sein, damit das Objekt ganz im "
         "Bild bleibt."},
};

}  // namespace

std::optional<std::string> first_breach(const sun_align::PipelineOptions& options) {
    for (const Rule& rule : kRules) {
        if (!rule.holds(options)) return std::string(rule.message);
    }
    return std::nullopt;
}

}  // namespace lumetra::job
