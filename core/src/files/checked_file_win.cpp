// Windows: CreateFileW never blocks on a pipe the way a POSIX open does, but a named pipe or a device is
// still no frame; the handle's type is checked before anything is read from it. Reads name their offset in
// an OVERLAPPED record on the synchronous handle, so no shared file position is moved.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "files/checked_file.hpp"
#include "sun_align/errors.hpp"

namespace sun_align::detail {
namespace {

constexpr DWORD READ_CHUNK = DWORD{8} << 20;

[[noreturn]] void throw_last_error(DWORD err) {
    throw std::system_error(static_cast<int>(err), std::system_category());
}

}  // namespace

struct CheckedFile::State {
    explicit State(HANDLE handle) : h(handle) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    HANDLE h;
    std::uint64_t size = 0;
    Identity identity;
};

CheckedFile::CheckedFile(const std::filesystem::path& path)
    : s_(std::make_unique<State>(::CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    if (s_->h == INVALID_HANDLE_VALUE) throw_last_error(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(s_->h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(s_->h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw std::system_error(std::make_error_code(std::errc::not_supported));
    s_->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    s_->identity = {info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, s_->size,
                    static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                              info.ftLastWriteTime.dwLowDateTime)};
}

CheckedFile::CheckedFile(CheckedFile&&) noexcept = default;
CheckedFile& CheckedFile::operator=(CheckedFile&&) noexcept = default;
CheckedFile::~CheckedFile() = default;

std::uint64_t CheckedFile::size() const { return s_->size; }

const CheckedFile::Identity& CheckedFile::identity() const { return s_->identity; }

std::vector<unsigned char> CheckedFile::read_at(std::uint64_t offset, std::size_t count,
                                                const CancelFlag& cancel) const {
    std::vector<unsigned char> out(count);
    std::size_t got = 0;
    while (got < count) {
        if (cancel && cancel->load()) throw Cancelled();
        const std::uint64_t at = offset + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(READ_CHUNK, count - got));
        if (!::ReadFile(s_->h, out.data() + got, ask, &n, &where)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            throw_last_error(err);
        }
        if (n == 0) break;  // the end of the file
        got += n;
    }
    out.resize(got);
    return out;
}

}  // namespace sun_align::detail
