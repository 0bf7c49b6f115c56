// The batch driver as a user starts it: a child process with a clean signal state, no input, and its
// output in files that a test may watch while it runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

struct DriverOutcome {
    int exit_code = -1;  // -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string out;
    std::string err;
};

/// Acts on the running child; `out_file` is where its stdout goes.
using WhileRunning = std::function<void(pid_t pid, const std::filesystem::path& out_file)>;

/// The built driver program.
std::filesystem::path batch_driver();

std::string read_text(const std::filesystem::path& path);
bool contains(const std::string& text, const std::string& part);

/// Starts the driver with `out_fd` and `err_fd` as stdout and stderr, optionally under an address-space
/// limit. -1 when it cannot be started.
pid_t spawn_driver(const std::vector<std::string>& args, int out_fd, int err_fd,
                   std::optional<rlim_t> address_space = std::nullopt);

/// Waits for the child's end and gives its exit code (-1 when it did not exit normally).
int wait_exit_code(pid_t pid);

/// Runs the driver to its end with stdout and stderr in files inside `dir`.
DriverOutcome run_driver(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const WhileRunning& while_running = {},
                         std::optional<rlim_t> address_space = std::nullopt);

/// Waits until the child's stdout shows `text`; false when it ended first or `limit` passed. The child is
/// left to be reaped by whoever waits for its exit code.
bool wait_for_output(pid_t pid, const std::filesystem::path& out_file, const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(30));

/// Sends `signals` one after another, `gap` apart, once stdout shows `text`. `sent`, when given, tells
/// whether the text came and the first signal went out.
WhileRunning signal_after(std::string text, std::vector<int> signals,
                          std::chrono::milliseconds gap = std::chrono::milliseconds(0), bool* sent = nullptr);

}  // namespace lumetra::testing
