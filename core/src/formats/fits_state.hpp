// What an open FITS keeps: the bytes CFITSIO reads from and its handle on them. Shared by the reader and
// the writer that copies a source's header; nothing outside formats/ sees CFITSIO.
#pragma once

#include <fitsio.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "formats/fits_file.hpp"

namespace sun_align::detail {

/// CFITSIO fills its table of I/O drivers on first use and reads it on every open without a lock: the
/// table is filled once here, before any thread opens a FITS. Call it before every CFITSIO open.
inline void prepare_cfitsio() {
    static std::once_flag once;
    std::call_once(once, [] { fits_init_cfitsio(); });
}

struct FitsFile::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    /// Throws sun_align::Error with CFITSIO's reason for `status`, naming the file.
    [[noreturn]] void fail(int status) const;

    std::filesystem::path path;
    std::vector<unsigned char> owned;  ///< the bytes when the file owns them; never resized while open
    std::size_t size = 0;              ///< of the bytes CFITSIO reads, owned or not
    void* memory = nullptr;
    std::size_t memory_size = 0;
    fitsfile* fptr = nullptr;
    FitsImageInfo info;
    mutable std::mutex mutex;
};

}  // namespace sun_align::detail
