// The last run's settings in the desktop's own settings store.
#include "remembered_settings.hpp"

#include <QString>

#include "qt_text.hpp"

namespace lumetra {
namespace {

// Writes the form's fields to a settings group and reads them back, and keeps a list of recent
// input folders outside that group. The "input" key doubles as the sign that a run was stored:
// without it nothing is returned. Each key is spelled once for writing and once for reading, and
// the two must match, or the field silently falls back to its default. Reading takes a const
// store, which cannot enter a group, so it builds full keys such as last_run/input.
constexpr const char* kGroup = "last_run";

// Accepts the values 0 to count - 1. With count 2, a stored 0 or 1 is taken, while 2, -1, text or
// a missing key gives the fallback. An enum that gains a value needs a higher count at its call,
// or the new choice is stored but not read back.
template <typename Enum>
Enum enum_or(const QSettings& store, const QString& key, Enum fallback, int count) {
    bool ok = false;
    const int value = store.value(key).toInt(&ok);
    return ok && value >= 0 && value < count ? static_cast<Enum>(value) : fallback;
}

}  // namespace

void remember_fields(QSettings& store, const RunFields& f) {
    store.beginGroup(kGroup);
    store.setValue("input", qstr(f.input));
    // Text fields are stored as typed, without a check, so even an invalid entry comes back as the
    // user left it.
    store.setValue("output", qstr(f.output));
    store.setValue("smooth", qstr(f.smooth));
    store.setValue("quality", qstr(f.quality));
    store.setValue("radius_thresh", qstr(f.radius_thresh));
    store.setValue("disp_factor", qstr(f.disp_factor));
    store.setValue("reduce_factor", f.reduce_factor);
    store.setValue("workers", qstr(f.workers));
    // Enums are stored as their numbers, so reordering an enum changes what existing settings
    // mean.
    store.setValue("target", static_cast<int>(f.target));
    store.setValue("normalize_scale", f.normalize_scale);
    store.setValue("sequential_names", f.sequential_names);
    store.setValue("numbers_only", f.numbers_only);
    store.setValue("precise_limb", f.precise_limb);
    store.setValue("total_eclipse", f.total_eclipse);
    store.setValue("output_format", static_cast<int>(f.output_format));
    store.setValue("derotate", static_cast<int>(f.derotate));
    store.setValue("body", static_cast<int>(f.body));
    store.setValue("latitude", qstr(f.latitude));
    store.setValue("longitude", qstr(f.longitude));
    store.setValue("utc_offset", qstr(f.utc_offset));
    store.setValue("clock_offset", qstr(f.clock_offset));
    store.setValue("crop", f.crop);
    store.setValue("crop_diameters", qstr(f.crop_diameters));
    store.setValue("video", f.video);
    store.setValue("fps", qstr(f.fps));
    store.setValue("video_full_size", f.video_full_size);
    // The group must be closed again, or later keys on this store would land inside it.
    store.endGroup();
    store.sync();
}

std::optional<RunFields> remembered_fields(const QSettings& store) {
    const QString group = QString::fromLatin1(kGroup) + "/";
    if (!store.contains(group + "input")) return std::nullopt;
    // Only a missing key gives the fallback; a text stored as empty comes back empty.
    const auto text = [&](const char* key, const std::string& fallback) {
        const QVariant v = store.value(group + key);
        return v.isValid() ? utf8(v.toString()) : fallback;
    };
    // Some stores hand booleans back as text; toBool reads "false", "0" and an empty text as
    // false.
    const auto flag = [&](const char* key, bool fallback) {
        const QVariant v = store.value(group + key);
        return v.isValid() ? v.toBool() : fallback;
    };
    // A fresh RunFields supplies each default, so a key the store lacks leaves its field
    // unchanged.
    RunFields f;
    f.input = text("input", f.input);
    f.output = text("output", f.output);
    f.smooth = text("smooth", f.smooth);
    f.quality = text("quality", f.quality);
    f.radius_thresh = text("radius_thresh", f.radius_thresh);
    f.disp_factor = text("disp_factor", f.disp_factor);
    // A missing or unreadable value converts to 0, which is not among the four accepted factors,
    // so the default stays; a stored 3 is refused too.
    if (const int r = store.value(group + "reduce_factor").toInt(); r == 1 || r == 2 || r == 4 || r == 8)
        f.reduce_factor = r;
    f.workers = text("workers", f.workers);
    f.target = enum_or(store, group + "target", f.target, 2);
    f.normalize_scale = flag("normalize_scale", f.normalize_scale);
    f.sequential_names = flag("sequential_names", f.sequential_names);
    // Needs sequential_names to be read first: if that is off, this is off whatever was stored.
    f.numbers_only = f.sequential_names && flag("numbers_only", f.numbers_only);
    f.precise_limb = flag("precise_limb", f.precise_limb);
    f.total_eclipse = flag("total_eclipse", f.total_eclipse);
    f.output_format = enum_or(store, group + "output_format", f.output_format, 5);
    f.derotate = enum_or(store, group + "derotate", f.derotate, 3);
    f.body = enum_or(store, group + "body", f.body, 2);
    f.latitude = text("latitude", f.latitude);
    f.longitude = text("longitude", f.longitude);
    f.utc_offset = text("utc_offset", f.utc_offset);
    f.clock_offset = text("clock_offset", f.clock_offset);
    f.crop = flag("crop", f.crop);
    f.crop_diameters = text("crop_diameters", f.crop_diameters);
    f.video = flag("video", f.video);
    f.fps = text("fps", f.fps);
    f.video_full_size = flag("video_full_size", f.video_full_size);
    return f;
}

// Removing before prepending moves a known folder to the front. With limit 3, A, B, C becomes B,
// A, C after B and then D, B, A after D. Folders are compared as exact text.
void remember_input_folder(QSettings& store, const QString& folder, int limit) {
    QStringList folders = recent_input_folders(store);
    folders.removeAll(folder);
    folders.prepend(folder);
    while (folders.size() > limit) folders.removeLast();
    store.setValue("recent_input_folders", folders);
    store.sync();
}

QStringList recent_input_folders(const QSettings& store) {
    return store.value("recent_input_folders").toStringList();
}

}  // namespace lumetra
