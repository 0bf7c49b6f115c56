// What a caller holds to steer a run while it works: the cancel request and the bound on its threads.
#pragma once

#include <atomic>
#include <memory>

namespace sun_align {

/// A cancel request: set by another thread, tested by a run's tasks at their start and by long reads.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

/// The most threads a pool of a run may have. Far above any desktop's processors; beyond it every thread
/// would still hold a full-size frame in stage 2 and the system would run out of memory or threads.
inline constexpr int MAX_WORKERS = 256;

}  // namespace sun_align
