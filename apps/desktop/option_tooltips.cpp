// The options' explanations: what they change in the output, and when to change them.
#include "option_tooltips.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "result_panel.hpp"
#include "settings_panel.hpp"

namespace lumetra {

// Reads no option's value, so one call is enough, but every widget named here must already exist
// in `panel`. Neighbouring literals are joined without anything between them, so each piece that
// continues a sentence must end with its own space.
void explain_options(SettingsPanel& panel) {
    panel.var_sequential->setToolTip(
        QStringLiteral("Die ausgerichteten Bilder bekommen eine lückenlose Nummer vor ihrem Namen, so dass "
                       "Videoprogramme sie in der richtigen Reihenfolge lesen."));
    panel.var_numbers_only->setToolTip(
        QStringLiteral("Nur die Nummer als Dateiname, ohne den ursprünglichen Namen."));
    panel.var_normalize_scale->setToolTip(
        QStringLiteral("Bringt das Objekt in jedem Bild auf dieselbe Größe, z.B. wenn zwischendurch der "
                       "Zoom verstellt wurde."));
    panel.var_target->setToolTip(
        QStringLiteral("Wohin das Objekt gelegt wird: in die Mitte jedes Bildes oder an die mittlere "
                       "Position aller Bilder (weniger leerer Rand)."));
    // The 0 that switches smoothing off is an ordinary entry in this field, unlike the workers'
    // field, where leaving it empty has a meaning.
    panel.var_smooth->setToolTip(
        QStringLiteral("Glättet die gemessenen Positionen über so viele Bilder, damit kleine Messfehler "
                       "nicht als Zittern sichtbar werden. 0 schaltet die Glättung aus; empfohlen ist 0 für "
                       "ruhige Serien, 2 bis 5 bei unruhiger Luft."));
    panel.var_quality->setToolTip(
        QStringLiteral("Qualität der gespeicherten JPEG-Bilder (1 bis 100); höher heißt größere Dateien."));
    panel.var_show_advanced->setToolTip(QStringLiteral("Zeigt die Einstellungen der Erkennung."));
    // A factor of 4 has the detection see a 6000×4000 picture as 1500×1000, so one pixel there
    // stands for four along each side of the original.
    panel.var_reduce->setToolTip(
        QStringLiteral("Die Erkennung arbeitet auf einem um diesen Faktor verkleinerten Bild: schneller bei "
                       "großen Bildern, aber gröber. Das Ausrichten geschieht immer in voller Auflösung."));
    // The value is a percentage of the radius: at 10, with earlier frames near 500 pixels, a
    // radius of 540 passes and one of 600 counts as implausible.
    panel.var_radius_thresh->setToolTip(
        QStringLiteral("Wie weit der erkannte Radius von den vorigen Bildern abweichen darf, in Prozent, "
                       "bevor das Bild als unplausibel gilt (z.B. Wolke vor dem Objekt)."));
    // A multiple, not a pixel count: with a usual movement of 4 pixels, a factor of 3 accepts a
    // jump of up to about 12.
    panel.var_disp_factor->setToolTip(
        QStringLiteral("Wie weit das Objekt von einem Bild zum nächsten springen darf, als Vielfaches "
                       "seiner üblichen Bewegung, bevor das Bild als unplausibel gilt. Größer lässt mehr "
                       "durch, kleiner sortiert strenger aus."));
    panel.var_workers->setToolTip(
        QStringLiteral("Wie viele Bilder gleichzeitig bearbeitet werden. Leer: so viele, wie der Rechner "
                       "Prozessorkerne hat."));
    panel.var_derotate->setToolTip(
        QStringLiteral("Für Serien vom festen Stativ ohne Nachführung: das Bild des Himmels dreht sich mit "
                       "der Zeit. \u201eHimmelsnord bleibt oben\u201c hält die Richtung des ersten Bildes, "
                       "\u201eSonnennord oben\u201c stellt die Drehachse der Sonne senkrecht. Braucht "
                       "Aufnahmezeit und -ort jedes Bildes. Bei einer parallaktischen (äquatorialen) "
                       "Montierung ausgeschaltet lassen."));
    panel.var_body->setToolTip(QStringLiteral(
        "Welcher Himmelskörper fotografiert wurde; \u201eSonnennord oben\u201c gibt es nur für "
        "die Sonne."));
    // North is positive, so a place at 33.9 degrees south is entered as -33.9.
    panel.var_latitude->setToolTip(
        QStringLiteral("Geografische Breite des Aufnahmeorts in Grad, Nord positiv (z.B. 48.14), für "
                       "Bilder ohne GPS-Position. Leer: der Ort wird aus den Bildern gelesen."));
    // East is positive, so 74 degrees west is entered as -74.
    panel.var_longitude->setToolTip(
        QStringLiteral("Geografische Länge des Aufnahmeorts in Grad, Ost positiv (z.B. 11.58), für "
                       "Bilder ohne GPS-Position."));
    // The offset says how far the clock is ahead, so it is subtracted to reach UTC: 14:00 on a
    // camera at +02:00 is 12:00 UTC. The clock correction below works the other way and is added.
    panel.var_utc_offset->setToolTip(
        QStringLiteral("Wie weit die Kamerauhr der Weltzeit (UTC) voraus ist, z.B. +02:00 für "
                       "Sommerzeit in Mitteleuropa; nur für Bilder, die keine Zeitzone nennen."));
    // For a clock 90 seconds slow, a frame stamped 12:00:00 was taken at 12:01:30, which is what
    // adding +90 gives.
    panel.var_clock_offset->setToolTip(
        QStringLiteral("Sekunden, die zu jeder Aufnahmezeit addiert werden, wenn die Kamerauhr falsch ging: "
                       "+90 für eine Uhr, die 90 Sekunden nachging, -90 für eine, die vorging."));
    panel.var_output_format->setToolTip(QStringLiteral(
        "Format der gespeicherten Bilder. „wie die Quelle“ behält das Format jedes Bildes "
        "(Kamera-RAW wird 16-Bit-TIFF, eine SER-Aufnahme wieder eine SER-Datei, Videobilder PNG); "
        "TIFF und FITS behalten alle Bits, PNG bis 16 Bit, JPEG 8 Bit je Farbe."));
    // The cost in time reaches beyond the run: while this box is checked, the window's previews
    // use the precise detection too.
    panel.var_precise_limb->setToolTip(
        QStringLiteral("Misst den Rand des Objekts in voller Auflösung auf Bruchteile eines Pixels; genauer, "
                       "besonders bei schmalen Sicheln, aber langsamer."));
    panel.var_total_eclipse->setToolTip(
        QStringLiteral("Für eine totale Sonnenfinsternis: richtet auch die Bilder der Totalität, der "
                       "Perlschnur und des Diamantrings an der Sonne aus, über den Mondrand und die Bewegung "
                       "des Mondes gegenüber der Sonne. Nutzt die Aufnahmezeiten der Bilder."));
}

// Independent of explain_options, so the two may be called in either order; here too the group's
// widgets must exist first.
void explain_results(ResultPanel& results) {
    results.chk_crop->setToolTip(QStringLiteral("Schneidet jedes Bild auf ein Quadrat um das Objekt zu."));
    // Counted in diameters so that the crop follows the object's size: 1.5 around a disc 800
    // pixels wide gives a square of 1200.
    results.var_crop_diameters->setToolTip(
        QStringLiteral("Seitenlänge des Ausschnitts in Durchmessern des Objekts."));
    results.chk_video->setToolTip(
        QStringLiteral("Schreibt nach dem Lauf ein Video aus den ausgerichteten Bildern."));
    // The rate sets the film's length: 300 frames at 25 per second last 12 seconds.
    results.var_fps->setToolTip(QStringLiteral("Bilder pro Sekunde im Video."));
    // Unchecked, a 6000×4000 series becomes a film of 3840×2560, since the limit applies to the
    // longer side and the shape is kept.
    results.chk_video_full_size->setToolTip(
        QStringLiteral("Das Video in der Größe der Bilder statt höchstens 3840 Pixel an der längeren Seite. "
                       "Große Videos (z. B. 6000×4000) spielen viele Geräte nicht ab."));
    // Names only the rate and the size because the film is made from frames already saved; options
    // that shape the frames themselves need a new run.
    results.btn_remake_film->setToolTip(
        QStringLiteral("Schreibt das Video aus den Bildern des letzten Laufs neu, mit den Bildern/s und der "
                       "Größe, die jetzt eingestellt sind. Ein vorhandenes Video bleibt, bis das neue fertig "
                       "ist."));
}

}  // namespace lumetra
