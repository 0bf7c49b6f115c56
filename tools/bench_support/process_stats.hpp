// What the benchmarks read about their own process: CPU time, page faults and peak resident memory, and
// child processes that start from a fresh heap. Linux only (getrusage, /proc, fork).
#pragma once

#include <string>
#include <vector>

namespace bench {

/// Cumulative counters of the whole process, all threads included.
struct ProcessTimes {
    double wall_s = 0.0;  ///< steady clock
    double user_s = 0.0;
    double sys_s = 0.0;
    long minor_faults = 0;
};

ProcessTimes process_times_now();

/// The difference b - a of every counter.
ProcessTimes operator-(const ProcessTimes& b, const ProcessTimes& a);

/// Share of `threads` cores kept busy over the interval: CPU time / wall time / threads.
double core_use(const ProcessTimes& interval, int threads);

/// Peak resident set size of this process (VmHWM), in MB; 0 when it cannot be read.
double peak_resident_mb();

/// Runs `argv` (argv[0] is the program's path) with stdin and stderr shared and returns its standard
/// output. Throws std::runtime_error when it cannot start or does not exit with 0.
std::string run_child(const std::vector<std::string>& argv);

/// Path of the running executable.
std::string own_executable();

}  // namespace bench
