// A temporary folder owned by a test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>

// Makes a randomly named folder under the system's temporary directory and deletes it on
// destruction, so paths taken from it hold only while the object lives.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lumetra_test_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // Errors go to ec because an exception leaving a destructor would terminate the program.
        std::error_code ec;
        // Removing entries needs write and search rights on the folder; subfolders keep theirs
        // unchanged.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would delete the folder still used by the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};
