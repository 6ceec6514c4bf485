// Small file-system helpers shared by the log writer and the housekeeping task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek {

// Free space, in bytes, of the file system that holds `path`, counting only the blocks available
// to unprivileged users. Nothing when the file system cannot be asked (for example the path does
// not exist).
std::optional<uint64_t> GetDiskAvailableSpace(const std::string& path);

// Removes path + "/" + filename. Returns an empty text on success; on failure writes
// "Delete File error - %s" with the reason on standard output and returns the reason.
std::string DeleteFile(const std::string& path, const std::string& filename);

}  // namespace vek
