// An unbounded, thread-safe first-in-first-out queue: how background threads hand results to the window.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace lumetra {

/// Any thread may push; the consumer drains it with try_pop. Never blocks longer than the lock.
template <typename T>
class ConcurrentQueue {
  public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    /// The oldest item, or empty when the queue is empty.
    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace lumetra
