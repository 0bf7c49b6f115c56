// Windows: an exclusively created, uniquely named sibling moved over the target in one step.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "outputs/file_replace.hpp"

namespace sun_align::detail {
namespace {

// Builds a file under a fresh sibling name and moves it over the target once its content is
// complete, so the target's name never shows a half-written file. PendingFile spreads this over
// many calls: the constructor creates the sibling, the write, seek and resize members work on its
// open handle, and commit closes and moves it. Without a successful commit, the destructor closes
// the handle and deletes the sibling. replace_file runs the same sequence in one call for content
// already in memory. Failed system calls are thrown as std::system_error carrying the Windows
// error code.
[[noreturn]] void throw_last_error(DWORD err) {
    throw std::system_error(static_cast<int>(err), std::system_category());
}

// The shape must stay in step with what is_temporary_name is declared to accept: prefix, 16
// lower-case hexadecimal digits, suffix. The generator is per thread, so concurrent callers need
// no lock.
std::wstring unique_name() {
    thread_local std::mt19937_64 rng{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
                                     static_cast<std::uint64_t>(::GetCurrentProcessId())};
    static constexpr wchar_t hex[] = L"0123456789abcdef";
    std::wstring name = L".lumetra-";
    std::uint64_t tag = rng();
    // Sixteen digits of four bits use up the whole 64-bit tag, lowest digit first: a tag ending in
    // 0x2f starts the digits with "f2".
    for (int i = 0; i < 16; ++i, tag >>= 4) name += hex[tag & 0xF];
    name += L".tmp";
    return name;
}

constexpr int unique_name_attempts = 100;

/// A folder, a device or anything else that is not a plain file or a link is never replaced.
void require_replaceable(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Any failed lookup counts as no entry, so a target that does not exist yet passes.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Must come before the folder test: a link to a folder carries both attributes and would
    // otherwise be refused as a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;  // replaced by the move, not followed
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        throw_last_error(ERROR_DIRECTORY);
}

}  // namespace

struct PendingFile::State {
    std::filesystem::path path;
    std::filesystem::path temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool committed = false;
};

PendingFile::PendingFile(const std::filesystem::path& path) : s_(std::make_unique<State>()) {
    s_->path = path;
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Only a name collision leads to another attempt; any other error is thrown at once.
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
        const std::filesystem::path temp = folder / unique_name();
        // CREATE_NEW refuses any existing entry, a planted link included; the file goes with the handle
        // unless it is put in place.
        HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            throw_last_error(err);
        }
        s_->temp = temp;
        s_->handle = h;
        return;
    }
    throw_last_error(ERROR_FILE_EXISTS);
}

PendingFile::~PendingFile() {
    // The handle was opened with no sharing, so it has to be closed before the delete by name can
    // succeed.
    if (s_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(s_->handle);
    if (!s_->committed) ::DeleteFileW(s_->temp.c_str());
}

void PendingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so larger views go out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5 GiB when each call writes in full. A bare cast would turn 4 GiB
        // into 0.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(s_->handle, bytes.data(), chunk, &written, nullptr))
            throw_last_error(::GetLastError());
        bytes.remove_prefix(written);
    }
}

std::int64_t PendingFile::seek(std::int64_t offset, int whence) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER at;
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end.
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(s_->handle, distance, &at, method)) throw_last_error(::GetLastError());
    return at.QuadPart;
}

// Reads and writes at a place go through an OVERLAPPED offset, which leaves the file pointer alone.
void PendingFile::write_at(std::int64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        // The 64-bit offset is split into two halves: 5 GiB, 0x140000000, gives Offset 0x40000000
        // and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(s_->handle, bytes.data(), chunk, &written, &at)) throw_last_error(::GetLastError());
        bytes.remove_prefix(written);
        offset += written;
    }
}

void PendingFile::read_at(std::int64_t offset, std::span<char> into) const {
    while (!into.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(s_->handle, into.data(), chunk, &got, &at)) throw_last_error(::GetLastError());
        // Without this a read that yields nothing would repeat forever; the caller asked for
        // exactly into.size() bytes, so running out is an error.
        if (got == 0) throw_last_error(ERROR_HANDLE_EOF);
        into = into.subspan(got);
        offset += got;
    }
}

void PendingFile::resize(std::int64_t size) {
    // Sets the end through the handle at an explicit size, so no seek to that size is needed
    // first.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(s_->handle, FileEndOfFileInfo, &end, sizeof(end)))
        throw_last_error(::GetLastError());
}

std::int64_t PendingFile::size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(s_->handle, &size)) throw_last_error(::GetLastError());
    return size.QuadPart;
}

void PendingFile::commit() {
    // The constructor does not look at the target, so an unsuitable one is refused only here, with
    // the sibling still left for the destructor to delete.
    require_replaceable(s_->path);
    if (!::CloseHandle(s_->handle)) throw_last_error(::GetLastError());
    // Keeps the destructor from closing the handle a second time; reads and writes are no longer
    // possible from here on.
    s_->handle = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(s_->temp.c_str(), s_->path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_last_error(::GetLastError());
    // Set only after the move succeeded, so a failed move still has the destructor delete the
    // sibling.
    s_->committed = true;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Checked before anything is created, so a refused target leaves no sibling behind.
    require_replaceable(path);
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
        const std::filesystem::path temp = folder / unique_name();
        // CREATE_NEW refuses any existing entry, a planted link included.
        HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            throw_last_error(err);
        }
        DWORD err = ERROR_SUCCESS;
        std::string_view rest = bytes;
        // Empty content skips the loop and puts an empty file in place.
        while (!rest.empty() && err == ERROR_SUCCESS) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(h, rest.data(), chunk, &written, nullptr)) {
                err = ::GetLastError();
            } else {
                rest.remove_prefix(written);
            }
        }
        // The close happens on every path, but its error counts only if no write failed earlier,
        // so the first cause is the one reported.
        if (!::CloseHandle(h) && err == ERROR_SUCCESS) err = ::GetLastError();
        if (err == ERROR_SUCCESS &&
            !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            err = ::GetLastError();
        }
        // One exit for a failed write, close or move: the handle is already closed, so the sibling
        // can be deleted before the error is thrown.
        if (err != ERROR_SUCCESS) {
            ::DeleteFileW(temp.c_str());
            throw_last_error(err);
        }
        return;
    }
    throw_last_error(ERROR_FILE_EXISTS);
}

}  // namespace sun_align::detail
