// What an action says when it fails: the core's German message, "<Cancelled>", or "<no error>", so that a
// table of hostile inputs compares one text per case.
#pragma once

#include <functional>
#include <string>

#include "sun_align/errors.hpp"

inline std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const sun_align::Cancelled&) {
        return "<Cancelled>";
    } catch (const sun_align::Error& e) {
        return e.what();
    }
    return "<no error>";
}
