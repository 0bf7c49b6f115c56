// Process counters from getrusage and /proc; children by fork and exec with a pipe for their output.
#include "process_stats.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ProcessTimes process_times_now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessTimes t;
    // The steady clock's epoch is arbitrary: wall_s means something only as a difference of two
    // readings.
    t.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    t.user_s = seconds(usage.ru_utime);
    t.sys_s = seconds(usage.ru_stime);
    t.minor_faults = usage.ru_minflt;
    return t;
}

ProcessTimes operator-(const ProcessTimes& b, const ProcessTimes& a) {
    return ProcessTimes{b.wall_s - a.wall_s, b.user_s - a.user_s, b.sys_s - a.sys_s,
                        b.minor_faults - a.minor_faults};
}

// For example 6 s user and 2 s system time over 2 s of wall time on 8 threads give 8 / 2 / 8 =
// 0.5. An empty interval or no threads gives 0 instead of a division by zero.
double core_use(const ProcessTimes& interval, int threads) {
    if (interval.wall_s <= 0.0 || threads <= 0) return 0.0;
    return (interval.user_s + interval.sys_s) / interval.wall_s / threads;
}

double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0.0;
            status >> kb;
            return kb / 1024.0;
        }
        // Drops the rest of the line, so that the next word read is again a key.
        status.ignore(1 << 16, '\n');
    }
    return 0.0;
}

std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string run_child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) throw system_error("pipe");
    // Everything exec needs is prepared before fork: the child of a threaded process may not allocate.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw system_error("fork");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // On success this does not return. On failure _exit leaves without running the parent's
        // exit handlers or flushing its copied stdio buffers, and 127 reaches the status check
        // below.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent holds a write end open, read would never report the end of the output.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            // errno is valid only for a negative result; an interrupted read is tried again, while
            // end of file or another error ends the loop.
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // Waits only after the pipe is drained: a child with more output than the pipe holds would
    // otherwise block in write while the parent waits for it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("child process failed: " + argv.front() +
                                 (argv.size() > 1 ? " " + argv[1] : ""));
    }
    return out;
}

}  // namespace bench
