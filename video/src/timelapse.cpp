// Frames to an H.264 MP4 with libavcodec/libavformat; the next frame is decoded while one is encoded.
#include "lumetra_video/timelapse.hpp"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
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

std::string av_message(int code) {
    char text[256] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "Fehler " + std::to_string(code);
    return text;
}

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

/// Everything FFmpeg hands out for one film, released in the right order whatever way the export ends.
/// Until `commit()`, the destructor also removes the temporary file.
class Film {
public:
    explicit Film(fs::path temp) : temp_(std::move(temp)) {}
    Film(const Film&) = delete;
    Film& operator=(const Film&) = delete;
    ~Film() {
        if (sws) sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!committed_) {
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }
    void commit() { committed_ = true; }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;

private:
    fs::path temp_;
    bool committed_ = false;
};

void check(int code, const std::string& what) {
    if (code < 0) throw Error("Video: " + what + " (" + av_message(code) + ")");
}

cv::Mat read_frame(const fs::path& path) {
    std::optional<cv::Mat> image;
    try {
        image = sun_align::imread_unicode(path, cv::IMREAD_COLOR);
    } catch (const std::exception& e) {
        throw Error("Bild '" + name_of(path) + "' konnte für das Video nicht gelesen werden: " + e.what());
    }
    if (!image || image->empty()) {
        throw Error("Bild '" + name_of(path) + "' konnte für das Video nicht gelesen werden.");
    }
    return std::move(*image);
}

/// The frame at the film's size: the same size (cut to even) is a view, another size is placed on black.
cv::Mat fit_to(const cv::Mat& image, cv::Size size, bool centre) {
    if (image.cols >= size.width && image.rows >= size.height && (image.cols - size.width) <= 1 &&
        (image.rows - size.height) <= 1) {
        return image(cv::Rect(0, 0, size.width, size.height));
    }
    cv::Mat canvas(size, CV_8UC3, cv::Scalar::all(0));
    const int dx = centre ? (size.width - image.cols) / 2 : 0;
    const int dy = centre ? (size.height - image.rows) / 2 : 0;
    const cv::Rect target = cv::Rect(dx, dy, image.cols, image.rows) & cv::Rect(0, 0, size.width, size.height);
    if (!target.empty()) image(target - cv::Point(dx, dy)).copyTo(canvas(target));
    return canvas;
}

/// Hands every packet the encoder has ready to the muxer.
void drain(Film& film) {
    for (;;) {
        const int got = avcodec_receive_packet(film.codec, film.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        check(got, "Kodieren fehlgeschlagen");
        av_packet_rescale_ts(film.packet, film.codec->time_base, film.stream->time_base);
        film.packet->stream_index = film.stream->index;
        check(av_interleaved_write_frame(film.format, film.packet), "Schreiben fehlgeschlagen");
    }
}

void open_film(Film& film, const fs::path& temp, cv::Size size, const TimelapseOptions& o) {
    const std::string temp_text = path_text(temp);
    // The temporary name does not end in .mp4, so the container is named, not guessed.
    check(avformat_alloc_output_context2(&film.format, nullptr, "mp4", temp_text.c_str()),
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
    if (unknown_setting) throw Error("Video: unbekannte Einstellung des Kodierers (preset '" + o.preset + "').");
    check(avcodec_parameters_from_context(film.stream->codecpar, c), "Kodierer-Parameter");
    film.stream->time_base = c->time_base;
    film.stream->avg_frame_rate = c->framerate;

    const int io = avio_open(&film.format->pb, temp_text.c_str(), AVIO_FLAG_WRITE);
    if (io < 0) {
        throw Error("Video-Datei '" + path_text(o.output) + "' konnte nicht angelegt werden: " + av_message(io));
    }
    check(avformat_write_header(film.format, nullptr), "MP4-Kopf konnte nicht geschrieben werden");

    film.frame->format = c->pix_fmt;
    film.frame->width = size.width;
    film.frame->height = size.height;
    check(av_frame_get_buffer(film.frame, 0), "Bildpuffer");
    film.sws = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height, c->pix_fmt,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!film.sws) throw Error("Video: Farbumwandlung nicht verfügbar.");
}

void encode(Film& film, const cv::Mat& bgr, std::int64_t pts) {
    check(av_frame_make_writable(film.frame), "Bildpuffer");
    const uint8_t* const src[] = {bgr.data};
    const int stride[] = {static_cast<int>(bgr.step[0])};
    sws_scale(film.sws, src, stride, 0, bgr.rows, film.frame->data, film.frame->linesize);
    film.frame->pts = pts;
    check(avcodec_send_frame(film.codec, film.frame), "Kodieren fehlgeschlagen");
    drain(film);
}

}  // namespace

TimelapseSummary write_timelapse(const std::vector<fs::path>& frames, const TimelapseOptions& o) {
    if (frames.empty()) throw Error("Video: keine Bilder.");
    if (o.fps < 1 || o.fps > 240) {
        throw Error("Video: die Bildrate muss zwischen 1 und 240 liegen (" + std::to_string(o.fps) + ").");
    }
    const auto cancelled = [&] { return o.cancel_event && o.cancel_event->load(); };
    if (cancelled()) throw sun_align::Cancelled();

    const cv::Mat first = read_frame(frames.front());
    // 4:2:0 needs even sides; the odd last row or column is dropped (half a pixel off the middle at most).
    const cv::Size size(first.cols & ~1, first.rows & ~1);
    if (size.width < 2 || size.height < 2) throw Error("Video: das erste Bild ist zu klein.");

    fs::path temp = o.output;
    temp += ".part";
    Film film(temp);
    open_film(film, temp, size, o);

    const int total = static_cast<int>(frames.size());
    std::future<cv::Mat> next;
    const auto prefetch = [&](std::size_t k) {
        next = std::async(std::launch::async, [&frames, k] { return read_frame(frames[k]); });
    };
    if (frames.size() > 1) prefetch(1);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (cancelled()) throw sun_align::Cancelled();  // the pending read finishes in the future's destructor
        cv::Mat image = k == 0 ? first : next.get();
        if (k + 1 < frames.size()) prefetch(k + 1);
        encode(film, fit_to(image, size, o.centre_other_sizes), static_cast<std::int64_t>(k));
        if (o.progress_cb) o.progress_cb(static_cast<int>(k) + 1, total);
    }
    check(avcodec_send_frame(film.codec, nullptr), "Kodieren fehlgeschlagen");
    drain(film);
    check(av_write_trailer(film.format), "MP4-Abschluss konnte nicht geschrieben werden");
    const int closed = avio_closep(&film.format->pb);
    if (closed < 0) {
        throw Error("Video-Datei '" + path_text(o.output) + "' konnte nicht geschrieben werden: " +
                    av_message(closed));
    }
    std::error_code ec;
    fs::rename(temp, o.output, ec);
    if (ec) {
        throw Error("Video-Datei '" + path_text(o.output) + "' konnte nicht angelegt werden: " + ec.message());
    }
    film.commit();
    return TimelapseSummary{total, size};
}

void quiet_ffmpeg_log() { av_log_set_level(AV_LOG_ERROR); }

}  // namespace lumetra::video
