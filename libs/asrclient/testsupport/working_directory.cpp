/*
 * Switches the process-wide working directory for a scope; nested objects must be destroyed in
 * reverse order to restore it correctly.
 */
#include "working_directory.h"

#include <filesystem>

namespace asrtest {

WorkingDirectory::WorkingDirectory(const std::string& dir) {
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

}  // namespace asrtest
