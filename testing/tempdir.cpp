/*
 * Creates and removes scratch directories and moves whole files to and from strings, in binary
 * mode so that the bytes stay unchanged.
 */
#include "tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vektest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may have taken permissions away; give them back so the tree can be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // The error_code form reports failure through ec instead of throwing, which would end the
  // process if it escaped a destructor.
  std::filesystem::remove_all(path_, ec);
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
