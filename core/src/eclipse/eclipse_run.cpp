// The eclipse steps of a run.
#include "eclipse/eclipse_run.hpp"

#include <array>
#include <cmath>
#include <exception>

#include "eclipse/moon_limb.hpp"
#include "eclipse/sun_placement.hpp"
#include "eclipse/thin_crescent.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::eclipse {

FrameRecord read_frame(std::optional<double> time, const cv::Mat& image, int reduce_factor,
                       std::optional<LimbFit>& sun) {
    FrameReading reading = read_eclipse_frame(image, reduce_factor);
    std::optional<LimbFit> quality;
    if (reading.sun) {
        quality = *reading.sun;
        quality->edges.clear();
    }
    sun = std::move(reading.sun);
    return FrameRecord{reading.phase, std::move(reading.moon), time, std::move(quality)};
}

namespace {

// Below this width (full pixels) a lit band's two edges blur into one under ordinary seeing (a Gaussian of
// up to 1.5 px is 3.5 px wide at half height), so a fit of its outer limb alone is pulled towards the moon.
constexpr double blurred_band_px = 4.0;
// Up to twice that width, the band is still narrower than the seeing blurs over a third of its arc, from
// each horn inwards (whatever the radii): more than a robust limb fit drops as stray edges, and where the
// moon's limb meets the sun's at a sharp angle it pulls the fit along the band. The band's whole shape,
// placed by the moon's limb and motion, knows where each limb runs.
constexpr double horned_band_px = 2.0 * blurred_band_px;

// The widest part of the lit band: from the sun's far limb to the moon's edge on the same line.
double lit_band_width(const CrescentShape& shape) {
    return shape.sun_r - shape.moon_r + std::hypot(shape.moon_offset.x, shape.moon_offset.y);
}

// The frames with a place nearest in time to frame i: the last one taken before it (or at its time) and
// the first one after it.
std::array<std::optional<std::size_t>, 2> nearest_placed_around(const SunPlacement& placed, std::size_t i) {
    std::array<std::optional<std::size_t>, 2> near;
    const double t = placed.times[i];
    for (std::size_t j = 0; j < placed.sun.size() && j < placed.times.size(); ++j) {
        if (j == i || !placed.sun[j]) continue;
        auto& side = near[placed.times[j] <= t ? 0 : 1];
        if (!side || std::abs(placed.times[j] - t) < std::abs(placed.times[*side] - t)) side = j;
    }
    return near;
}

// The thinnest crescents, right after second contact or before third, lose their limb to the seeing; their
// shape is known from the series, so the place where it fits the frame is the sun's: for frames without a
// detection, and for detected ones whose band's horns the seeing blurs into the moon's limb over much of
// its arc. Returns how many.
int place_thin_crescents(const std::vector<FrameRecord>& records,
                         const std::vector<std::filesystem::path>& files, const SunPlacement& placed,
                         std::vector<std::optional<Circle>>& detections, double f, const CancelFlag& cancel) {
    if (!placed.motion || !placed.moon_r || !(placed.sun_r > 0.0)) return 0;
    int n = 0;
    for (std::size_t i = 0; i < records.size() && i < files.size(); ++i) {
        const CrescentShape shape{placed.sun_r, *placed.moon_r, placed.motion->at(placed.times[i])};
        const bool undetected = records[i].phase == Phase::unknown && !detections[i];
        const bool blurred = records[i].phase == Phase::photosphere && detections[i] && placed.sun[i] &&
                             lit_band_width(shape) > 0.0 && lit_band_width(shape) < horned_band_px;
        if (!undetected && !blurred) continue;
        // A detected frame searches around its own limb fit, which the seeing may have pulled off, and every
        // frame around the nearest frames in time with a place, before it and after it: the filter is
        // changed by hand between crescents and beads and the camera may be knocked there, so the frame
        // may share the camera's place with either side but not both.
        std::vector<cv::Point2d> guesses;
        if (blurred) guesses.emplace_back(placed.sun[i]->cx, placed.sun[i]->cy);
        for (const auto& side : nearest_placed_around(placed, i)) {
            if (side) guesses.emplace_back(placed.sun[*side]->cx, placed.sun[*side]->cy);
        }
        if (guesses.empty()) continue;
        if (cancel && cancel->load()) throw Cancelled();
        std::optional<cv::Mat> image;
        try {
            image = imread_unicode(files[i], cv::IMREAD_COLOR, cancel);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
        if (!image || image->depth() != CV_8U) continue;
        if (const auto c = fit_thin_crescent_among(grey_of(*image), guesses, shape, 0.05 * placed.sun_r)) {
            detections[i] = Circle{c->x / f, c->y / f, placed.sun_r / f};
            ++n;
        }
    }
    return n;
}

std::string frame_list(const std::vector<std::size_t>& frames,
                       const std::vector<std::filesystem::path>& files, const char* joint) {
    std::string text;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (frames[k] >= files.size()) continue;
        if (!text.empty()) text += k + 1 == frames.size() ? joint : ", ";
        text += '\'';
        text += path_text(files[frames[k]].filename());
        text += '\'';
    }
    return text;
}

// The times are not trusted, and the user learns which frames gave them away and how.
std::string time_conflict_line(const TimeConflict& conflict,
                               const std::vector<std::filesystem::path>& files) {
    std::string why;
    switch (conflict.kind) {
        case TimeConflict::Kind::out_of_order:
            why = "Bild " + frame_list(conflict.frames, files, " und ") +
                  (conflict.frames.size() == 1 ? " wurde" : " wurden") +
                  " laut Aufnahmezeit vor dem jeweils vorangehenden Bild aufgenommen";
            break;
        case TimeConflict::Kind::too_fast:
            why = "zwischen " + frame_list(conflict.frames, files, " und ") + " müsste der Mond " +
                  format_fixed(conflict.speed_px_per_s, 3) + " px/s zurückgelegt haben, mehr als er kann";
            break;
        case TimeConflict::Kind::too_slow:
            why = "zwischen " + frame_list(conflict.frames, files, " und ") + " hätte sich der Mond nur " +
                  format_fixed(conflict.speed_px_per_s, 5) + " px/s bewegt, weit weniger als er sich bewegt";
            break;
        case TimeConflict::Kind::off_the_path:
            why = "die Stellung des Mondes in " + frame_list(conflict.frames, files, " und ") +
                  " passt nicht zu ihrer Aufnahmezeit";
            break;
    }
    return "  Hinweis: Die Aufnahmezeiten widersprechen den Bildern (" + why +
           "). Die Bildnummer dient als Zeitachse; bitte die Uhrzeiten der Bilder prüfen.";
}

}  // namespace

std::vector<bool> place_covered_frames(const std::vector<FrameRecord>& records,
                                       const std::vector<std::filesystem::path>& files,
                                       std::vector<std::optional<Circle>>& detections, int reduce_factor,
                                       const std::function<void(const std::string&)>& log,
                                       const CancelFlag& cancel) {
    const double f = static_cast<double>(reduce_factor);
    SeriesReadings readings;
    int n_photo = 0, n_dark = 0, n_unknown = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FrameRecord& rec = records[i];
        readings.phase.push_back(rec.phase);
        readings.time.push_back(rec.time);
        readings.moon.push_back(rec.moon);
        readings.sun_quality.push_back(rec.sun_quality);
        std::optional<Circle> sun;
        if (rec.phase == Phase::photosphere && detections[i])
            sun = Circle{detections[i]->cx * f, detections[i]->cy * f, detections[i]->r * f};
        readings.sun.push_back(sun);
        n_photo += rec.phase == Phase::photosphere;
        n_dark += rec.phase == Phase::dark_disc;
        n_unknown += rec.phase == Phase::unknown;
    }
    const SunPlacement placed = place_sun(readings);
    std::vector<std::optional<LimbFit>> dark_moons(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].phase == Phase::dark_disc) dark_moons[i] = records[i].moon;
    }
    std::vector<bool> vouched = self_vouching_fits(dark_moons);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Only a place taken from the frame's own moon carries that moon's soundness.
        if (!placed.motion) vouched[i] = false;
        if (records[i].phase != Phase::dark_disc) continue;
        // A covered frame's own detection (the corona's edge) is no position of the sun.
        detections[i].reset();
        if (const auto& c = placed.sun[i]) detections[i] = Circle{c->cx / f, c->cy / f, c->r / f};
    }
    log("  Finsternis: " + std::to_string(n_photo) +
        " Bilder mit sichtbarer Sonnenoberflaeche (partiell/ringfoermig)");
    log("  Finsternis: " + std::to_string(n_dark) +
        " Bilder mit dunkler Mondscheibe (Totalitaet, Perlen, Diamantring), " +
        std::to_string(placed.n_by_moon) + " am Mondrand und " + std::to_string(placed.n_by_path) +
        " auf der Sonnenbahn platziert");
    if (n_unknown > 0) log("  Finsternis: " + std::to_string(n_unknown) + " Bilder ohne erkennbare Phase");
    if (const int n_thin = place_thin_crescents(records, files, placed, detections, f, cancel); n_thin > 0) {
        log("  Finsternis: " + std::to_string(n_thin) +
            " Bilder mit schmaler Sichel an der Form von Sonne und Mond eingepasst");
    }
    if (placed.time_conflict) {
        log(time_conflict_line(*placed.time_conflict, files));
    } else if (placed.index_as_time) {
        log("  Hinweis: nicht alle Bilder tragen eine Aufnahmezeit (EXIF); die Bildnummer dient als "
            "Zeitachse.");
    }
    if (placed.motion) {
        const double mid = placed.motion->t0;
        log("  Mond relativ zur Sonne: " + format_fixed(placed.motion->speed(mid), 3) +
            (placed.index_as_time ? " px/Bild" : " px/s") + " (aus " + std::to_string(placed.motion->n_used) +
            " partiellen Bildern)");
    } else if (n_dark > 0) {
        log("  Mond relativ zur Sonne: nicht messbar (zu wenige partielle Bilder mit beiden Raendern)");
    }
    return vouched;
}

std::optional<std::string> totality_hint(const std::vector<std::filesystem::path>& unaccepted,
                                         int reduce_factor, const CancelFlag& cancel) {
    for (const auto& path : unaccepted) {
        if (cancel && cancel->load()) throw Cancelled();
        std::optional<cv::Mat> small;
        try {
            small = imread_unicode(path, reduce_flag_for(reduce_factor), cancel);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
        if (!small || small->depth() != CV_8U) continue;
        if (find_dark_disc(grey_of(*small), 1)) {
            return "  Hinweis: Bilder ohne gueltige Erkennung zeigen eine dunkle Scheibe mit hellem Ring "
                   "(Totalitaet einer Sonnenfinsternis?). Die Option \"Totale Finsternis\" richtet sie am "
                   "Mondrand aus.";
        }
    }
    return std::nullopt;
}

}  // namespace sun_align::eclipse
