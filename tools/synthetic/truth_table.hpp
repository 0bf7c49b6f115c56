// The generator's truth files (truth.csv beside each series): plain comma-separated rows under a header,
// read by column name so that a file with added columns still reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sun_align::synth {

class TruthTable {
  public:
    /// Reads the whole file; throws std::runtime_error when it cannot be read or a row has the wrong
    /// number of fields.
    explicit TruthTable(const std::filesystem::path& csv_path);

    std::size_t rows() const { return rows_.size(); }
    bool has(const std::string& column) const { return column_.count(column) != 0; }
    /// Throws std::runtime_error naming the column when the header lacks it.
    void require(const std::vector<std::string>& columns) const;

    const std::string& text(std::size_t row, const std::string& column) const;
    /// The field as a number; throws std::runtime_error when it is not one.
    double number(std::size_t row, const std::string& column) const;

  private:
    std::map<std::string, std::size_t> column_;
    std::vector<std::vector<std::string>> rows_;
};

/// The lit fraction of the generator's crescent whose lit band is `band` px wide at its middle on a disc
/// of radius `r`: the moon's edge lies `band` px inside the far limb.
double lit_fraction_for_band(double r, double band);

}  // namespace sun_align::synth
