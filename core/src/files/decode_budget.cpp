// Reservations of decode memory, served in the order of arrival.
#include "files/decode_budget.hpp"

#include <algorithm>
#include <chrono>

#include "sun_align/errors.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sun_align::detail {

DecodeBudget::Lease DecodeBudget::reserve(std::uint64_t bytes, const CancelFlag& cancel) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const auto fits = [&] { return holders_ == 0 || (held_ <= total_ && bytes <= total_ - held_); };
    while (waiting_.front() != ticket || !fits()) {
        if (cancel && cancel->load()) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
            changed_.notify_all();
            throw Cancelled();
        }
        // A cancel request is a plain flag without a notification: it is looked at now and then.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    waiting_.pop_front();
    held_ += bytes;
    ++holders_;
    changed_.notify_all();  // the next in line may fit as well
    return Lease(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        held_ -= bytes;
        --holders_;
    }
    changed_.notify_all();
}

std::uint64_t default_decode_budget() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::uint64_t{2} << 30;
    return status.ullTotalPhys / 2;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{2} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
#endif
}

}  // namespace sun_align::detail
