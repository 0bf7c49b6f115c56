// Windows: an exclusively created, uniquely named sibling moved over the target in one step.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "file_replace.hpp"

namespace sun_align::detail {
namespace {

// Takes the code as an argument because a later system call, such as the DeleteFileW after a
// failure, can overwrite what GetLastError returns.
[[noreturn]] void throw_last_error(DWORD err) {
    throw std::system_error(static_cast<int>(err), std::system_category());
}

std::wstring unique_name() {
    // One generator per thread, so concurrent callers need no lock; the process id is mixed into
    // the seed.
    thread_local std::mt19937_64 rng{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
                                     static_cast<std::uint64_t>(::GetCurrentProcessId())};
    static constexpr wchar_t hex[] = L"0123456789abcdef";
    std::wstring name = L".lumetra-";
    std::uint64_t tag = rng();
    // Sixteen digits of four bits use up the whole 64-bit tag, lowest bits first: a tag ending in
    // 0x2f starts with "f2".
    for (int i = 0; i < 16; ++i, tag >>= 4) name += hex[tag & 0xF];
    name += L".tmp";
    return name;
}

constexpr int unique_name_attempts = 100;

}  // namespace

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has no parent, so its sibling goes in the current folder.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Only a name collision leads to another round; any other failure throws at once.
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
        // Holds the first failure; once it is set, the remaining writes and the move are skipped.
        DWORD err = ERROR_SUCCESS;
        std::string_view rest = bytes;
        while (!rest.empty() && err == ERROR_SUCCESS) {
            // WriteFile counts in 32 bits, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(h, rest.data(), chunk, &written, nullptr)) {
                err = ::GetLastError();
            } else {
                rest.remove_prefix(written);
            }
        }
        // The handle was opened without sharing, so it must be closed before the move can succeed.
        if (!::CloseHandle(h) && err == ERROR_SUCCESS) err = ::GetLastError();
        if (err == ERROR_SUCCESS &&
            !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            err = ::GetLastError();
        }
        if (err != ERROR_SUCCESS) {
            ::DeleteFileW(temp.c_str());
            throw_last_error(err);
        }
        return;
    }
    throw_last_error(ERROR_FILE_EXISTS);
}

}  // namespace sun_align::detail
