// One run per output folder, and the clean-up that only the folder's holder may do: the temporary files
// of runs that were killed before they could remove them (on file systems without anonymous files).
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "files/system_reason.hpp"
#include "outputs/file_replace.hpp"
#include "outputs/folder_lock.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

namespace fs = std::filesystem;

// Only the names this program's writers make: a lookalike that someone else wrote stays.
int remove_stale_temporaries(const fs::path& folder) {
    // Best effort: a folder that cannot be listed, or an error while stepping on, ends the loop
    // quietly, and the count so far is returned. Must run only while the folder's lock is held,
    // since a temporary of a live run has the same form of name.
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name;
        try {
            name = path_text(it->path().filename());
        } catch (const std::exception&) {
            // A name that cannot be turned into text is passed over; `continue` still runs the
            // loop's increment, so the walk goes on.
            continue;
        }
        if (!detail::is_temporary_name(name)) continue;
        std::error_code kind_ec;
        // symlink_status looks at the entry itself, so a link or folder with a matching name stays
        // where it is.
        if (!fs::is_regular_file(it->symlink_status(kind_ec)) || kind_ec) continue;
        std::error_code rm_ec;
        // With an error code the removal does not throw; a file that cannot be deleted is left and
        // not counted.
        if (fs::remove(it->path(), rm_ec)) ++removed;
    }
    return removed;
}

}  // namespace

bool detail::is_temporary_name(std::string_view name) {
    constexpr std::string_view prefix = ".lumetra-";
    constexpr std::string_view suffix = ".tmp";
    // The length is tested first, so the 16 characters cut out below lie exactly between prefix
    // and suffix: 9 + 16 + 4 = 29 in all. Only lower-case hex digits pass; one 'A' among them
    // makes the name foreign.
    if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    for (const char c : name.substr(prefix.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Takes the lock first and sweeps the folder only once it is held. On a refusal the constructor
// throws, so nothing in the folder has been cleaned up.
OutputFolderLock::OutputFolderLock(const fs::path& output_dir) {
    std::optional<LockRefusal> refusal;
    file_ = FolderLockFile::take(output_dir, OUTPUT_LOCK_NAME, refusal);
    if (!file_) {
        const std::string folder = "Ausgabe-Ordner '" + path_text(output_dir) + "'";
        // Without a refusal to explain the missing lock, the case falls back to `system`, and the
        // message is built from EIO.
        switch (refusal ? refusal->kind : LockRefusal::Kind::system) {
            case LockRefusal::Kind::held:
                throw Error(folder + " wird gerade von einem anderen Lauf benutzt" +
                            (refusal->holder_pid ? " (Prozess " + std::to_string(*refusal->holder_pid) + ")"
                                                 : std::string()) +
                            ". Bitte warten, bis er fertig ist, oder einen anderen Ordner wählen.");
            case LockRefusal::Kind::not_a_file:
                throw Error(folder + ": an der Stelle der Sperrdatei '" + OUTPUT_LOCK_NAME +
                            "' steht keine gewöhnliche Datei. Bitte sie entfernen oder einen anderen Ordner "
                            "wählen.");
            case LockRefusal::Kind::system:
                throw Error(folder + " ist nicht beschreibbar: " +
                            detail::system_reason(
                                std::error_code(refusal ? refusal->error : EIO, std::generic_category())) +
                            ".");
        }
    }
    stale_removed_ = remove_stale_temporaries(output_dir);
}

// Releasing the lock is left to the destruction of file_; the temporaries are not swept a second
// time.
OutputFolderLock::~OutputFolderLock() = default;

}  // namespace sun_align
