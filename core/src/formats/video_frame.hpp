// A film's frame as a file of its own: a one-frame SER in memory (its samples, and its time where the film
// says when it was made), the form in which every container's frame travels through the run.
#pragma once

#include <filesystem>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The frames the film at `path` holds (VideoSource::frame_count). Throws sun_align::Error in German for a
/// file that is no readable film, and Cancelled.
int video_frame_count(const std::filesystem::path& path, const CancelFlag& cancel = {});

/// Frame `index` (0-based, in presentation order) of the film at `path` as a one-frame SER: RGB or grey, 8
/// or 16 bits, with its UTC time after the samples when the film records when it was made. Throws
/// sun_align::Error in German for a frame the film does not hold or where its stream breaks off before it,
/// and Cancelled.
///
/// A film can only be decoded in order, so each thread keeps the film it read last open where it stopped:
/// the run asks for the frames in order, and a film of n frames then costs n decodes, not n²/2. The file is
/// checked anew on every call and its decoder dropped once the path names another file or a changed one.
std::vector<unsigned char> video_frame_file(const std::filesystem::path& path, int index,
                                            const CancelFlag& cancel = {});

}  // namespace sun_align::detail
