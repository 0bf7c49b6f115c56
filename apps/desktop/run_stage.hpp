// The stages of a run as the window tells them apart: the core's two, and the film that follows them.
#pragma once

#include <optional>
#include <string_view>

namespace lumetra {

enum class RunStage { detect, align, video };

/// The stage the core's progress callback names ("detect", "align"); empty for a name it does not send.
inline std::optional<RunStage> run_stage_from_core(std::string_view name) {
    if (name == "detect") return RunStage::detect;
    if (name == "align") return RunStage::align;
    return std::nullopt;
}

/// A key that tells the stages apart where the core's shared rules take the stage by name (its pace).
inline const char* stage_key(RunStage stage) {
    switch (stage) {
        case RunStage::detect:
            return "detect";
        case RunStage::align:
            return "align";
        case RunStage::video:
            return "video";
    }
    return "";
}

}  // namespace lumetra
