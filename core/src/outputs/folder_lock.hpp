// One run per output folder: a lock that the system releases when its holder ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sun_align {

/// Why a folder could not be taken.
struct LockRefusal {
    enum class Kind { held, not_a_file, system } kind = Kind::system;
    std::optional<long long> holder_pid;  ///< `held`: the process that holds it, when it wrote its number
    int error = 0;                        ///< `system`: the errno of the failed step
};

/// The lock file `name` in `folder`, held until destroyed; the file is removed then. A file left by a
/// holder that was killed is taken over: the system released its lock with the process.
class FolderLockFile {
  public:
    FolderLockFile(const FolderLockFile&) = delete;
    FolderLockFile& operator=(const FolderLockFile&) = delete;
    ~FolderLockFile();

    /// Takes the lock without waiting, writing this process's number into the file; the refusal when
    /// another holds it, something that is not a plain file stands at the name, or the folder does not
    /// let a file be made (read-only, no permission).
    static std::unique_ptr<FolderLockFile> take(const std::filesystem::path& folder, const std::string& name,
                                                std::optional<LockRefusal>& refusal);

    struct State;

  private:
    explicit FolderLockFile(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace sun_align
