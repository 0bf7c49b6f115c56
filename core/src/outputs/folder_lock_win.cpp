// Windows: a file opened without sharing is the lock; the system closes it with the process and deletes it
// on close.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <charconv>
#include <string>

#include "outputs/folder_lock.hpp"

namespace sun_align {

// Holds the open handle alone: since the lock is the open file itself, no path or folder handle is
// needed to let it go.
struct FolderLockFile::State {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FolderLockFile::FolderLockFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

// Closing the handle both frees the name for the next run and, through FILE_FLAG_DELETE_ON_CLOSE,
// removes the file, so no separate delete is needed.
FolderLockFile::~FolderLockFile() { ::CloseHandle(s_->file); }

std::unique_ptr<FolderLockFile> FolderLockFile::take(const std::filesystem::path& folder,
                                                     const std::string& name,
                                                     std::optional<LockRefusal>& refusal) {
    refusal.reset();
    const std::filesystem::path path = folder / std::filesystem::u8path(name);
    // A free name yields INVALID_FILE_ATTRIBUTES and goes on to be created; a folder, device or
    // reparse point such as a link is refused before anything is opened.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0) {
        refusal = LockRefusal{LockRefusal::Kind::not_a_file, std::nullopt, 0};
        return nullptr;
    }
    // Sharing is for reading only, so a second take, which asks for write access, fails with
    // ERROR_SHARING_VIOLATION, while a plain reader can still get in to learn the holder's number.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION) {
            std::optional<long long> pid;
            // The holder has the file open for writing and for deletion, so this open must share
            // both or it would be refused too.
            HANDLE r = ::CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            if (r != INVALID_HANDLE_VALUE) {
                char text[32] = {};
                DWORD n = 0;
                if (::ReadFile(r, text, sizeof text - 1, &n, nullptr) && n > 0) {
                    long long value = 0;
                    // Parsing stops at the line end, so "4711\r\n" gives 4711; an empty,
                    // unreadable or non-positive number leaves pid empty and the refusal is still
                    // `held`.
                    if (std::from_chars(text, text + n, value).ec == std::errc() && value > 0) pid = value;
                }
                ::CloseHandle(r);
            }
            refusal = LockRefusal{LockRefusal::Kind::held, pid, static_cast<int>(err)};
        } else {
            refusal = LockRefusal{LockRefusal::Kind::system, std::nullopt, static_cast<int>(err)};
        }
        return nullptr;
    }
    const std::string text = std::to_string(::GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    ::SetEndOfFile(h);
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    auto state = std::make_unique<State>();
    state->file = h;
    return std::unique_ptr<FolderLockFile>(new FolderLockFile(std::move(state)));
}

}  // namespace sun_align
