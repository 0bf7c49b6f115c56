// Clean-up of an earlier run's frames, so that a folder never holds two runs mixed into one series, and
// of nothing that run did not write itself.
#include "outputs/earlier_outputs.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "files/system_reason.hpp"
#include "files/whole_file.hpp"
#include "formats/container_frame.hpp"
#include "outputs/output_guard.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

namespace fs = std::filesystem;

// A record far beyond any real series is not a run's record; it is not read.
constexpr std::uintmax_t MAX_RECORD_BYTES = 64u * 1024u * 1024u;

// First line of every record. parse_record wants it exactly and otherwise returns no entries, so
// after a change here the frames listed in existing records are no longer cleaned up.
constexpr std::string_view RECORD_HEADER = "lumetra-outputs 1";

// Only a bare file name can name a frame of that folder: no folder part, no "." or "..".
bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both slashes and the colon are refused on every platform, so neither a subfolder nor a drive
    // prefix such as C: can lead out of the folder.
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    // System calls end a path at the first NUL, so a name with one inside could be checked as one
    // file and opened as another.
    return name.find('\0') == std::string::npos;
}

// The run writes frames only in the formats of its sources; any other file is not its output.
bool has_image_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff" ||
           ext == ".fits" || ext == ".fit" || ext == ".fts" || ext == ".ser";
}

// The names of the regular files and links directly in `dir`; none when it cannot be listed.
std::set<std::string, std::less<>> plain_files_in(const fs::path& dir) {
    // The transparent comparison lets callers look up a string_view without building a string for
    // it.
    std::set<std::string, std::less<>> names;
    std::error_code ec;
    // An error in the middle of the listing ends the loop and keeps the names found so far. A
    // missing name only means that its file is left alone.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        // The entry itself is examined, not what a link points to, so a dangling link is listed
        // too.
        const auto status = it->symlink_status(kind_ec);
        if (kind_ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
        try {
            names.insert(path_text(it->path().filename()));
        } catch (const std::exception&) {
            // a name that is no text cannot be one the record lists
        }
    }
    return names;
}

// Brings different spellings of one path to a single form, so that protected files can be compared
// as paths. weakly_canonical also accepts a path whose last parts do not exist yet. When the file
// system reports an error, the path is only normalised as text.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

// Returns nothing when the file cannot be read. Callers take that as no match, so an unreadable
// file is neither removed nor reported as unchanged.
std::optional<FileStamp> stamp_of(const fs::path& file) {
    // Size, time and content from one descriptor, opened without following a link and never waiting on
    // a pipe swapped in: the stamp describes one file.
    try {
        // This call returns zlib's starting value; each chunk then continues the checksum, so the
        // file need not be held in memory as a whole.
        uLong crc = crc32(0L, Z_NULL, 0);
        const OpenedFile opened = read_own_file_chunks(file, [&crc](std::span<const unsigned char> chunk) {
            crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
        });
        FileStamp stamp;
        stamp.name = path_text(file.filename());
        stamp.size = opened.size;
        stamp.mtime_ns = opened.mtime_ns;
        stamp.crc = static_cast<std::uint32_t>(crc);
        return stamp;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// One line per file: size, time, checksum and name with tabs between them, for example 2048, 1700,
// 99, a.png. The name comes last because parse_record takes everything after the third tab as the
// name, so a tab inside it survives.
std::string record_text(const std::vector<FileStamp>& stamps) {
    std::string text(RECORD_HEADER);
    text += '\n';
    for (const auto& s : stamps) {
        text += std::to_string(s.size) + '\t' + std::to_string(s.mtime_ns) + '\t' + std::to_string(s.crc) +
                '\t' + s.name + '\n';
    }
    return text;
}

// A malformed line is skipped and the lines after it still count. wanted sees each name as a view
// into text and may turn it down; an empty function accepts them all.
std::vector<FileStamp> parse_record(std::string_view text,
                                    const std::function<bool(std::string_view)>& wanted) {
    std::vector<FileStamp> stamps;
    // Takes one line off the front of text. The last line needs no line break, and an empty line
    // in between comes back as an empty view, not as the end.
    const auto next_line = [&text]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return line;
    };
    const auto header = next_line();
    if (!header || *header != RECORD_HEADER) return stamps;
    while (const auto line = next_line()) {
        std::string_view rest = *line;
        // A field counts only when a tab follows it, so a line cut off within its numbers yields
        // nothing here and is skipped.
        const auto field = [&rest]() -> std::optional<std::string_view> {
            const auto tab = rest.find('\t');
            if (tab == std::string_view::npos) return std::nullopt;
            const std::string_view f = rest.substr(0, tab);
            rest.remove_prefix(tab + 1);
            return f;
        };
        // The type of value decides the range: a number too large for it is refused, as is one
        // with trailing text such as 12x.
        const auto whole = [](std::optional<std::string_view> t, auto& value) {
            if (!t || t->empty()) return false;
            const auto [end, err] = std::from_chars(t->data(), t->data() + t->size(), value);
            return err == std::errc() && end == t->data() + t->size();
        };
        FileStamp s;
        // The operands run from left to right and each field() call consumes its column, so this
        // order must match the one in record_text.
        if (!whole(field(), s.size) || !whole(field(), s.mtime_ns) || !whole(field(), s.crc)) continue;
        if (rest.empty()) continue;
        // Asked before the name is copied: a line turned down costs no allocation.
        if (wanted && !wanted(rest)) continue;
        s.name = std::string(rest);
        stamps.push_back(std::move(s));
    }
    return stamps;
}

// A record that is missing, unreadable or not read whole gives an empty list, and
// remove_earlier_outputs then deletes nothing.
EarlierOutputs read_earlier_outputs(const fs::path& output_dir) {
    EarlierOutputs earlier;
    earlier.output_dir = output_dir;
    FileBytes record;
    try {
        record = read_own_file_bytes(output_dir / OUTPUT_RECORD_NAME, MAX_RECORD_BYTES);
    } catch (const std::system_error&) {
        return earlier;
    }
    if (!record.whole) return earlier;
    // Only names that stand in the folder now can be cleaned up: whatever the record claims beyond them
    // costs a lookup per line and no memory, so a forged record costs what the folder costs.
    const std::set<std::string, std::less<>> present = plain_files_in(output_dir);
    // Names accepted so far; when a name is listed twice, its first acceptable line counts.
    std::set<std::string, std::less<>> taken;
    earlier.frames = parse_record(
        std::string_view(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()),
        [&](std::string_view name) {
            // Both lookups work on the view, so a string is built only for a name that is in the
            // folder and still new.
            if (present.find(name) == present.end() || taken.find(name) != taken.end()) return false;
            const std::string text(name);
            // The insertion stands last, so that a name refused by the other checks is not marked
            // as taken.
            return is_plain_name(text) && has_image_extension(text) && taken.insert(text).second;
        });
    return earlier;
}

// Deletes a listed file only if the new run does not plan its name, it is not protected, it is a
// regular file and it still matches its stamp. A file that fails one of the last three tests stays
// and counts as changed; one that is planned or already gone is not counted at all.
EarlierCleanup remove_earlier_outputs(const EarlierOutputs& earlier,
                                      const std::vector<std::optional<fs::path>>& planned,
                                      const std::vector<fs::path>& sources,
                                      const std::vector<fs::path>& keep) {
    EarlierCleanup cleanup;
    if (earlier.frames.empty()) return cleanup;

    std::set<std::string> planned_names;
    for (const auto& p : planned) {
        // Names are compared by the file that holds the frame, so a planned frame inside a
        // recording spares the recording.
        if (p) planned_names.insert(path_text(file_of_frame(*p).filename()));
    }
    std::set<fs::path> protected_paths;
    for (const auto& s : sources) protected_paths.insert(resolved(s));
    for (const auto& k : keep) protected_paths.insert(resolved(k));
    // The log and the record are protected even when the caller does not pass them in keep.
    protected_paths.insert(resolved(earlier.output_dir / ALIGNMENT_LOG_NAME));
    protected_paths.insert(resolved(earlier.output_dir / OUTPUT_RECORD_NAME));

    std::set<std::string> seen;
    for (const auto& listed : earlier.frames) {
        const std::string& name = listed.name;
        // The names are tested again at the point of deletion, so a list that did not come through
        // read_earlier_outputs is held to the same rules.
        if (!is_plain_name(name) || !has_image_extension(name)) continue;
        // Without seen, a name listed twice would be counted twice as changed.
        if (planned_names.count(name) > 0 || !seen.insert(name).second) continue;
        const fs::path candidate = earlier.output_dir / path_from_text(name);
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        if (ec || !fs::exists(status)) continue;  // gone
        if (!fs::is_regular_file(status) || protected_paths.count(resolved(candidate)) > 0) {
            ++cleanup.changed;  // a link, a folder or a file this run must keep now stands there
            continue;
        }
        // This comparison reads the whole file, so it comes after the cheaper tests. An unreadable
        // file gives an empty optional, which never equals a filled one, and the file stays.
        if (stamp_of(candidate) != std::optional<FileStamp>(listed)) {
            ++cleanup.changed;
            continue;
        }
        // remove returns false without an error when the file has vanished in the meantime; that
        // is neither a removal nor a failure.
        if (fs::remove(candidate, ec)) {
            ++cleanup.removed;
        } else if (ec) {
            cleanup.failures.push_back(name + ": " + system_reason(ec));
        }
    }
    return cleanup;
}

// Each failure gets a line of its own, removed and changed files one summary line each. A clean-up
// that did nothing gives no lines.
std::vector<std::string> cleanup_log_lines(const EarlierCleanup& cleanup) {
    std::vector<std::string> lines;
    for (const auto& failure : cleanup.failures) {
        lines.push_back("  Hinweis: Bild eines frueheren Laufs konnte nicht entfernt werden: " + failure);
    }
    if (cleanup.removed > 0) {
        lines.push_back("  Hinweis: " + std::to_string(cleanup.removed) +
                        " Bilder eines frueheren Laufs entfernt.");
    }
    if (cleanup.changed > 0) {
        lines.push_back(
            "  Hinweis: " + std::to_string(cleanup.changed) +
            (cleanup.changed == 1
                 ? " Datei eines frueheren Laufs wurde seither veraendert und bleibt erhalten."
                 : " Dateien eines frueheren Laufs wurden seither veraendert und bleiben erhalten."));
    }
    return lines;
}

}  // namespace sun_align::detail

namespace sun_align {

// Compares just size and time and reads no frame contents, which keeps it quick. The number can
// therefore differ from what remove_earlier_outputs deletes, as that also compares checksums and
// spares planned and protected files.
int earlier_frame_count(const std::filesystem::path& output_dir) {
    namespace fs = std::filesystem;
    const detail::EarlierOutputs earlier = detail::read_earlier_outputs(output_dir);
    std::set<std::string> seen;
    int count = 0;
    for (const auto& listed : earlier.frames) {
        if (!detail::is_plain_name(listed.name) || !detail::has_image_extension(listed.name)) continue;
        if (!seen.insert(listed.name).second) continue;
        const fs::path file = output_dir / path_from_text(listed.name);
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) continue;
        const auto size = fs::file_size(file, ec);
        if (ec || size != listed.size) continue;
        const auto mtime = fs::last_write_time(file, ec);
        const auto mtime_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
        // ec is tested before the comparison counts, because a failed last_write_time gives no
        // real time to compare.
        if (!ec && static_cast<std::int64_t>(mtime_ns) == listed.mtime_ns) ++count;
    }
    return count;
}

}  // namespace sun_align

namespace sun_align {

namespace {

// Like read_earlier_outputs, but without the test for an image extension, so files of other kinds
// stay listed when the record is rewritten. Entries whose file is no longer in the folder drop
// out.
std::vector<detail::FileStamp> record_entries(const std::filesystem::path& output_dir) {
    try {
        const detail::FileBytes record =
            detail::read_own_file_bytes(output_dir / OUTPUT_RECORD_NAME, detail::MAX_RECORD_BYTES);
        if (!record.whole) return {};
        const std::set<std::string, std::less<>> present = detail::plain_files_in(output_dir);
        std::set<std::string, std::less<>> taken;
        return detail::parse_record(
            std::string_view(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()),
            [&](std::string_view name) {
                if (present.find(name) == present.end() || taken.find(name) != taken.end()) return false;
                const std::string text(name);
                return detail::is_plain_name(text) && taken.insert(text).second;
            });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

// Returns the entry only if the file still has the recorded size, time and checksum, which means
// reading it again in full. A name with a folder part is refused before the record is opened.
std::optional<RecordedOutput> recorded_output(const std::filesystem::path& output_dir,
                                              const std::string& name) {
    if (!detail::is_plain_name(name)) return std::nullopt;
    for (const auto& listed : record_entries(output_dir)) {
        if (listed.name != name) continue;
        const RecordedOutput found{output_dir / path_from_text(name), listed.size, listed.mtime_ns,
                                   listed.crc};
        if (still_as_recorded(found)) return found;
    }
    return std::nullopt;
}

// A file that is gone or unreadable has no stamp and counts as changed. The stamp is taken anew on
// each call, so the answer holds only for that moment.
bool still_as_recorded(const RecordedOutput& output) {
    const auto now = detail::stamp_of(output.file);
    return now && now->size == output.size && now->mtime_ns == output.mtime_ns && now->crc == output.crc;
}

// Call this after the file has been written, because its stamp is taken from the disk. Nothing
// happens when the run keeps no record, the file lies outside the output folder or it cannot be
// read.
void add_to_output_record(const RunOutputs& run, const std::filesystem::path& file) {
    if (run.record.empty() || !file.has_parent_path() ||
        !detail::same_folder(file.parent_path(), run.output_dir))
        return;
    const auto stamp = detail::stamp_of(file);
    if (!stamp) return;
    std::vector<detail::FileStamp> entries = record_entries(run.output_dir);
    // The old entry must go first: readers accept one line per name, and a stale one could be the
    // line they take.
    std::erase_if(entries, [&](const detail::FileStamp& e) { return e.name == stamp->name; });
    entries.push_back(*stamp);
    // Sorting by name makes the record's text independent of the order in which files were added.
    std::sort(entries.begin(), entries.end(),
              [](const detail::FileStamp& a, const detail::FileStamp& b) { return a.name < b.name; });
    // Checked before the write, so that an exception here leaves the existing record as it was.
    check_output(run, run.record, OutputKind::record);
    write_output_file(run.record, detail::record_text(entries));
}

}  // namespace sun_align
