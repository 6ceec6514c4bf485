// A fresh directory under the system's temporary folder, removed with everything in it when the
// value goes out of scope, or at the test program's exit for one kept for the whole program.
#pragma once

#include <filesystem>
#include <string>

namespace vektest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The full path of `name` in the directory (nothing is created).
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `content` to `relative` (parents created) and returns the full path.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& file);
// Replaces the content of `file` with `content` (the folder must exist).
void WriteWholeFile(const std::filesystem::path& file, const std::string& content);

}  // namespace vektest
