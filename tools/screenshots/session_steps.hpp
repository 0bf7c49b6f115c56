// The steps of a screenshot session on the window's event loop: after a pause, or once the window is ready.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace lumetra::screenshots {

/// Runs `step` on `owner`'s event loop after `ms` milliseconds; dropped when `owner` goes first.
inline void at(QObject& owner, int ms, std::function<void()> step) {
    QTimer::singleShot(ms, &owner, std::move(step));
}

/// Runs `step` once `ready` holds, looking again every `every_ms` milliseconds.
inline void when(QObject& owner, std::function<bool()> ready, std::function<void()> step, int every_ms) {
    if (ready()) {
        step();
        return;
    }
    at(owner, every_ms, [&owner, ready = std::move(ready), step = std::move(step), every_ms]() mutable {
        when(owner, std::move(ready), std::move(step), every_ms);
    });
}

}  // namespace lumetra::screenshots
