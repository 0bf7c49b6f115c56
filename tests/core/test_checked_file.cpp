// Reading a file piece by piece through one checked descriptor: the pieces asked for, short only at the
// end, and what is no regular file refused at once with the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "files/checked_file.hpp"
#include "frame_fixtures.hpp"
#include "sun_align/errors.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using frame_fixtures::Bytes;
using sun_align::detail::CheckedFile;

namespace {

struct PieceCase {
    std::uint64_t offset;
    std::size_t count;
    Bytes expected;
};

TEST(CheckedFile, ReadsThePieceAskedForAndShortOnlyAtTheEnd) {
    TempDir tmp;
    frame_fixtures::write_bytes(tmp / "f.bin", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const CheckedFile file(tmp / "f.bin");
    EXPECT_EQ(file.size(), 10u);
    const PieceCase cases[] = {
        {0, 3, {0, 1, 2}}, {4, 2, {4, 5}}, {8, 5, {8, 9}}, {10, 4, {}}, {1000, 1, {}}, {3, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(file.read_at(c.offset, c.count), c.expected);
    }
}

int error_of(const fs::path& path) {
    try {
        CheckedFile file(path);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

TEST(CheckedFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
    fs::create_directory(tmp / "folder");
    EXPECT_EQ(error_of(tmp / "pipe"), ENOTSUP);
    EXPECT_EQ(error_of(tmp / "folder"), EISDIR);
    EXPECT_EQ(error_of(tmp / "absent"), ENOENT);
    fs::create_symlink(tmp / "pipe", tmp / "link");
    EXPECT_EQ(error_of(tmp / "link"), ENOTSUP);  // a link is followed, and what it leads to checked
}

TEST(CheckedFile, CancelStopsARead) {
    TempDir tmp;
    frame_fixtures::write_bytes(tmp / "f.bin", Bytes(64, 1));
    const CheckedFile file(tmp / "f.bin");
    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_THROW(file.read_at(0, 64, cancel), sun_align::Cancelled);
}

}  // namespace
