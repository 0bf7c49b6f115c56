// The input folder checked before a run, so a typo is named as such rather than as "no frames found".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace batch_cli {

/// Empty when `dir` is a folder that can be listed; else the German message that says what is wrong.
std::optional<std::string> input_folder_problem(const std::filesystem::path& dir);

}  // namespace batch_cli
