// The same hostile paths for every writer of a run (frames' neighbours: log, plot, film, record): a source
// frame, another planned output, links at the name and at a temporary name, a device, a folder, addresses
// and a missing folder. Each case says whether the writer must refuse it (and with which words) or write a
// plain file in place of a link, and what must stay untouched either way.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sun_align/run_outputs.hpp"

namespace hostile {

namespace fs = std::filesystem;

struct Case {
    std::string what;
    fs::path path;
    std::string refusal;  ///< a part of the refusal's text; empty: written as a plain file
};

inline std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// An input folder with sources, an output folder with one of the run's planned frames already written,
/// a victim file outside both that links point to.
struct Scene {
    fs::path root;
    fs::path input;
    fs::path output;
    fs::path victim;
    sun_align::RunOutputs run;

    /// `sources` exist in `input` already; the planned frames are "1_<source name>" ... in `output`.
    Scene(const fs::path& root_dir, const std::vector<fs::path>& sources)
        : root(root_dir), input(root_dir / "in"), output(root_dir / "out"), victim(root_dir / "victim.txt") {
        fs::create_directories(output);
        std::ofstream(victim, std::ios::binary) << "victim";
        run.output_dir = output;
        run.sources = sources;
        for (std::size_t k = 0; k < sources.size(); ++k) {
            run.frames.push_back(output / (std::to_string(k + 1) + "_" + sources[k].filename().string()));
        }
        std::ofstream(run.frames.front(), std::ios::binary) << "frame";
        run.log = output / "alignment_log.csv";
        run.record = output / sun_align::OUTPUT_RECORD_NAME;
    }

    /// The cases for an output whose own name would be `name` in the output folder. Creates the links and
    /// the folder the cases need.
    std::vector<Case> cases(const std::string& name) const {
        const fs::path linked = output / ("link_" + name);
        fs::create_symlink(victim, linked);
        const fs::path beside_part = output / ("part_" + name);
        fs::path part = beside_part;
        part += ".part";
        fs::create_symlink(victim, part);
        fs::create_directories(output / ("ordner_" + name));
        return {
            {"a source frame", run.sources.front(), "Originalbild"},
            {"another planned output", run.frames.front(), "dieses Laufs"},
            {"a link to a file elsewhere", linked, ""},
            {"a link at the temporary name", beside_part, ""},
            {"a device", "/dev/full", "keine gewöhnliche Datei"},
            {"a folder", output / ("ordner_" + name), "ist ein Ordner"},
            {"a file: address", fs::path("file:" + (output / name).string()), "Adresse (URL)"},
            {"a network address", "tcp://127.0.0.1:9/" + name, "Adresse (URL)"},
            {"a missing folder", root / "fehlt" / name, "fehlt"},
        };
    }

    /// What every case leaves untouched: the victim, the sources, the planned frame, the device.
    std::string untouched() const {
        std::vector<std::string> parts = {bytes_of(victim), bytes_of(run.frames.front())};
        for (const auto& s : run.sources) parts.push_back(bytes_of(s));
        struct stat st {};
        parts.emplace_back(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode) ? "dev" : "no dev");
        std::string all;
        for (const auto& part : parts) {
            all.append(part);
            all.push_back('|');
        }
        return all;
    }
};

}  // namespace hostile
