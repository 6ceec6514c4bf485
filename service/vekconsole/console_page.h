// The console page's files (page/ in the tree), embedded at build time: the daemon needs no
// files of its own at run time.
#pragma once

#include <string_view>
#include <vector>

namespace vek::console {

struct PageFile {
  std::string_view path;  // "/console/index.html"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

const std::vector<PageFile>& PageFiles();

}  // namespace vek::console
