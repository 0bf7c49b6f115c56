// Truth files are written by this program only: no quoting, a point as decimal separator.
#include "truth_table.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "synthetic.hpp"

namespace sun_align::synth {
namespace {

// A trailing carriage return goes first, since the constructor reads in binary mode and CRLF files
// keep it. An empty line gives no fields at all, while "a,b," gives three, the last one empty.
std::vector<std::string> split(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
    // getline drops an empty last field.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

}  // namespace

TruthTable::TruthTable(const std::filesystem::path& csv_path) {
    std::ifstream in(csv_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + csv_path.string());
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line);
    // If a name occurs twice in the header, the later column wins.
    for (std::size_t i = 0; i < header.size(); ++i) column_[header[i]] = i;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split(line);
        // Blank lines are not stored, so row numbers count data rows only.
        if (fields.empty() || (fields.size() == 1 && fields[0].empty())) continue;
        // Equal lengths here are what let text() index a row by a header position without a check
        // of its own.
        if (fields.size() != header.size()) throw std::runtime_error("truth.csv: bad row: " + line);
        rows_.push_back(std::move(fields));
    }
}

void TruthTable::require(const std::vector<std::string>& columns) const {
    for (const auto& name : columns) {
        if (!has(name)) throw std::runtime_error("truth.csv: no column " + name);
    }
}

const std::string& TruthTable::text(std::size_t row, const std::string& column) const {
    const auto found = column_.find(column);
    if (found == column_.end()) throw std::runtime_error("truth.csv: no column " + column);
    // at() throws std::out_of_range for a row past the end.
    return rows_.at(row)[found->second];
}

double TruthTable::number(std::size_t row, const std::string& column) const {
    const std::string& field = text(row, column);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be consumed: "1.5px" stops early and is refused, and so is an empty
    // field.
    if (ec != std::errc() || ptr != field.data() + field.size()) {
        throw std::runtime_error("truth.csv: not a number: " + field);
    }
    return value;
}

double lit_fraction_for_band(double r, double band) {
    // The moon reaches its own radius minus the centre distance towards the far limb. For r = 100
    // and band = 20 the target is 23: the moon ends at 103 - 23 = 80, which is 20 px inside the
    // limb.
    const double target = band - r + OCCLUDER_RADIUS_FACTOR * r;
    double lo = 0.0, hi = 1.0;
    // Bisection, relying on the distance growing with the lit fraction. Sixty halvings exhaust
    // double precision; a target out of reach ends at 0 or 1 instead of failing.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (occluder_distance(r, mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace sun_align::synth
