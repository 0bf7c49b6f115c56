// A film read back as a player sees it: its video stream's size and rate and the luma plane of every
// frame, decoded by FFmpeg's own demuxer and decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumetra::video {

// Filled by read_film. When the file does not open or has no video stream, the defaults stay: size
// 0 x 0, rate 0/1 and no frames.
struct FilmFrames {
    int width = 0;
    int height = 0;
    AVRational rate{0, 1};
    std::vector<cv::Mat> luma;  ///< 8-bit, one per frame in display order
};

// Takes the file through demuxer, decoder and flush in one pass. A failed open or an absent video
// stream is reported as a gtest failure, and the caller still gets a result to compare.
inline FilmFrames read_film(const std::filesystem::path& file) {
    FilmFrames d;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.string().c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return d;
    }
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    EXPECT_GE(index, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return d;
    }
    const AVStream* stream = format->streams[index];
    d.width = stream->codecpar->width;
    d.height = stream->codecpar->height;
    d.rate = stream->avg_frame_rate;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may yield no frame or several, so this drains the decoder until it returns a
    // negative code: more input needed, or the end.
    const auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            // The decoder's rows may be padded, hence linesize as the step. The clone is needed
            // because the next receive releases the buffer this header points into.
            d.luma.push_back(cv::Mat(frame->height, frame->width, CV_8UC1, frame->data[0],
                                     static_cast<std::size_t>(frame->linesize[0]))
                                 .clone());
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(codec, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    // A null packet starts draining: frames the decoder held back for reordering come out now, and
    // without it the film's last ones could be missing.
    avcodec_send_packet(codec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return d;
}

}  // namespace lumetra::video
