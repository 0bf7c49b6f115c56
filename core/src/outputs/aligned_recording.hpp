// The aligned frames of one SER recording, written as one SER again: the workers put each frame at its place
// as they finish it, so that no frame waits in memory for the ones before it.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "formats/ser_header.hpp"
#include "sun_align/run_outputs.hpp"

namespace sun_align::detail {

class PendingFile;

/// One output recording. Its file gets its name only in finish(), complete; dropped before, it leaves
/// nothing behind, and a file of that name stays as it was. Every member throws sun_align::Error naming the
/// file, with the file system's reason or why a frame does not fit.
class AlignedRecording {
  public:
    /// Checks `path` as a frame output of `run` and creates the file beside it. `source` is the recorded
    /// header: its texts, start times and byte-order flag go over unchanged, so that a program that read the
    /// recording reads its aligned copy. `slots` is how many frames are planned.
    AlignedRecording(const RunOutputs& run, std::filesystem::path path, SerHeader source, int slots);
    AlignedRecording(const AlignedRecording&) = delete;
    AlignedRecording& operator=(const AlignedRecording&) = delete;
    ~AlignedRecording();

    /// Writes the planned frame `slot` (0-based): an aligned picture, grey or BGR with the 8 or 16 bits of
    /// the recording's decode, brought back to the recorded depth and colour layout. `order` is the byte
    /// order the recording's samples were found in (written the same way); `ticks` the frame's recorded time.
    /// The first frame fixes the size; calls for different slots may run on several threads at once.
    void put(int slot, const cv::Mat& picture, std::endian order, std::optional<std::int64_t> ticks);

    /// Closes the gaps of the slots never put (frames that failed, or that a cancel left out), writes the
    /// count and, when every frame has one, the times, and puts the file in place. Returns the slots in the
    /// file, in order: frame k of the file is slot result[k]. Puts nothing in place when no frame was put.
    std::vector<int> finish();

    const std::filesystem::path& path() const { return path_; }

  private:
    [[noreturn]] void fail(const std::string& reason) const;
    std::int64_t slot_offset(int slot) const;

    RunOutputs run_;
    std::filesystem::path path_;
    SerHeader header_;
    std::unique_ptr<PendingFile> file_;
    std::mutex mutex_;  ///< guards the members below, fixed by the first frame
    std::optional<std::endian> order_;
    std::uint64_t frame_bytes_ = 0;
    std::vector<char> present_;
    std::vector<std::optional<std::int64_t>> ticks_;
};

}  // namespace sun_align::detail
