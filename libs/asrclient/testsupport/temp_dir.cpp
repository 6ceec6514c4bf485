/*
 * Gives tests scoped file system state: constructors set it up and destructors undo it.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace asrtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "asrtest-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

WorkingDirectory::WorkingDirectory(const std::string& dir) {
  previous_ = std::filesystem::current_path().string();
  // The working directory belongs to the whole process, so other threads are affected too.
  std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace asrtest
