// Sides of a benchmark timed against each other in one process: within each repeat every side runs once,
// in an order that turns round from repeat to repeat, so that drift of a busy machine falls on all sides
// alike; medians are printed with their ratio to the first side.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process_stats.hpp"

namespace bench {

struct Side {
    Side(std::string side_name, std::function<ProcessTimes()> work)
        : name(std::move(side_name)), run(std::move(work)) {}
    std::string name;
    std::function<ProcessTimes()> run;
    std::vector<double> wall_s;
    std::vector<double> cpu_s;
};

double median(std::vector<double> v);

/// Runs every side `repeats` times, forwards on even repeats and backwards on odd ones.
void run_sides(std::vector<Side>& sides, int repeats);

/// One line per side: median wall and CPU time in `unit_name` (seconds times `unit`), and each ratio to the
/// first side's.
void print_sides(const std::vector<Side>& sides, double unit, const char* unit_name);

/// The process's counters over `work`.
template <typename F>
ProcessTimes timed(F&& work) {
    const ProcessTimes start = process_times_now();
    work();
    return process_times_now() - start;
}

}  // namespace bench
