// Windows: CreateFileW never blocks on a pipe the way a POSIX open does, but a named pipe or a device
// is still no frame; the handle's type is checked before anything is read from it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "files/whole_file.hpp"
#include "sun_align/errors.hpp"

namespace sun_align::detail {
namespace {

// Upper limit of a single ReadFile, and so also the most that is read between two looks at the
// cancel flag.
constexpr DWORD READ_CHUNK = DWORD{8} << 20;

// Win32 error numbers belong to the system category; under the generic one they would be taken for
// errno values.
[[noreturn]] void throw_last_error(DWORD err) {
    throw std::system_error(static_cast<int>(err), std::system_category());
}

// Open, check, size and read all use the same handle, so they concern the same file even if the
// path is given to another meanwhile.
FileBytes read_with_flags(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          const CancelFlag& cancel, DWORD extra_flags, bool whole_or_nothing) {
    if (cancel && cancel->load()) throw Cancelled();
    // Full sharing lets other programs keep the file open for writing, or rename and delete it,
    // during the read.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | extra_flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last_error(::GetLastError());
    // Closes the handle on every way out, exceptions included. It is set up only after the handle
    // proved valid.
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};
    BY_HANDLE_FILE_INFORMATION info{};
    // With FILE_FLAG_OPEN_REPARSE_POINT the handle is the link itself, which is refused here;
    // without the flag Windows has already followed the link.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (extra_flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0))
        throw std::system_error(std::make_error_code(std::errc::not_supported));
    FileBytes out;
    // Widened before the shift, so sizes from 4 GiB up survive: high 1 and low 0 give 4294967296.
    out.file_size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (whole_or_nothing && out.file_size > max_bytes) {
        out.whole = false;
        return out;
    }
    out.bytes.resize(static_cast<std::size_t>(std::min(out.file_size, max_bytes)));
    std::size_t got = 0;
    while (got < out.bytes.size()) {
        if (cancel && cancel->load()) throw Cancelled();
        DWORD n = 0;
        // The minimum is taken in size_t and only then narrowed, as a remainder beyond 4 GiB would
        // not fit a DWORD.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(READ_CHUNK, out.bytes.size() - got));
        if (!::ReadFile(h, out.bytes.data() + got, ask, &n, nullptr)) throw_last_error(::GetLastError());
        // The file ended before its recorded size; the buffer is then cut to what arrived, and
        // whole becomes false.
        if (n == 0) break;
        got += n;
    }
    out.bytes.resize(got);
    out.whole = got == out.file_size;
    return out;
}

}  // namespace

FileBytes read_checked_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                            const CancelFlag& cancel, bool own_file, bool whole_or_nothing) {
    return read_with_flags(path, max_bytes, cancel, own_file ? FILE_FLAG_OPEN_REPARSE_POINT : 0,
                           whole_or_nothing);
}

OpenedFile read_own_file_chunks(const std::filesystem::path& path,
                                const std::function<void(std::span<const unsigned char>)>& take) {
    // Here the content arrives in one piece, so take is called exactly once, even for an empty
    // file. Files above 1 GiB are refused before anything is read.
    const FileBytes whole =
        read_with_flags(path, std::uintmax_t{1} << 30, {}, FILE_FLAG_OPEN_REPARSE_POINT, true);
    if (!whole.whole) throw std::system_error(std::make_error_code(std::errc::file_too_large));
    take(whole.bytes);
    OpenedFile info;
    info.size = whole.bytes.size();
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    info.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return info;
}

}  // namespace sun_align::detail
