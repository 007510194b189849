// A fresh data directory for storage tests: made under the system's temporary folder,
// opened with open_storage, closed and removed when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/storage.h"

namespace testsupport {

// Owns one directory for its lifetime. Changes made through settings() reach the host at the next
// open or reopen.
class TempDataDir {
 public:
  TempDataDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torva-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    settings_.data_dir = dir_;
  }
  ~TempDataDir() {
    // Storage is closed before its files go, and also when the test never opened it.
    host::close_storage();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  host::Settings& settings() { return settings_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

  void open() {
    std::string error;
    // ASSERT_TRUE returns from open() only; the calling test runs on after a failure.
    ASSERT_TRUE(host::open_storage(settings_, &error)) << error;
  }
  void reopen() {
    host::close_storage();
    open();
  }
  void write_file(const std::string& relative, const std::string& bytes) const {
    // relative may name a subfolder: for "a/b.txt" the folder a is made first.
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }
  // Binary mode keeps the bytes as stored; a file that cannot be opened reads as an empty string.
  std::string read_file(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string dir_;
  host::Settings settings_;
};

}  // namespace testsupport
