#include "tempdir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vektest {

namespace {

void Remove(const std::filesystem::path& path) {
  std::error_code ec;
  // Tests may have taken permissions away; give them back so the tree can be removed.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// Folders of this process still there: some live for the whole test program on purpose (the
// process log, a database server), so they go at its exit. Only the process that made them
// removes them (a forked child that exits leaves its parent's alone).
struct LiveDirs {
  std::mutex mu;
  std::set<std::string> paths;
  pid_t owner = getpid();
};

LiveDirs& Live() {
  static LiveDirs* live = [] {
    auto* l = new LiveDirs;  // outlives every static destructor
    std::atexit([] {
      LiveDirs& d = Live();
      if (getpid() != d.owner) return;
      std::lock_guard lock(d.mu);
      for (const std::string& p : d.paths) Remove(p);
      d.paths.clear();
    });
    return l;
  }();
  return *live;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  LiveDirs& live = Live();
  std::lock_guard lock(live.mu);
  live.paths.insert(path_.string());
}

TempDir::~TempDir() {
  Remove(path_);
  LiveDirs& live = Live();
  std::lock_guard lock(live.mu);
  live.paths.erase(path_.string());
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  auto file = path_ / relative;
  // For "a/b.txt" this creates "a" first, because opening an output stream does not create
  // folders.
  std::filesystem::create_directories(file.parent_path());
  WriteWholeFile(file, content);
  return file.string();
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace vektest
