// Image files: whole files move between disk and memory through the platform's own file functions,
// and OpenCV only ever sees bytes in memory, so paths with any characters work.
#include "sun_align/image_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include "image_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

[[noreturn]] void throw_file_error(const fs::path& path, std::error_code ec) {
    throw Error(fmt::format("{}: {}", ec.message(), path_text(path)));
}

// The reason of the last failed stream operation; streams do not report one themselves.
std::error_code last_system_error(std::errc fallback) {
    const int err = errno;
    return err != 0 ? std::error_code(err, std::generic_category()) : std::make_error_code(fallback);
}

// OpenCV's messages end in a newline; a log line must not.
std::string opencv_message(const cv::Exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::vector<unsigned char> read_whole_file(const fs::path& path) {
    std::error_code ec;
    // file_size refuses folders and anything that is not a regular file, so opening can never block.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw_file_error(path, ec);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_file_error(path, last_system_error(std::errc::permission_denied));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    errno = 0;
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw_file_error(path, last_system_error(std::errc::io_error));
    bytes.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return bytes;
}

// A corrupt or hostile header may claim a frame whose decode would take gigabytes.
void check_claimed_size(const std::vector<unsigned char>& bytes, const fs::path& path) {
    const auto size = detail::claimed_image_size(bytes);
    if (!size) return;
    if (std::uint64_t{size->width} * size->height > detail::MAX_DECODED_PIXELS)
        throw Error(
            fmt::format("Bild zu groß ({} × {} Pixel): {}", size->width, size->height, path_text(path)));
}

// The last dot of the last component starts the extension, unless only dots stand before it.
std::string encoding_extension(const fs::path& path) {
    const std::string name = path_text(path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    if (name.find_first_not_of('.') >= dot) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

int truncated_quality(double jpeg_quality) {
    if (std::isnan(jpeg_quality)) throw Error("Ungültige JPEG-Qualität");
    const double t = std::trunc(jpeg_quality);
    return static_cast<int>(std::clamp(t, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

fs::path temporary_sibling(const fs::path& path) {
    std::random_device rd;
    const std::uint64_t tag = (std::uint64_t{rd()} << 32) ^ rd();
    return path.parent_path() / fmt::format(".lumetra-{:016x}.tmp", tag);
}

// The buffer goes to a temporary file beside the target, which then replaces the target in one
// rename: an existing frame is never left half-written, and a failed write leaves nothing behind.
void write_whole_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    const fs::path tmp = temporary_sibling(path);
    std::error_code failure;
    {
        errno = 0;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw_file_error(path, last_system_error(std::errc::io_error));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) failure = last_system_error(std::errc::io_error);
    }
    if (!failure) fs::rename(tmp, path, failure);
    if (failure) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw_file_error(path, failure);
    }
}

}  // namespace

int reduce_flag_for(int reduce_factor) {
    for (const auto& entry : REDUCE_FLAGS)
        if (entry.factor == reduce_factor) return entry.imread_flag;
    return cv::IMREAD_REDUCED_COLOR_2;
}

std::vector<fs::path> find_input_files(const fs::path& input_dir, const std::vector<std::string>& patterns) {
    std::vector<std::string> used(patterns);
    if (used.empty()) used.assign(DEFAULT_PATTERNS.begin(), DEFAULT_PATTERNS.end());
    try {
        std::error_code ec;
        fs::directory_iterator it(input_dir, ec);
        if (ec) return {};
        std::vector<std::pair<std::string, fs::path>> found;  // (sort key, path)
        while (it != fs::directory_iterator()) {
            const fs::path name = it->path().filename();
            const std::string name_text = path_text(name);
            const bool wanted = std::any_of(used.begin(), used.end(), [&](const std::string& pattern) {
                return matches_pattern(name_text, pattern);
            });
            if (wanted) {
                fs::path joined = input_dir / name;
                found.emplace_back(path_text(joined), std::move(joined));
            }
            it.increment(ec);
            if (ec) return {};
        }
        // UTF-8 byte order is code point order, and std::string compares bytes as unsigned.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        found.erase(std::unique(found.begin(), found.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    found.end());
        std::vector<fs::path> result;
        result.reserve(found.size());
        for (auto& entry : found) result.push_back(std::move(entry.second));
        return result;
    } catch (const std::system_error&) {
        return {};  // a folder that cannot be listed holds no frames
    } catch (const std::range_error&) {
        return {};  // a name that cannot be converted to text
    }
}

std::optional<cv::Mat> imread_unicode(const fs::path& path, int flags) {
    const std::vector<unsigned char> bytes = read_whole_file(path);
    // An empty buffer still goes to OpenCV, which refuses it with an error.
    if (!bytes.empty() && !detail::has_frame_signature(bytes)) return std::nullopt;
    check_claimed_size(bytes, path);
    cv::Mat image;
    try {
        // Always a fresh result: decoding into a reused Mat can hand back the previous frame when the
        // header cannot be parsed. An empty buffer is refused by OpenCV with an error.
        image = cv::imdecode(bytes, flags);
    } catch (const cv::Exception& e) {
        throw Error(opencv_message(e));
    }
    if (image.empty()) return std::nullopt;
    return image;
}

void imwrite_unicode(const fs::path& path, const cv::Mat& img, double jpeg_quality,
                     const EncodedHook& before_write) {
    const std::string ext = encoding_extension(path);
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") {
        params = {cv::IMWRITE_JPEG_QUALITY, truncated_quality(jpeg_quality)};
    } else if (ext == ".png") {
        params = {cv::IMWRITE_PNG_COMPRESSION, 3};
    }
    std::vector<unsigned char> encoded;
    bool ok = false;
    try {
        ok = cv::imencode(ext, img, encoded, params);
    } catch (const cv::Exception& e) {
        throw Error(opencv_message(e));
    }
    if (!ok) throw Error("Konnte Bild nicht kodieren: " + path_text(path));
    if (before_write) before_write(encoded);
    write_whole_file(path, encoded);
}

}  // namespace sun_align
