/*
 * Collects and compares timings: run_sides appends one wall and one CPU sample per repeat to each
 * side, and print_sides reduces these to medians relative to the first side. It therefore follows
 * run_sides and needs at least one side.
 */
#include "side_timing.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace bench {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

void run_sides(std::vector<Side>& sides, int repeats) {
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[r % 2 == 0 ? k : sides.size() - 1 - k];
            const ProcessTimes t = side.run();
            side.wall_s.push_back(t.wall_s);
            side.cpu_s.push_back(t.user_s + t.sys_s);
        }
    }
}

void print_sides(const std::vector<Side>& sides, double unit, const char* unit_name) {
    const double wall0 = median(sides.front().wall_s);
    const double cpu0 = median(sides.front().cpu_s);
    for (const Side& s : sides) {
        const double wall = median(s.wall_s);
        const double cpu = median(s.cpu_s);
        fmt::print("  {:<34} wall {:8.2f} {}  ({:.3f}x)   CPU {:8.2f} {}  ({:.3f}x)\n", s.name, wall * unit,
                   unit_name, wall / wall0, cpu * unit, unit_name, cpu / cpu0);
    }
}

}  // namespace bench
