/*
 * Creates a fresh folder under /tmp for each object, writes files into it byte for byte, and
 * removes it with its contents when the object is destroyed.
 */
#pragma once
// A throw-away pack folder for the slang pack tests.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

class PackFolder {
 public:
  PackFolder() {
    // mkdtemp() fills in the X characters in place, so this must be a writable array.
    char t[] = "/tmp/qv-packs.XXXXXX";
    path_ = ::mkdtemp(t);
  }
  ~PackFolder() { std::filesystem::remove_all(path_); }
  PackFolder(const PackFolder&) = delete;
  PackFolder& operator=(const PackFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
