// libjpeg driven the way OpenCV's JPEG decoder drives it, plus what OpenCV cannot offer: a progress
// monitor that ends a decode on cancel or after too many scans, and the warnings that tell a frame whose
// data ends early from a whole one. libjpeg reports errors by longjmp, so every call into it sits in a
// small function whose frame holds plain data only.
#include "files/jpeg_decode.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
// Kept after the C++ headers: jpeglib.h uses size_t and FILE without declaring them.
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>

#include "files/exif_orientation.hpp"
#include "files/image_header.hpp"
#include "sun_align/errors.hpp"

namespace sun_align::detail {
namespace {

enum class Stop { none, error, cancelled, too_many_scans };

struct Session {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    const std::atomic<bool>* cancel = nullptr;
    Stop stop = Stop::none;
    bool hit_end_of_file = false;         // the source ran dry; libjpeg made up an end marker
    bool entropy_data_missing = false;    // a scan needed bits beyond its data; libjpeg filled in zeros
    bool sequential_scans_split = false;  // the first scan holds only some of the components
    bool data_corrupt = false;            // bytes where a code or a marker belongs
};

Session& session_of(j_common_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }

[[noreturn]] void leave(Session& s, Stop why) {
    s.stop = why;
    std::longjmp(s.jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) { leave(session_of(cinfo), Stop::error); }

// Warnings go nowhere (libjpeg would print them); those that mean missing or damaged data are remembered.
// A copy cut short and padded (an interrupted transfer from a card) shows up as bytes that belong to no
// scan before the end: libjpeg decodes the padding as image data and only warns when it looks for the
// next marker. Notes on the metadata (an odd Adobe or ICC marker) say nothing about the pixels.
void on_message(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    Session& s = session_of(cinfo);
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
            s.hit_end_of_file = true;
            break;
        case JWRN_HIT_MARKER:
            s.entropy_data_missing = true;
            break;
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
            s.data_corrupt = true;
            break;
        default:
            break;
    }
    ++cinfo->err->num_warnings;
}

// Whether some coefficient of a progressive frame was not sent in full precision (a scan missing). Asked
// before the decode is finished: finishing frees the table it reads.
bool scans_missing(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode || cinfo.coef_bits == nullptr) return false;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0) return true;
    return false;
}

// Whether the pixels rest on data the file does not hold. The end of the file alone is no proof: the
// Huffman decoder reads ahead, so a file that lacks only its end marker runs dry after its last bit.
// A scan that needed more bits is; so is, when the file ended, a progressive frame whose coefficients
// were not all sent in full precision (`progressive_scans_missing`), or a sequential frame split into
// several scans.
bool data_ended_early(const Session& s, bool progressive_scans_missing) {
    if (s.entropy_data_missing || s.data_corrupt) return true;
    if (!s.hit_end_of_file) return false;
    if (s.cinfo.progressive_mode) return progressive_scans_missing;
    return s.sequential_scans_split;
}

void on_output(j_common_ptr) {}

// Called per row group while scans are read and per output row: often enough to stop within a moment.
void on_progress(j_common_ptr cinfo) {
    Session& s = session_of(cinfo);
    if (s.cancel && s.cancel->load(std::memory_order_relaxed)) leave(s, Stop::cancelled);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MAX_JPEG_SCANS)
        leave(s, Stop::too_many_scans);
}

// Creation itself can fail (out of memory) and reports that through error_exit as well.
bool create(Session& s) {
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&s.cinfo);
    return true;
}

bool read_header(Session& s, const std::vector<unsigned char>& bytes) {
    if (setjmp(s.jump)) return false;
    jpeg_mem_src(&s.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);  // Exif, for the orientation
    jpeg_read_header(&s.cinfo, TRUE);
    s.sequential_scans_split = s.cinfo.comps_in_scan < s.cinfo.num_components;
    return true;
}

bool compute_output_size(Session& s, int scale_denom) {
    if (setjmp(s.jump)) return false;
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = static_cast<unsigned>(scale_denom);
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// OpenCV's inverse-CMYK rule (Adobe files store the inks inverted).
void cmyk_to_bgr(const unsigned char* cmyk, unsigned char* bgr, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<unsigned char>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<unsigned char>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<unsigned char>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

enum class Rows { complete, short_read, failed };

// `out` was sized from the output dimensions; `cmyk_row` holds 4 samples per column.
Rows read_rows(Session& s, cv::Mat& out, unsigned char* cmyk_row) {
    if (setjmp(s.jump)) return Rows::failed;
    const bool cmyk = s.cinfo.num_components == 4;
    s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    s.cinfo.out_color_components = cmyk ? 4 : 3;
    jpeg_start_decompress(&s.cinfo);
    for (int y = 0; y < out.rows; ++y) {
        JSAMPROW row = cmyk ? cmyk_row : out.ptr<unsigned char>(y);
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) return Rows::short_read;
        if (cmyk) cmyk_to_bgr(cmyk_row, out.ptr<unsigned char>(y), s.cinfo.output_width);
    }
    return Rows::complete;
}

// Reads on to the end marker; OpenCV keeps the image whatever happens here, and so do we.
void finish(Session& s) {
    if (setjmp(s.jump)) return;
    jpeg_finish_decompress(&s.cinfo);
}

std::optional<unsigned> orientation_of(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1) return exif_orientation(m->data, m->data_length);
    return std::nullopt;
}

/// Owns libjpeg's state for one decode, so that every way out releases it.
class Decompressor {
  public:
    explicit Decompressor(const std::atomic<bool>* cancel) {
        s_.cancel = cancel;
        s_.cinfo.err = jpeg_std_error(&s_.errors);
        s_.errors.error_exit = on_error;
        s_.errors.emit_message = on_message;
        s_.errors.output_message = on_output;
        s_.cinfo.client_data = &s_;
        created_ = create(s_);
        s_.progress.progress_monitor = on_progress;
        s_.cinfo.progress = &s_.progress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&s_.cinfo); }  // safe after a failed creation too
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    Session& session() { return s_; }
    bool created() const { return created_; }

  private:
    Session s_;
    bool created_ = false;
};

}  // namespace

std::optional<ImageHeader> read_jpeg_header(const std::vector<unsigned char>& bytes) {
    Decompressor decompressor(nullptr);
    Session& s = decompressor.session();
    if (!decompressor.created() || !read_header(s, bytes)) return std::nullopt;
    ImageHeader h;
    h.format = FrameFormat::jpeg;
    h.width = s.cinfo.image_width;
    h.height = s.cinfo.image_height;
    h.bits_per_sample = s.cinfo.data_precision;
    h.channels = s.cinfo.num_components;
    h.progressive = s.cinfo.progressive_mode != 0;
    return h;
}

cv::Mat decode_jpeg(const std::vector<unsigned char>& bytes, int scale_denom, const std::atomic<bool>* cancel,
                    const std::string& name) {
    Decompressor decompressor(cancel);
    Session& s = decompressor.session();
    const auto stopped = [&]() -> cv::Mat {
        switch (s.stop) {
            case Stop::cancelled:
                throw Cancelled();
            case Stop::too_many_scans:
                throw Error(
                    fmt::format("JPEG mit zu vielen Durchgängen (mehr als {}): {}", MAX_JPEG_SCANS, name));
            default:
                return {};
        }
    };
    if (!decompressor.created()) throw Error("Zu wenig Speicher zum Dekodieren: " + name);
    if (!read_header(s, bytes)) return stopped();
    const std::uint64_t width = s.cinfo.image_width;
    const std::uint64_t height = s.cinfo.image_height;
    if (width * height > MAX_DECODED_PIXELS)
        throw Error(fmt::format("Bild zu groß ({} × {} Pixel): {}", width, height, name));
    if (!compute_output_size(s, scale_denom)) return stopped();
    // Saved markers live only until the decode ends.
    const std::optional<unsigned> orientation = orientation_of(s.cinfo);

    cv::Mat image(static_cast<int>(s.cinfo.output_height), static_cast<int>(s.cinfo.output_width), CV_8UC3);
    std::vector<unsigned char> cmyk_row(std::size_t{s.cinfo.output_width} * 4);
    const Rows rows = read_rows(s, image, cmyk_row.data());
    if (rows == Rows::failed) return stopped();
    // A progressive frame's scans are all read before its first row comes out.
    const bool progressive_scans_missing = scans_missing(s.cinfo);
    // Padding after the last row of a sequential frame is found only when the end marker is looked for.
    if (rows == Rows::complete) finish(s);
    if (s.stop == Stop::cancelled) throw Cancelled();
    if (data_ended_early(s, progressive_scans_missing))
        throw Error("Bilddaten unvollständig (Datei endet vorzeitig oder ist beschädigt): " + name);
    if (rows == Rows::short_read) return {};

    if (orientation) apply_exif_orientation(*orientation, image);
    return image;
}

}  // namespace sun_align::detail
