// The core's error kinds. Every failing function of the core throws sun_align::Error (or a cv::Exception
// from OpenCV where noted); callers that handle errors in general must catch Cancelled first.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace sun_align {

/// The core's general error; its text is shown to the user (German where it is the core's own).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A run ended on the user's request. Carries no message.
class Cancelled : public Error {
  public:
    Cancelled() : Error("") {}
};

/// A short German reason for a failed file operation ("kein Platz mehr auf dem Datenträger", "keine
/// Berechtigung", ...): the words every message of this program uses for the system's errors.
std::string system_reason(std::error_code ec);

}  // namespace sun_align
