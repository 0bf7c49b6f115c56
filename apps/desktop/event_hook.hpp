// Lets a plain function watch the events of a widget, so windows need no virtual overrides of their own.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

class EventHook : public QObject {
  public:
    /// Installs itself on `watched` and is owned by it. `on_event` returns true to swallow the event.
    EventHook(QObject* watched, std::function<bool(QEvent*)> on_event)
        : QObject(watched), on_event_(std::move(on_event)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return on_event_(event) || QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool(QEvent*)> on_event_;
};
