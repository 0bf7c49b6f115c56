/*
 * Encodes a list of in-memory BGR images into a film file through FFmpeg's libraries. The
 * container, stream and encoder are set up first; each image is then converted to the encoder's
 * pixel format, sent, and the finished packets are written at once. A null frame at the end brings
 * out what the encoder still holds, and only then is the trailer written. One struct owns the
 * FFmpeg objects, so an exception at any step releases whatever had been created by then.
 */
#include "film_recording.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>

namespace sun_align::synth {
namespace {

// FFmpeg reports failure as a negative code; zero and positive results both pass.
void check(int code, const char* what) {
    if (code >= 0) return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
}

// Starts with null pointers and may be destroyed half filled, since the FFmpeg free functions used
// here accept null.
struct Muxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    ~Muxer() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // Freeing the format context does not close its file, so this comes first; pb is still
        // null if setup failed before avio_open.
        if (format != nullptr && format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // One sent frame may yield no packet or several, because B-frames wait for a later reference.
    // EAGAIN means the encoder wants more input, EOF that the flush is complete.
    void drain() {
        while (true) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "encode");
            // Without its duration the last frame would fall outside the film's edit list.
            if (packet->duration == 0) packet->duration = 1;
            // The muxer may change the stream's time base when the header is written. With 1/25 in
            // the encoder and 1/12800 in the stream, timestamp 3 becomes 1536 and duration 1
            // becomes 512.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves it blank, ready for the next
            // receive.
            check(av_interleaved_write_frame(format, packet), "write");
        }
    }
};

}  // namespace

void write_film(const std::filesystem::path& path, const std::vector<cv::Mat>& frames,
                const FilmRecipe& recipe) {
    if (frames.empty()) throw std::runtime_error("no frames");
    // The first frame fixes depth and size for the whole film, so the others must match it.
    const bool deep = frames.front().depth() == CV_16U;
    Muxer m;
    check(avformat_alloc_output_context2(&m.format, nullptr, nullptr, path.string().c_str()), "container");
    const AVCodec* encoder = avcodec_find_encoder_by_name(recipe.codec.c_str());
    if (encoder == nullptr) throw std::runtime_error("no encoder " + recipe.codec);
    m.stream = avformat_new_stream(m.format, nullptr);
    m.codec = avcodec_alloc_context3(encoder);
    m.codec->width = frames.front().cols;
    m.codec->height = frames.front().rows;
    m.codec->time_base = AVRational{1, recipe.frames_per_second};
    m.codec->framerate = AVRational{recipe.frames_per_second, 1};
    const bool lossless = recipe.codec == "ffv1";
    // ffv1 gets RGB formats, which avoid chroma subsampling; YUV420P halves the chroma in both
    // directions, hence the even frame size.
    m.codec->pix_fmt = lossless ? (deep ? AV_PIX_FMT_GBRP16LE : AV_PIX_FMT_BGR0) : AV_PIX_FMT_YUV420P;
    if (!lossless) {
        m.codec->gop_size = 6;
        m.codec->max_b_frames = 2;
        m.codec->bit_rate = 4'000'000;
    }
    // Must be set before the encoder opens: it then puts its headers in the extradata, which the
    // parameter copy below hands to the stream.
    if ((m.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(m.codec, encoder, nullptr), "open encoder");
    check(avcodec_parameters_from_context(m.stream->codecpar, m.codec), "parameters");
    m.stream->time_base = m.codec->time_base;
    if (!recipe.creation_time.empty())
        av_dict_set(&m.format->metadata, "creation_time", recipe.creation_time.c_str(), 0);
    check(avio_open(&m.format->pb, path.string().c_str(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* options = nullptr;
    if (recipe.index_first) av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(m.format, &options);
    // Freed before the result is checked, so that a throw cannot leak it.
    av_dict_free(&options);
    check(header, "header");

    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    m.frame->format = m.codec->pix_fmt;
    m.frame->width = m.codec->width;
    m.frame->height = m.codec->height;
    check(av_frame_get_buffer(m.frame, 0), "frame");
    const AVPixelFormat source = deep ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24;
    m.scaler = sws_getContext(m.codec->width, m.codec->height, source, m.codec->width, m.codec->height,
                              m.codec->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                              nullptr, nullptr);
    if (m.scaler == nullptr) throw std::runtime_error("no conversion");
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // The encoder may still refer to the previous buffer while it reorders B-frames; this
        // gives the frame a buffer of its own before it is overwritten.
        check(av_frame_make_writable(m.frame), "writable");
        const std::uint8_t* planes[1] = {frames[k].data};
        const int strides[1] = {static_cast<int>(frames[k].step[0])};
        sws_scale(m.scaler, planes, strides, 0, m.codec->height, m.frame->data, m.frame->linesize);
        // The time base is one frame long, so the index itself is the timestamp.
        m.frame->pts = static_cast<std::int64_t>(k);
        check(avcodec_send_frame(m.codec, m.frame), "send");
        m.drain();
    }
    check(avcodec_send_frame(m.codec, nullptr), "flush");
    m.drain();
    check(av_write_trailer(m.format), "trailer");
}

}  // namespace sun_align::synth
