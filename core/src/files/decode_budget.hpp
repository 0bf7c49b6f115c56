// The memory a run's decodes may hold at once. A frame's decode can take many times its file's size (a
// progressive JPEG keeps every coefficient of the whole frame), so the number of workers alone does not
// bound a run's memory: a folder of such frames, decoded by many workers at once, would exhaust it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// Shares `total` bytes between the decodes of one run. Each decode reserves its estimate first and waits
/// while the reservations of the others leave no room; one larger than the whole budget goes alone. The
/// requests are served in the order they arrive, so a large frame is not passed over again and again by
/// small ones.
class DecodeBudget {
  public:
    explicit DecodeBudget(std::uint64_t total) : total_(total) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    /// Holds a reservation until it is destroyed.
    class Lease {
      public:
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (budget_) budget_->release(bytes_);
        }

      private:
        friend class DecodeBudget;
        Lease(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        DecodeBudget* budget_;
        std::uint64_t bytes_;
    };

    /// Waits until `bytes` fit beside the reservations held (or none is held), then reserves them.
    /// Throws Cancelled when `cancel` is set while it waits.
    Lease reserve(std::uint64_t bytes, const CancelFlag& cancel);

    std::uint64_t total() const { return total_; }

    /// How many reservations wait at this moment.
    std::size_t waiting() {
        const std::lock_guard lock(mutex_);
        return waiting_.size();
    }

  private:
    void release(std::uint64_t bytes);

    const std::uint64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t held_ = 0;
    int holders_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> waiting_;  ///< tickets in the order of arrival
};

/// Half of the machine's memory, the share of a run's decodes when nothing else is said; 2 GiB when the
/// system does not tell.
std::uint64_t default_decode_budget();

}  // namespace sun_align::detail
