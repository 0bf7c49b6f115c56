/*
 * Turns one picture of a film into the bytes of a one-frame SER file, and counts a film's
 * pictures. A request opens and checks the file, then either carries on with the decoder this
 * thread kept from its last call or starts a new one, decodes forward to the wanted index and
 * packs the picture. The kept decoder is the only state that outlives a call, and there is one per
 * thread, so no locking is needed. An exception while decoding drops it, and the next call starts
 * from the beginning.
 */
#include "formats/video_frame.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "files/checked_file.hpp"
#include "files/frame_read.hpp"
#include "formats/ser_header.hpp"
#include "formats/ser_pixels.hpp"
#include "formats/video_source.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

CheckedFile open_checked(const std::filesystem::path& path) {
    try {
        return CheckedFile(path);
    } catch (const std::system_error& e) {
        throw file_error(path, e.code());
    }
}

// The film this thread decoded last, left where it stopped. A cache only: what it returns is what a fresh
// decode from the start returns.
struct OpenFilm {
    std::filesystem::path path;
    std::unique_ptr<VideoSource> source;
};

OpenFilm& this_threads_film() {
    thread_local OpenFilm film;
    return film;
}

// A decoder only moves forward: standing at 5 it can serve 5 or 8, but a request for 4 opens the
// film anew. When the kept source is used, the freshly opened file has served for the identity
// check alone.
VideoSource& source_at(const std::filesystem::path& path, int index, const CancelFlag& cancel) {
    OpenFilm& film = this_threads_film();
    CheckedFile file = open_checked(path);
    const bool same = film.source && film.path == path && film.source->file().identity() == file.identity() &&
                      film.source->next_index() <= index;
    if (!same) {
        // Cleared before the new source is built: if that throws, no source is left and the old
        // path cannot match by itself.
        film.source.reset();
        film.source = std::make_unique<VideoSource>(std::move(file), path, cancel);
        film.path = path;
    }
    return *film.source;
}

std::vector<unsigned char> one_frame_ser(const VideoPicture& picture) {
    SerHeader header;
    header.color = picture.samples.channels() == 1 ? SerColor::mono : SerColor::rgb;
    header.little_endian = 1;
    header.width = picture.samples.cols;
    header.height = picture.samples.rows;
    header.depth = picture.samples.depth() == CV_16U ? 16 : 8;
    header.frame_count = 1;
    const auto head = ser_header_bytes(header);
    const auto samples = ser_stored_bytes(picture.samples, std::endian::little);
    std::vector<unsigned char> out(head.size() + samples.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    if (picture.seconds) {
        const std::int64_t ticks = seconds_to_ser_ticks(*picture.seconds);
        if (plausible_ser_ticks(ticks)) append_ser_ticks(out, ticks);
    }
    return out;
}

}  // namespace

// Works on a source of its own, since counting may read the film to its end and would leave the
// thread's decoder with nothing to give.
int video_frame_count(const std::filesystem::path& path, const CancelFlag& cancel) {
    VideoSource source(open_checked(path), path, cancel);
    return source.frame_count(cancel);
}

std::vector<unsigned char> video_frame_file(const std::filesystem::path& path, int index,
                                            const CancelFlag& cancel) {
    OpenFilm& film = this_threads_film();
    std::optional<VideoPicture> picture;
    try {
        VideoSource& source = source_at(path, index, cancel);
        // Standing at 5 with index 7, this decodes and discards 5 and 6; an empty result means the
        // film ended early, and the test below then fails.
        while (source.next_index() < index && source.next(cancel)) {
        }
        if (source.next_index() == index) picture = source.next(cancel);
    } catch (...) {
        // A decoder stopped half-way through a packet is not where the next call expects it.
        film.source.reset();
        throw;
    }
    if (!picture) {
        // The decoder stays where the film ended: the frames after this one are missing as well, and are
        // told so without decoding the film again.
        const VideoSource& source = *film.source;
        if (source.broken())
            throw Error(fmt::format("Video bricht nach {} Bildern ab ({}), Bild {} fehlt: {}",
                                    source.next_index(), *source.broken(), index + 1, path_text(path)));
        throw Error(fmt::format("Video endet nach {} Bildern, Bild {} fehlt: {}", source.next_index(),
                                index + 1, path_text(path)));
    }
    return one_frame_ser(*picture);
}

}  // namespace sun_align::detail
