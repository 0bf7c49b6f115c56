/*
 * Gathers the planned output frames that go into recordings, opens one AlignedRecording per file
 * and remembers which slot each frame index has in it. The constructor works out the slots from
 * the plan, place_of hands them to whoever writes the frames, and finish closes the files and
 * rewrites the plan's paths to the positions the frames really got. Because frames may drop out, a
 * slot is only provisional until finish has run.
 */
#include "outputs/recording_outputs.hpp"

#include <exception>
#include <string>

#include "formats/astro_decode.hpp"
#include "formats/container_frame.hpp"
#include "formats/ser_file.hpp"

namespace sun_align::detail {
namespace {

// The recording a planned output names, when it is one.
std::optional<ContainerFrame> recording_frame(const std::optional<std::filesystem::path>& out) {
    // Three cases give nothing: no planned path, a path that is no container frame, and a
    // container without the SER extension.
    if (!out) return std::nullopt;
    auto frame = container_frame_of(*out);
    if (!frame || !has_ser_extension(frame->file)) return std::nullopt;
    return frame;
}

}  // namespace

RecordingOutputs::RecordingOutputs(const RunOutputs& run, const OutputPlan& plan,
                                   const std::vector<std::filesystem::path>& sources) {
    std::map<std::filesystem::path, int> slots;
    std::map<std::filesystem::path, std::filesystem::path> source_of;
    for (const std::size_t i : plan.output_indices) {
        const auto out = recording_frame(plan.out_paths[i]);
        const auto source = container_frame_of(sources[i]);
        if (!out || !source) continue;
        // The slot count is the highest index plus one, not the number of frames: indices 0, 3 and
        // 7 ask for 8 slots.
        slots[out->file] = std::max(slots[out->file], out->index + 1);
        // emplace keeps the first entry, so the header comes from the source of the first planned
        // frame of that file.
        source_of.emplace(out->file, source->file);
    }
    std::map<std::filesystem::path, AlignedRecording*> by_file;
    for (const auto& [file, count] : slots) {
        const SerHeader header = SerFile::open(source_of.at(file)).header();
        recordings_.push_back(std::make_unique<AlignedRecording>(run, file, header, count));
        // The plain pointer stays valid as recordings_ grows, because the vector moves the
        // unique_ptr, not the recording it owns.
        by_file[file] = recordings_.back().get();
    }
    // A second pass is needed since a recording can be made only when its slot count is known. It
    // applies the same two conditions as the first, so by_file.at finds its entry.
    for (const std::size_t i : plan.output_indices)
        if (const auto out = recording_frame(plan.out_paths[i]); out && container_frame_of(sources[i]))
            places_[i] = Place{by_file.at(out->file), out->index};
}

std::optional<RecordingOutputs::Place> RecordingOutputs::place_of(std::size_t index) const {
    const auto it = places_.find(index);
    return it == places_.end() ? std::nullopt : std::optional<Place>(it->second);
}

std::vector<std::filesystem::path> RecordingOutputs::finish(OutputPlan& plan) {
    std::vector<std::filesystem::path> written;
    // A second call returns an empty list and leaves the plan as the first one set it.
    if (finished_) return written;
    finished_ = true;
    std::exception_ptr first_failure;
    for (const auto& recording : recordings_) {
        std::vector<int> kept;
        try {
            kept = recording->finish();
        } catch (...) {
            // `kept` stays empty after a failure, so the code below clears the names of this
            // recording's frames and does not list its file; the loop then goes on to the next
            // recording.
            if (!first_failure) first_failure = std::current_exception();
        }
        std::map<int, int> place_in_file;
        // Maps a slot to its position among the kept ones: with kept = {0, 2, 5}, slot 2 becomes
        // position 1 of 3, and slot 3 has no entry, so its frame loses its path.
        for (std::size_t k = 0; k < kept.size(); ++k) place_in_file[kept[k]] = static_cast<int>(k);
        for (const auto& [index, place] : places_) {
            if (place.recording != recording.get()) continue;
            const auto at = place_in_file.find(place.slot);
            plan.out_paths[index] = at == place_in_file.end()
                                        ? std::nullopt
                                        : std::optional<std::filesystem::path>(container_frame_path(
                                              recording->path(), at->second, static_cast<int>(kept.size())));
        }
        if (!kept.empty()) written.push_back(recording->path());
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return written;
}

}  // namespace sun_align::detail
