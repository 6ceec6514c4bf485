#include "vekutil/vekutil.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vek {

std::optional<uint64_t> GetDiskAvailableSpace(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // Both factors are widened first, so the product is computed in 64 bits: 1000 blocks of 4096
  // give 4096000.
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

std::string DeleteFile(const std::string& path, const std::string& filename) {
  std::string full = path + "/" + filename;
  if (std::remove(full.c_str()) == 0) return {};
  std::string reason = "remove " + full + ": " + std::strerror(errno);
  std::printf("Delete File error - %s\n", reason.c_str());
  std::fflush(stdout);
  return reason;
}

}  // namespace vek
