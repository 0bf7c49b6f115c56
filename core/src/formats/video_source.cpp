/*
 * Decodes the video stream of a file through FFmpeg and hands out its pictures one by one as 8- or
 * 16-bit grey or RGB samples. The constructor opens container and decoder over callbacks that read
 * from the checked file; next() feeds packets to the decoder until a picture comes out, converts
 * it and derives its time. FFmpeg objects, file position, progress and kept errors sit in one
 * State that the callbacks reach by pointer. A call that reads must set the cancel flag first, and
 * frame_count() may use up the packets next() would need.
 */
#include "formats/video_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

#include "files/frame_read.hpp"
#include "formats/fits_date.hpp"
#include "formats/ser_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

constexpr int IO_BUFFER_BYTES = 1 << 16;
// Probing reads no more than this before the streams are known: a hostile file cannot make it read on.
constexpr std::int64_t PROBE_BYTES = std::int64_t{32} << 20;

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// "2026-08-12T17:30:00.000000Z", as muxers write creation_time; a time without the zone is taken as UTC,
// which is what the containers define it to be.
std::optional<double> creation_seconds(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return std::nullopt;
    std::string_view text = entry->value;
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    const auto instant = parse_fits_date(text);
    if (!instant) return std::nullopt;
    // The 86400 below is one day in seconds: a camera clock that started at 1970 and has run for
    // an hour gives 3600 and is dropped as well.
    const double seconds = static_cast<double>(instant->time_since_epoch().count()) * 1e-6;
    // A camera without a set clock writes 1904 or 1970: no capture time is better than a wrong one.
    if (!plausible_ser_ticks(seconds_to_ser_ticks(seconds)) || seconds < 86400.0) return std::nullopt;
    return seconds;
}

}  // namespace

// FFmpeg keeps this object's address as the callbacks' opaque pointer, so it must neither move nor
// be copied while the I/O context exists.
struct VideoSource::State {
    State(CheckedFile f, std::filesystem::path p) : file(std::move(f)), path(std::move(p)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Runs for a half-built source too, since these calls accept null. The format goes before the
    // I/O context it reads through, which FFmpeg leaves to its creator. The buffer is freed
    // through io->buffer, because FFmpeg may have replaced the one first handed over.
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    CheckedFile file;
    std::filesystem::path path;
    std::uint64_t position = 0;
    // Points at the flag of the call in progress and is meant to be used only during it, so each
    // entry point that reads sets it anew.
    const CancelFlag* cancel = nullptr;
    bool cancelled = false;
    std::optional<std::string> read_failure;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    std::optional<double> created;
    bool draining = false;
    bool ended = false;
    int next_index = 0;
    std::optional<std::string> broken;

    [[noreturn]] void fail(const std::string& reason) const {
        throw Error(fmt::format("Video nicht lesbar ({}): {}", reason, path_text(path)));
    }

    // FFmpeg's calls return into C: nothing may be thrown through them, so a cancel or a read error is
    // kept and raised once FFmpeg is back.
    void raise_kept() {
        // Neither mark is ever cleared: after a cancel or a read error this source throws again at
        // its next packet read, and the caller has to build a new one.
        if (cancelled) throw Cancelled();
        if (read_failure) fail(*read_failure);
    }

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* s = static_cast<State*>(opaque);
        try {
            const auto bytes = s->file.read_at(s->position, static_cast<std::size_t>(size),
                                               s->cancel != nullptr ? *s->cancel : CancelFlag{});
            if (bytes.empty()) return AVERROR_EOF;
            std::memcpy(buffer, bytes.data(), bytes.size());
            s->position += bytes.size();
            return static_cast<int>(bytes.size());
        } catch (const Cancelled&) {
            s->cancelled = true;
        } catch (const std::system_error& e) {
            s->read_failure = e.code().message();
        } catch (const std::exception& e) {
            s->read_failure = e.what();
        }
        // Makes FFmpeg give up; the true cause waits in the marks set above for raise_kept().
        return AVERROR_EXIT;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* s = static_cast<State*>(opaque);
        const auto size = static_cast<std::int64_t>(s->file.size());
        std::int64_t target = 0;
        // AVSEEK_FORCE is only a hint and is masked off. AVSEEK_SIZE asks for the length and must
        // not move the position. From the end, size 1000 and offset -8 give 992.
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = static_cast<std::int64_t>(s->position) + offset;
                break;
            case SEEK_END:
                target = size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        s->position = static_cast<std::uint64_t>(target);
        return target;
    }
};

VideoSource::VideoSource(CheckedFile file, const std::filesystem::path& path, const CancelFlag& cancel)
    : s_(std::make_unique<State>(std::move(file), path)) {
    State& s = *s_;
    s.cancel = &cancel;
    // Must come from av_malloc, as FFmpeg may free or replace it. Until the I/O context exists it
    // belongs to this function, hence the av_free below; afterwards State's destructor releases
    // it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
    if (buffer == nullptr) s.fail("kein Speicher");
    s.io = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, &s, &State::read, nullptr, &State::seek);
    if (s.io == nullptr) {
        av_free(buffer);
        s.fail("kein Speicher");
    }
    s.format = avformat_alloc_context();
    if (s.format == nullptr) s.fail("kein Speicher");
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->probesize = PROBE_BYTES;
    // The name only hints at the container; the bytes decide.
    const std::string name = path_text(path.filename());
    int r = avformat_open_input(&s.format, name.c_str(), nullptr, nullptr);
    // Kept errors go first, or a cancel would surface as FFmpeg's general exit text. On failure
    // avformat_open_input has already freed the context and nulled the pointer, so the destructor
    // does not free it twice.
    s.raise_kept();
    if (r < 0) s.fail(av_text(r));
    r = avformat_find_stream_info(s.format, nullptr);
    s.raise_kept();
    if (r < 0) s.fail(av_text(r));
    const AVCodec* decoder = nullptr;
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s.stream < 0 || decoder == nullptr)
        s.fail(s.stream == AVERROR_DECODER_NOT_FOUND ? "kein Decoder für seine Bilder" : "keine Bildspur");
    const AVStream* stream = s.format->streams[s.stream];
    const AVCodecParameters* par = stream->codecpar;
    // Widened to 64 bits before multiplying, so large sides cannot overflow. The limit is
    // 268435456 pixels: 16384×16384 still passes.
    if (par->width <= 0 || par->height <= 0 ||
        static_cast<std::int64_t>(par->width) * par->height > (std::int64_t{1} << 28))
        s.fail(fmt::format("Bildgröße {}×{}", par->width, par->height));
    s.codec = avcodec_alloc_context3(decoder);
    if (s.codec == nullptr) s.fail("kein Speicher");
    if (avcodec_parameters_to_context(s.codec, par) < 0) s.fail("Bildspur unbrauchbar");
    // The run already decodes one frame per worker; the codec's own threads would only contend with them.
    s.codec->thread_count = 1;
    r = avcodec_open2(s.codec, decoder, nullptr);
    if (r < 0) s.fail(av_text(r));
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr) s.fail("kein Speicher");
    s.created = creation_seconds(stream->metadata);
    if (!s.created) s.created = creation_seconds(s.format->metadata);
}

VideoSource::~VideoSource() = default;

const CheckedFile& VideoSource::file() const { return s_->file; }

int VideoSource::next_index() const { return s_->next_index; }

const std::optional<std::string>& VideoSource::broken() const { return s_->broken; }

// Takes the cheapest answer that is there: the index, the stated count, or reading through the
// packets without decoding. The last way leaves the demuxer at the end, so next() gives nothing
// afterwards.
int VideoSource::frame_count(const CancelFlag& cancel) {
    State& s = *s_;
    s.cancel = &cancel;
    AVStream* stream = s.format->streams[s.stream];
    // An index (MP4, MOV) knows every frame, also those its edit list leaves out, which no player shows.
    const int entries = avformat_index_get_entries_count(stream);
    // Entries alone are not enough, as some demuxers add them while packets are read, so a stated
    // count is required too. With 100 entries of which 3 are marked discard, the result is 97.
    if (entries > 0 && stream->nb_frames > 0) {
        int shown = 0;
        for (int i = 0; i < entries; ++i)
            if ((avformat_index_get_entry(stream, i)->flags & AVINDEX_DISCARD_FRAME) == 0) ++shown;
        return shown;
    }
    if (stream->nb_frames > 0) return static_cast<int>(std::min<std::int64_t>(stream->nb_frames, INT_MAX));
    long long packets = 0;
    while (true) {
        if (cancel && cancel->load()) throw Cancelled();
        const int r = av_read_frame(s.format, s.packet);
        s.raise_kept();
        if (r < 0) break;  // the end, or where the file breaks off: the frames before it count
        if (s.packet->stream_index == s.stream && (s.packet->flags & AV_PKT_FLAG_DISCARD) == 0) ++packets;
        av_packet_unref(s.packet);
    }
    s.ended = true;
    return static_cast<int>(std::min<long long>(packets, INT_MAX));
}

std::optional<VideoPicture> VideoSource::next(const CancelFlag& cancel) {
    State& s = *s_;
    s.cancel = &cancel;
    if (s.ended) return std::nullopt;
    while (true) {
        if (cancel && cancel->load()) throw Cancelled();
        // Pictures are fetched before packets are fed, because one packet may yield none or
        // several: with reordering, the decoder holds pictures back until later packets arrive.
        int r = avcodec_receive_frame(s.codec, s.frame);
        if (r == 0) break;
        if (r == AVERROR_EOF) {
            s.ended = true;
            return std::nullopt;
        }
        if (r != AVERROR(EAGAIN)) {
            s.ended = true;
            s.broken = av_text(r);
            return std::nullopt;
        }
        r = av_read_frame(s.format, s.packet);
        s.raise_kept();
        if (r < 0) {
            // The file's end, or the place where it breaks off: what the decoder still holds comes out.
            if (r != AVERROR_EOF) s.broken = av_text(r);
            // A null packet starts draining: the following rounds fetch the held pictures until
            // AVERROR_EOF sets ended.
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (s.packet->stream_index != s.stream) {
            av_packet_unref(s.packet);
            continue;
        }
        r = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            s.ended = true;
            s.broken = av_text(r);
            return std::nullopt;
        }
    }

    const AVFrame* f = s.frame;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (desc == nullptr || f->width <= 0 || f->height <= 0) s.fail("unbekanntes Bildformat");
    const bool deep = desc->comp[0].depth > 8;
    // One component is grey, two are grey with alpha. Palette formats also report one component
    // but hold colour, so they are excluded.
    const bool grey = desc->nb_components <= 2 && (desc->flags & AV_PIX_FMT_FLAG_PAL) == 0;
    const AVPixelFormat target = grey ? (deep ? AV_PIX_FMT_GRAY16LE : AV_PIX_FMT_GRAY8)
                                      : (deep ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24);
    const int type = grey ? (deep ? CV_16UC1 : CV_8UC1) : (deep ? CV_16UC3 : CV_8UC3);
    // The same cap as for a recording's frame: a film may hold anything its header claims.
    if (static_cast<std::uint64_t>(f->width) * static_cast<std::uint64_t>(f->height) *
            static_cast<std::uint64_t>(CV_ELEM_SIZE(type)) >
        MAX_SER_FRAME_BYTES)
        s.fail(fmt::format("Bild {}×{} größer als 1 GiB", f->width, f->height));
    // Returns the same context while size and formats stay the same, and otherwise frees the old
    // one and makes another, so the old pointer must be overwritten.
    s.scaler = sws_getCachedContext(
        s.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height, target,
        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) s.fail("Bildformat nicht umwandelbar");
    // The matrix and range the stream declares; an undeclared one is the standard's default.
    const int space =
        f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : static_cast<int>(f->colorspace);
    const int full_range = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The output is full range; 0 and twice 1 << 16 leave brightness, contrast and saturation
    // unchanged, 1 << 16 being 1.0 in fixed point.
    sws_setColorspaceDetails(s.scaler, sws_getCoefficients(space), full_range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    VideoPicture picture;
    picture.samples.create(f->height, f->width, type);
    std::uint8_t* planes[4] = {picture.samples.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(picture.samples.step[0]), 0, 0, 0};
    sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, strides);

    const AVStream* stream = s.format->streams[s.stream];
    const std::int64_t shown = f->best_effort_timestamp;
    if (s.created && shown != AV_NOPTS_VALUE) {
        // Counted from the stream's start, which need not be zero: with start 10, timestamp 60 and
        // a time base of 1/25, the picture lies 50/25 = 2 seconds after the creation time.
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        picture.seconds = *s.created + static_cast<double>(shown - start) * av_q2d(stream->time_base);
    }
    av_frame_unref(s.frame);
    // Advanced only after a full conversion. If a conversion step throws, the decoder is already
    // one picture ahead of this number, so the source must be discarded, as video_frame_file()
    // does.
    ++s.next_index;
    return picture;
}

}  // namespace sun_align::detail
