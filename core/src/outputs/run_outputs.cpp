// The rules every output path of a run must pass, whoever writes it.
#include "sun_align/run_outputs.hpp"

#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "files/system_reason.hpp"
#include "outputs/file_replace.hpp"
#include "outputs/output_guard.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

namespace fs = std::filesystem;

/// The output as the subject of a message.
std::string label(OutputKind kind) {
    // The switch has no default; the return behind it serves a value outside the enumerators.
    switch (kind) {
        case OutputKind::frame:
            return "Ausgabe";
        case OutputKind::log:
            return "Protokoll-Datei";
        case OutputKind::plot:
            return "Verlaufsgrafik";
        case OutputKind::film:
            return "Video-Datei";
        case OutputKind::record:
            return "Liste der Ausgaben";
        case OutputKind::rotation_log:
            return "Drehungs-Protokoll";
        case OutputKind::lock:
            return "Sperrdatei";
    }
    return "Ausgabe";
}

/// The output as the object of "würde ... überschreiben".
std::string as_object(OutputKind kind) {
    switch (kind) {
        case OutputKind::frame:
            return "ein ausgerichtetes Bild";
        case OutputKind::log:
            return "das Protokoll";
        case OutputKind::plot:
            return "die Verlaufsgrafik";
        case OutputKind::film:
            return "das Video";
        case OutputKind::record:
            return "die Liste der Ausgaben";
        case OutputKind::rotation_log:
            return "das Drehungs-Protokoll";
        case OutputKind::lock:
            return "die Sperrdatei des Ausgabe-Ordners";
    }
    return "eine Ausgabe";
}

// Does not return, so the checks that call it can go on as if their condition had been ruled out.
[[noreturn]] void refuse(const fs::path& path, OutputKind kind, const std::string& why) {
    throw Error(label(kind) + " '" + path_text(path) + "' " + why);
}

/// "scheme:..." with a scheme of two or more letters: what FFmpeg and Qt would open as a URL. A drive
/// letter ("C:") has one.
bool looks_like_url(const fs::path& path) {
    const std::string text = path_text(path);
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A bare "log.csv" has no parent path; "." gives the folder checks something they can query.
fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

/// Whether writing `a` would replace the entry `b`: the same path after links and dots, or the same name
/// in the same folder reached another way.
bool same_entry(const fs::path& a, const fs::path& b) {
    // Both tests are needed: the first compares resolved paths and also works where a folder does
    // not exist yet; the second asks the system whether two existing folders are the same one.
    return detail::first_source_hit({b}, {a}).has_value() || detail::first_entry_hit({b}, {a}).has_value();
}

/// A URL, a folder, a device or a pipe at the path itself.
void check_entry_itself(const fs::path& path, OutputKind kind) {
    if (looks_like_url(path)) {
        refuse(path, kind, "ist eine Adresse (URL), keine Datei. Bitte einen Dateipfad angeben.");
    }
    const fs::path name = path.filename();
    // "out/" ends in an empty name. This is decided from the text alone, so it is refused even
    // when nothing exists there.
    if (name.empty() || name == "." || name == "..") refuse(path, kind, "ist ein Ordner, keine Datei.");
    std::error_code ec;
    // symlink_status does not follow a link, so a link at the name passes, whatever it leads to. A
    // name where nothing stands passes as well.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) refuse(path, kind, "ist ein Ordner, keine Datei.");
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
        refuse(path, kind, "ist keine gewöhnliche Datei (ein Gerät oder eine Pipe) und wird nicht ersetzt.");
    }
}

void check_kind_of_entry(const fs::path& path, OutputKind kind, const fs::path& output_dir) {
    check_entry_itself(path, kind);
    std::error_code ec;
    const fs::path folder = folder_of(path);
    // Here links are followed, unlike for the entry itself: a link to a folder is as good as the
    // folder.
    const fs::file_status folder_status = fs::status(folder, ec);
    if (!fs::exists(folder_status)) {
        // A missing folder is accepted only if it is the run's output folder. With an empty
        // output_dir there is no such exception, and each missing folder is refused.
        if (output_dir.empty() || !detail::same_folder(folder, output_dir)) {
            refuse(path, kind, "konnte nicht angelegt werden: der Ordner '" + path_text(folder) + "' fehlt.");
        }
    } else if (!fs::is_directory(folder_status)) {
        refuse(path, kind, "konnte nicht angelegt werden: '" + path_text(folder) + "' ist kein Ordner.");
    }
}

// Lists the outputs that exist once per run, with their kinds; the aligned frames are left out
// because check_output compares against them separately. Film, plot, rotation log and lock appear
// only when set, while log and record are listed even if their path is empty.
std::vector<std::pair<fs::path, OutputKind>> single_outputs(const RunOutputs& run) {
    // The outputs the caller asked for come first, so that a clash names them rather than the log.
    std::vector<std::pair<fs::path, OutputKind>> outputs;
    if (run.film) outputs.emplace_back(*run.film, OutputKind::film);
    if (run.plot) outputs.emplace_back(*run.plot, OutputKind::plot);
    outputs.emplace_back(run.log, OutputKind::log);
    outputs.emplace_back(run.record, OutputKind::record);
    if (run.rotation_log) outputs.emplace_back(*run.rotation_log, OutputKind::rotation_log);
    if (!run.lock.empty()) outputs.emplace_back(run.lock, OutputKind::lock);
    return outputs;
}

}  // namespace

namespace {

// Tests in order the entry and its folder, the source frames, the run's other single outputs and
// last the aligned frames; the first clash throws. `entry_too` switches off only the first step,
// for callers that must not yet insist on an existing folder.
void check_output(const RunOutputs& run, const fs::path& path, OutputKind kind, bool entry_too) {
    if (entry_too) check_kind_of_entry(path, kind, run.output_dir);
    if (detail::first_source_hit(run.sources, {path}) || detail::first_entry_hit(run.sources, {path})) {
        refuse(path, kind, "würde ein Originalbild überschreiben. Bitte einen anderen Pfad wählen.");
    }
    for (const auto& [other, other_kind] : single_outputs(run)) {
        // An output of the same kind is normally this very path in the list and would clash with
        // itself; an empty path names no file to protect.
        if (other_kind == kind || other.empty()) continue;
        if (same_entry(path, other)) {
            refuse(path, kind,
                   "würde " + as_object(other_kind) +
                       " dieses Laufs überschreiben. Bitte einen "
                       "anderen Pfad wählen.");
        }
    }
    // A frame's own path may be in run.frames, so comparing it with that list would refuse the
    // frame because of itself.
    if (kind == OutputKind::frame) return;
    if (const auto hit = detail::first_entry_hit(run.frames, {path}); hit) {
        refuse(path, kind,
               "würde ein ausgerichtetes Bild dieses Laufs überschreiben. Bitte einen anderen Pfad "
               "wählen.");
    }
    // Catches what the folder comparison above cannot: when the frames' folder does not exist yet,
    // only the resolved paths can show the clash.
    if (detail::first_source_hit(run.frames, {path})) {
        refuse(path, kind,
               "würde ein ausgerichtetes Bild dieses Laufs überschreiben. Bitte einen anderen Pfad "
               "wählen.");
    }
}

}  // namespace

// The full check for a single path, the folder included; OutputFile runs it both on opening and on
// commit.
void check_output(const RunOutputs& run, const fs::path& path, OutputKind kind) {
    check_output(run, path, kind, true);
}

// With `before_frames` set, the log, record and lock skip the test for an existing folder, while
// film, plot and rotation log get the full check at once. Without it, each output gets the full
// check.
void check_run_outputs(const RunOutputs& run, bool before_frames) {
    for (const auto& [path, kind] : single_outputs(run)) {
        const bool written_by_the_run =
            kind == OutputKind::log || kind == OutputKind::record || kind == OutputKind::lock;
        if (before_frames && written_by_the_run) {
            // Their folder may appear only with the output folder; what already stands at the name is
            // looked at now, so that a pipe or a folder there fails the run before its long detection.
            check_entry_itself(path, kind);
            // `false`, since the entry was looked at just above and a missing folder is no reason
            // to refuse yet; clashes with sources and other outputs are still found.
            check_output(run, path, kind, false);
        } else {
            check_output(run, path, kind, true);
        }
    }
}

// Writes the whole content in one call and turns a std::system_error into an Error that names the
// path and the system's reason. Other exceptions pass through unchanged.
void write_output_file(const fs::path& path, std::string_view bytes) {
    try {
        detail::replace_file(path, bytes);
    } catch (const std::system_error& e) {
        std::string message = "Datei konnte nicht geschrieben werden: '";
        message += path_text(path);
        message += "' (";
        message += detail::system_reason(e.code());
        message += ")";
        throw Error(message);
    }
}

// Keeps its own copy of the run's paths, so that commit can repeat the check even if the caller's
// RunOutputs has changed or is gone by then.
struct OutputFile::Impl {
    Impl(const RunOutputs& r, fs::path p, OutputKind k) : run(r), path(std::move(p)), kind(k) {}
    RunOutputs run;
    fs::path path;
    OutputKind kind;
    std::unique_ptr<detail::PendingFile> file;
};

namespace {

// Runs a file operation and gives back its result, also when that is void. A std::system_error
// knows only its code, so the path is added here, once for all operations of OutputFile.
template <typename F>
auto with_path(const fs::path& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::system_error& e) {
        throw Error("Datei konnte nicht geschrieben werden: '" + path_text(path) + "' (" +
                    detail::system_reason(e.code()) + ")");
    }
}

}  // namespace

// The check comes before the PendingFile is made, so a refused path throws without one having been
// created.
OutputFile::OutputFile(const RunOutputs& run, const fs::path& path, OutputKind kind)
    : impl_(std::make_unique<Impl>(run, path, kind)) {
    check_output(run, path, kind);
    impl_->file = with_path(path, [&] { return std::make_unique<detail::PendingFile>(path); });
}

// Defined here because the unique_ptr to Impl can be destroyed only where Impl is complete.
OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view bytes) {
    with_path(impl_->path, [&] { impl_->file->write(bytes); });
}

// offset and whence go to the PendingFile as they are, and its result comes back unchanged; only
// the error is translated.
std::int64_t OutputFile::seek(std::int64_t offset, int whence) {
    return with_path(impl_->path, [&] { return impl_->file->seek(offset, whence); });
}

std::int64_t OutputFile::size() const {
    return with_path(impl_->path, [&] { return impl_->file->size(); });
}

// The rules are checked again because links, folders or entries may have changed since the file
// was opened. If the check throws, the PendingFile's commit is not called.
void OutputFile::commit() {
    check_output(impl_->run, impl_->path, impl_->kind);
    with_path(impl_->path, [&] { impl_->file->commit(); });
}

}  // namespace sun_align
