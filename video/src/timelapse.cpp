// Frames to an H.264 MP4 with FFmpeg's libraries; the next frame is decoded while one is encoded.
#include "lumetra_video/timelapse.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;
using sun_align::Error;
using sun_align::path_text;

// FFmpeg's own texts are English; the ones a film can meet are said in the program's words.
std::string av_message(int code) {
    switch (code) {
        case AVERROR_INVALIDDATA:
            return "ungültige Daten";
        case AVERROR_EOF:
            return "Daten enden vorzeitig";
        case AVERROR_ENCODER_NOT_FOUND:
            return "Kodierer nicht gefunden";
        case AVERROR_DECODER_NOT_FOUND:
            return "Dekodierer nicht gefunden";
        case AVERROR_MUXER_NOT_FOUND:
            return "Container-Format nicht gefunden";
        case AVERROR_BUG:
        case AVERROR_BUG2:
        case AVERROR_EXTERNAL:
        case AVERROR_UNKNOWN:
            return "interner Fehler der Videobibliothek (" + std::to_string(code) + ")";
        default:
            break;
    }
    // AVERROR(e) is -e for the system's error numbers.
    if (code < 0 && code > -4096)
        return sun_align::system_reason(std::error_code(-code, std::generic_category()));
    return "Fehler " + std::to_string(code) + " der Videobibliothek";
}

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

/// The film's bytes go to the core's guarded file, never to a name FFmpeg would parse as a URL. The
/// callbacks run inside FFmpeg's C code: an error is kept here and reported as an I/O error.
struct FilmSink {
    sun_align::OutputFile* file = nullptr;
    std::string error;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int sink_write(void* opaque, const uint8_t* buf, int size) {
#else
int sink_write(void* opaque, uint8_t* buf, int size) {
#endif
    auto* sink = static_cast<FilmSink*>(opaque);
    try {
        sink->file->write(
            std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size)));
        return size;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return AVERROR(EIO);
    }
}

int64_t sink_seek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<FilmSink*>(opaque);
    try {
        if ((whence & AVSEEK_SIZE) != 0) return sink->file->size();
        return sink->file->seek(offset, whence & ~AVSEEK_FORCE);
    } catch (const std::exception& e) {
        sink->error = e.what();
        return AVERROR(EIO);
    }
}

constexpr int SINK_BUFFER_BYTES = 1 << 16;

/// Everything FFmpeg hands out for one film, released in the right order whatever way the export ends.
/// The film's file goes with it unless it was put in place.
class Film {
  public:
    Film() = default;
    Film(const Film&) = delete;
    Film& operator=(const Film&) = delete;
    ~Film() {
        sws_freeContext(sws);
        sws_freeContext(to_bgr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_free_context(format);  // custom I/O: the context below is not its to close
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;     ///< decoded frame (or BGR canvas) to the encoder's YUV
    SwsContext* to_bgr = nullptr;  ///< a frame of another size to BGR, for placing it
    cv::Size first;                ///< the first frame's size, which the film shows whole
    double scale = 1.0;            ///< film pixels per frame pixel; 1 when the film keeps the full size
    AVIOContext* io = nullptr;
    FilmSink sink;
    std::unique_ptr<sun_align::OutputFile> file;
};

void check(int code, const std::string& what) {
    if (code < 0) throw Error("Video: " + what + " (" + av_message(code) + ")");
}

// FFmpeg turns every failed write of ours into a plain I/O error; the sink kept the real reason (a full
// disk, a folder that became read-only), in German, and that is what the user is told.
void check_written(const Film& film, int code, const std::string& what) {
    if (code < 0 && !film.sink.error.empty()) throw Error(film.sink.error);
    check(code, what);
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

[[noreturn]] void unreadable(const fs::path& path, const std::string& why = {}) {
    throw Error("Bild '" + name_of(path) + "' konnte für das Video nicht gelesen werden" +
                (why.empty() ? std::string(".") : ": " + why));
}

AVCodecID codec_for(const fs::path& path) {
    std::string ext = path_text(path.extension());
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".jpg" || ext == ".jpeg") return AV_CODEC_ID_MJPEG;
    if (ext == ".png") return AV_CODEC_ID_PNG;
    if (ext == ".tif" || ext == ".tiff") return AV_CODEC_ID_TIFF;
    return AV_CODEC_ID_NONE;
}

// Decoded by FFmpeg's own image decoders, as its command-line tool does: a JPEG stays in its YCbCr 4:2:0
// and only changes range on the way to the encoder, instead of a round trip through RGB that doubles the
// chroma noise the encoder has to spend bits on. The file is read whole, so any path works.
FramePtr read_frame(const fs::path& path) {
    const AVCodecID id = codec_for(path);
    if (id == AV_CODEC_ID_NONE) unreadable(path, "unbekanntes Format");
    std::vector<unsigned char> bytes;
    try {
        bytes = sun_align::read_frame_bytes(path);
    } catch (const Error& e) {
        unreadable(path, e.what());
    }
    const auto size = static_cast<std::streamoff>(bytes.size());
    if (size <= 0 || size > std::numeric_limits<int>::max() / 2) unreadable(path);

    // A decoder of its own per file: a JPEG decoder kept from one file to the next refuses the second.
    const AVCodec* decoder = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
        decoder ? avcodec_alloc_context3(decoder) : nullptr,
        [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    FramePtr frame(av_frame_alloc());
    if (!ctx || !packet || !frame || av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
        throw Error("Video: zu wenig Speicher.");
    }
    if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) unreadable(path, "kein Dekodierer");
    std::memcpy(packet->data, bytes.data(), bytes.size());
    int got = avcodec_send_packet(ctx.get(), packet.get());
    if (got >= 0) got = avcodec_receive_frame(ctx.get(), frame.get());
    if (got == AVERROR(EAGAIN) && avcodec_send_packet(ctx.get(), nullptr) >= 0) {
        got = avcodec_receive_frame(ctx.get(), frame.get());  // a decoder that holds the frame back
    }
    if (got < 0 || frame->width < 1 || frame->height < 1) unreadable(path);
    return frame;
}

/// A BGR picture of its own whose rows and end are padded the way swscale's vector code needs: it reads
/// and writes whole vectors, past the last pixel of a row and of the picture.
FramePtr bgr_picture(int width, int height) {
    FramePtr picture(av_frame_alloc());
    if (!picture) throw Error("Video: zu wenig Speicher.");
    picture->format = AV_PIX_FMT_BGR24;
    picture->width = width;
    picture->height = height;
    check(av_frame_get_buffer(picture.get(), 64), "Bildpuffer");
    return picture;
}

/// The pixels of a BGR picture, without a copy.
cv::Mat pixels_of(const AVFrame& picture) {
    return cv::Mat(picture.height, picture.width, CV_8UC3, picture.data[0],
                   static_cast<std::size_t>(picture.linesize[0]));
}

/// A frame of another size, placed on black in `canvas` (BGR, the film's size).
void fit_to(const cv::Mat& image, cv::Mat& canvas, bool centre) {
    canvas.setTo(cv::Scalar::all(0));
    const cv::Size size = canvas.size();
    const int dx = centre ? (size.width - image.cols) / 2 : 0;
    const int dy = centre ? (size.height - image.rows) / 2 : 0;
    const cv::Rect target =
        cv::Rect(dx, dy, image.cols, image.rows) & cv::Rect(0, 0, size.width, size.height);
    if (!target.empty()) image(target - cv::Point(dx, dy)).copyTo(canvas(target));
}

/// Hands every packet the encoder has ready to the muxer.
void drain(Film& film) {
    for (;;) {
        const int got = avcodec_receive_packet(film.codec, film.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        check(got, "Kodieren fehlgeschlagen");
        av_packet_rescale_ts(film.packet, film.codec->time_base, film.stream->time_base);
        film.packet->stream_index = film.stream->index;
        check_written(film, av_interleaved_write_frame(film.format, film.packet), "Schreiben fehlgeschlagen");
    }
}

void open_film(Film& film, cv::Size size, const TimelapseOptions& o) {
    // No file name reaches FFmpeg: the container is named, not guessed, and the bytes go to `film.file`.
    check(avformat_alloc_output_context2(&film.format, nullptr, "mp4", nullptr),
          "MP4-Container nicht verfügbar");
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    const bool x264 = encoder != nullptr;
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) throw Error("Video: kein H.264-Kodierer verfügbar (FFmpeg ohne libx264?).");

    film.stream = avformat_new_stream(film.format, nullptr);
    film.codec = avcodec_alloc_context3(encoder);
    film.frame = av_frame_alloc();
    film.packet = av_packet_alloc();
    if (!film.stream || !film.codec || !film.frame || !film.packet) throw Error("Video: zu wenig Speicher.");

    AVCodecContext* c = film.codec;
    c->width = size.width;
    c->height = size.height;
    c->time_base = AVRational{1, o.fps};
    c->framerate = AVRational{o.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;  // what every player decodes
    // What swscale makes by default, said in the stream so that players do not guess.
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT470BG;
    if (film.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    if (x264) {
        av_dict_set(&settings, "crf", std::to_string(o.crf).c_str(), 0);
        av_dict_set(&settings, "preset", o.preset.c_str(), 0);
    }
    const int opened = avcodec_open2(c, encoder, &settings);
    const bool unknown_setting = av_dict_count(settings) > 0;
    av_dict_free(&settings);
    check(opened, "H.264-Kodierer lässt sich nicht öffnen");
    if (unknown_setting)
        throw Error("Video: unbekannte Einstellung des Kodierers (preset '" + o.preset + "').");
    check(avcodec_parameters_from_context(film.stream->codecpar, c), "Kodierer-Parameter");
    film.stream->time_base = c->time_base;
    film.stream->avg_frame_rate = c->framerate;

    auto* buffer = static_cast<unsigned char*>(av_malloc(SINK_BUFFER_BYTES));
    if (buffer)
        film.io =
            avio_alloc_context(buffer, SINK_BUFFER_BYTES, 1, &film.sink, nullptr, sink_write, sink_seek);
    if (!film.io) {
        av_free(buffer);
        throw Error("Video: zu wenig Speicher.");
    }
    film.format->pb = film.io;
    film.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    check_written(film, avformat_write_header(film.format, nullptr),
                  "MP4-Kopf konnte nicht geschrieben werden");

    film.frame->format = c->pix_fmt;
    film.frame->width = size.width;
    film.frame->height = size.height;
    check(av_frame_get_buffer(film.frame, 0), "Bildpuffer");
}

void convert(SwsContext*& ctx, const uint8_t* const* data, const int* linesize, int w, int h,
             AVPixelFormat from, uint8_t* const* dst, const int* dst_linesize, int dst_w, int dst_h,
             AVPixelFormat to) {
    ctx = sws_getCachedContext(ctx, w, h, from, dst_w, dst_h, to, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ctx) throw Error("Video: Farbumwandlung nicht verfügbar.");
    sws_scale(ctx, data, linesize, 0, h, dst, dst_linesize);
}

void encode(Film& film, const AVFrame& src, bool centre, std::int64_t pts) {
    check(av_frame_make_writable(film.frame), "Bildpuffer");
    const int w = film.codec->width;
    const int h = film.codec->height;
    const auto from = static_cast<AVPixelFormat>(src.format);
    const bool scaled = film.scale != 1.0;
    if (scaled && src.width == film.first.width && src.height == film.first.height) {
        // Scaled to the film's size in the same step that converts it for the encoder.
        convert(film.sws, src.data, src.linesize, src.width, src.height, from, film.frame->data,
                film.frame->linesize, w, h, film.codec->pix_fmt);
    } else if (!scaled && src.width - w >= 0 && src.width - w <= 1 && src.height - h >= 0 &&
               src.height - h <= 1) {
        // The odd last row or column of a frame one pixel larger is simply not read.
        convert(film.sws, src.data, src.linesize, w, h, from, film.frame->data, film.frame->linesize, w, h,
                film.codec->pix_fmt);
    } else {
        // Another size: scaled like the first frame, so the body keeps its size, then placed on black.
        const int bw = std::max(1, static_cast<int>(std::lround(src.width * film.scale)));
        const int bh = std::max(1, static_cast<int>(std::lround(src.height * film.scale)));
        const FramePtr bgr = bgr_picture(bw, bh);
        convert(film.to_bgr, src.data, src.linesize, src.width, src.height, from, bgr->data, bgr->linesize,
                bw, bh, AV_PIX_FMT_BGR24);
        const FramePtr placed = bgr_picture(w, h);
        cv::Mat canvas = pixels_of(*placed);
        fit_to(pixels_of(*bgr), canvas, centre);
        convert(film.sws, placed->data, placed->linesize, w, h, AV_PIX_FMT_BGR24, film.frame->data,
                film.frame->linesize, w, h, film.codec->pix_fmt);
    }
    film.frame->pts = pts;
    check(avcodec_send_frame(film.codec, film.frame), "Kodieren fehlgeschlagen");
    drain(film);
}

// The frame at `path`, decoded by the caller's read-ahead thread; no future when there is none or it
// refused the task. The task holds nothing of this call's, so a film that ends early leaves it harmless.
std::future<FramePtr> read_ahead(const TimelapseOptions& o, const fs::path& path) {
    if (!o.read_ahead) return {};
    auto promise = std::make_shared<std::promise<FramePtr>>();
    std::future<FramePtr> future = promise->get_future();
    try {
        o.read_ahead([promise, path] {
            try {
                promise->set_value(read_frame(path));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    } catch (const std::exception&) {
        return {};
    }
    return future;
}

// The frame read ahead, or read here when nobody read it ahead (no thread, a refused or dropped task).
// A frame that cannot be read fails the same way on either thread.
FramePtr take(std::future<FramePtr>& next, const fs::path& path) {
    if (next.valid()) {
        try {
            return next.get();
        } catch (const std::future_error&) {
            // the task was dropped before it ran
        }
    }
    return read_frame(path);
}

}  // namespace

cv::Size film_size(cv::Size first, int max_long_side) {
    const int longer = std::max(first.width, first.height);
    if (max_long_side <= 0 || longer <= max_long_side) return {first.width & ~1, first.height & ~1};
    const double scale = static_cast<double>(max_long_side) / longer;
    const auto side = [scale](int length) { return static_cast<int>(std::lround(length * scale)) & ~1; };
    return {side(first.width), side(first.height)};
}

TimelapseSummary write_timelapse(const std::vector<fs::path>& frames, const TimelapseOptions& o) {
    if (frames.empty()) throw Error("Video: keine Bilder.");
    if (o.fps < 1 || o.fps > 240) {
        throw Error("Video: die Bildrate muss zwischen 1 und 240 liegen (" + std::to_string(o.fps) + ").");
    }
    const auto cancelled = [&] { return o.cancel_event && o.cancel_event->load(); };
    if (cancelled()) throw sun_align::Cancelled();

    FramePtr first = read_frame(frames.front());
    // 4:2:0 needs even sides; the odd last row or column is dropped (half a pixel off the middle at most).
    const cv::Size first_size(first->width, first->height);
    const cv::Size size = film_size(first_size, o.max_long_side);
    if (size.width < 2 || size.height < 2) throw Error("Video: das erste Bild ist zu klein.");

    Film film;
    film.first = first_size;
    if (size != cv::Size(first_size.width & ~1, first_size.height & ~1)) {
        film.scale = static_cast<double>(size.width) / first_size.width;
    }
    film.file = std::make_unique<sun_align::OutputFile>(o.run, o.output, sun_align::OutputKind::film);
    film.sink.file = film.file.get();
    open_film(film, size, o);

    const int total = static_cast<int>(frames.size());
    std::future<FramePtr> next;
    if (frames.size() > 1) next = read_ahead(o, frames[1]);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (cancelled()) throw sun_align::Cancelled();
        FramePtr image = k == 0 ? std::move(first) : take(next, frames[k]);
        if (k + 1 < frames.size()) next = read_ahead(o, frames[k + 1]);
        encode(film, *image, o.centre_other_sizes, static_cast<std::int64_t>(k));
        if (o.progress_cb) o.progress_cb(static_cast<int>(k) + 1, total);
    }
    check(avcodec_send_frame(film.codec, nullptr), "Kodieren fehlgeschlagen");
    drain(film);
    check_written(film, av_write_trailer(film.format), "MP4-Abschluss konnte nicht geschrieben werden");
    avio_flush(film.io);
    if (film.io->error < 0 || !film.sink.error.empty()) {
        throw Error("Video-Datei '" + path_text(o.output) + "' konnte nicht geschrieben werden: " +
                    (film.sink.error.empty() ? av_message(film.io->error) : film.sink.error));
    }
    film.file->commit();
    try {
        // Listed beside the frames, so that a later run may remove this film, and no film it did not make.
        sun_align::add_to_output_record(o.run, o.output);
    } catch (const Error&) {
        // Unlisted, the film only stays where a later run would have removed it.
    }
    return TimelapseSummary{total, size};
}

void quiet_ffmpeg_log() { av_log_set_level(AV_LOG_ERROR); }

}  // namespace lumetra::video
