// CLI11 speaking German like the rest of the program: help layout, labels and its own error texts.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace batch_cli {

/// Gives `app` the German help layout, group name, help flag and usage labels. Call before adding options.
void make_german(CLI::App& app);

/// The German text for one of CLI11's parse errors (unknown argument, missing or wrong value, ...).
std::string german_error(const CLI::Error& e);

}  // namespace batch_cli
