// A fresh directory for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace quillmar::testing {

class TempDir {
 public:
  enum class Where { Disk, Memory };

  // `Memory`: on a memory file system when the machine has one (/dev/shm), for tests that make
  // thousands of directories and care what lands in files, not when it is durable; on a busy disk
  // every one of those directory operations can wait on the journal.
  explicit TempDir(Where where = Where::Disk) {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "quillmar-";
    if (info) name += std::string(info->test_suite_name()) + "." + info->name() + "-";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    name += std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::error_code ec;
    const bool memory = where == Where::Memory && std::filesystem::is_directory("/dev/shm", ec);
    path_ = (memory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmar::testing
