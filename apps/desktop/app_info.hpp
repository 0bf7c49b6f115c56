// Fixed values of the desktop program: names, resource files, sizes at the reference resolution, timings.
#pragma once

#include <string_view>

#include "sun_align_core.hpp"

/// Product name: first part of the window title, title of every message box, text of the plain splash.
inline constexpr std::string_view APP_TITLE = "Lumetra";
using sun_align::APP_VERSION;

/// Side of the live panel's image in pixels at the reference resolution.
inline constexpr int LIVE_MAX_DIM = 640;

/// Resource files, looked up in the resource folder beside the program.
inline constexpr std::string_view ICON_FILE = "lumetra_icon.ico";
inline constexpr std::string_view LOGO_FILE = "lumetra_logo.png";

inline constexpr std::string_view SPLASH_BG = "#060f1e";
inline constexpr std::string_view SPLASH_TITLE_COLOR = "white";
inline constexpr std::string_view SPLASH_VERSION_COLOR = "#3ae06e";
inline constexpr std::string_view SPLASH_FONT_FAMILY = "Segoe UI";
/// Milliseconds from the end of the main window's construction until the splash closes.
inline constexpr int SPLASH_DURATION_MS = 1400;
/// A logo wider than twice this is thinned so that it stays near this width.
inline constexpr int SPLASH_LOGO_LIMIT = 260;

/// Pixels per inch at which every size below holds unscaled.
inline constexpr double REFERENCE_DPI = 96.0;
inline constexpr int MAIN_WIDTH = 1180;
inline constexpr int MAIN_HEIGHT = 860;
inline constexpr int MAIN_MIN_WIDTH = 1150;
inline constexpr int MAIN_MIN_HEIGHT = 700;

/// Milliseconds from the end of one pass over the message queue to the next.
inline constexpr int POLL_INTERVAL_MS = 100;
