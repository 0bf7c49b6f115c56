// Clean-up of an earlier run's frames, so that a folder never holds two runs mixed into one series, and
// of nothing that run did not write itself.
#include "outputs/earlier_outputs.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

namespace fs = std::filesystem;

// A record far beyond any real series is not a run's record; it is not read.
constexpr std::uintmax_t MAX_RECORD_BYTES = 64u * 1024u * 1024u;

constexpr std::string_view RECORD_HEADER = "lumetra-outputs 1";
constexpr std::size_t HASH_CHUNK = 1u << 20;

// Only a bare file name can name a frame of that folder: no folder part, no "." or "..".
bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    return name.find('\0') == std::string::npos;
}

// The run writes frames only in the formats of its sources; any other file is not its output.
bool has_image_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff";
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::optional<FileStamp> stamp_of(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    FileStamp stamp;
    stamp.name = path_text(file.filename());
    stamp.size = size;
    stamp.mtime_ns = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count());
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> chunk(HASH_CHUNK);
    std::uintmax_t total = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(got));
        total += got;
    }
    if (in.bad() || total != stamp.size) return std::nullopt;
    stamp.crc = static_cast<std::uint32_t>(crc);
    return stamp;
}

std::string record_text(const std::vector<FileStamp>& stamps) {
    std::string text(RECORD_HEADER);
    text += '\n';
    for (const auto& s : stamps) {
        text += std::to_string(s.size) + '\t' + std::to_string(s.mtime_ns) + '\t' + std::to_string(s.crc) +
                '\t' + s.name + '\n';
    }
    return text;
}

std::vector<FileStamp> parse_record(const std::string& text) {
    std::vector<FileStamp> stamps;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != RECORD_HEADER) return stamps;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string size;
        std::string mtime;
        std::string crc;
        FileStamp s;
        if (!std::getline(fields, size, '\t') || !std::getline(fields, mtime, '\t') ||
            !std::getline(fields, crc, '\t') || !std::getline(fields, s.name)) {
            continue;
        }
        const auto whole = [](const std::string& t, auto& value) {
            const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
            return err == std::errc() && end == t.data() + t.size() && !t.empty();
        };
        if (whole(size, s.size) && whole(mtime, s.mtime_ns) && whole(crc, s.crc))
            stamps.push_back(std::move(s));
    }
    return stamps;
}

EarlierOutputs read_earlier_outputs(const fs::path& output_dir) {
    EarlierOutputs earlier;
    earlier.output_dir = output_dir;
    const fs::path record = output_dir / OUTPUT_RECORD_NAME;
    std::error_code ec;
    const auto status = fs::symlink_status(record, ec);
    if (ec || !fs::is_regular_file(status)) return earlier;
    const auto size = fs::file_size(record, ec);
    if (ec || size > MAX_RECORD_BYTES) return earlier;
    std::ifstream in(record, std::ios::binary);
    if (!in) return earlier;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return earlier;
    earlier.frames = parse_record(text);
    return earlier;
}

EarlierCleanup remove_earlier_outputs(const EarlierOutputs& earlier,
                                      const std::vector<std::optional<fs::path>>& planned,
                                      const std::vector<fs::path>& sources,
                                      const std::vector<fs::path>& keep) {
    EarlierCleanup cleanup;
    if (earlier.frames.empty()) return cleanup;

    std::set<std::string> planned_names;
    for (const auto& p : planned) {
        if (p) planned_names.insert(path_text(p->filename()));
    }
    std::set<fs::path> protected_paths;
    for (const auto& s : sources) protected_paths.insert(resolved(s));
    for (const auto& k : keep) protected_paths.insert(resolved(k));
    protected_paths.insert(resolved(earlier.output_dir / "alignment_log.csv"));
    protected_paths.insert(resolved(earlier.output_dir / OUTPUT_RECORD_NAME));

    std::set<std::string> seen;
    for (const auto& listed : earlier.frames) {
        const std::string& name = listed.name;
        if (!is_plain_name(name) || !has_image_extension(name)) continue;
        if (planned_names.count(name) > 0 || !seen.insert(name).second) continue;
        const fs::path candidate = earlier.output_dir / path_from_text(name);
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        if (ec || !fs::exists(status)) continue;  // gone
        if (!fs::is_regular_file(status) || protected_paths.count(resolved(candidate)) > 0) {
            ++cleanup.changed;  // a link, a folder or a file this run must keep now stands there
            continue;
        }
        if (stamp_of(candidate) != std::optional<FileStamp>(listed)) {
            ++cleanup.changed;
            continue;
        }
        if (fs::remove(candidate, ec)) {
            ++cleanup.removed;
        } else if (ec) {
            cleanup.failures.push_back(name + ": " + ec.message());
        }
    }
    return cleanup;
}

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
        if (!ec && static_cast<std::int64_t>(mtime_ns) == listed.mtime_ns) ++count;
    }
    return count;
}

}  // namespace sun_align
