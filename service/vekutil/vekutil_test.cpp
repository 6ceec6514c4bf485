#include "vekutil/vekutil.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "stdout_capture.h"
#include "tempdir.h"

namespace vek {
namespace {

TEST(VekUtil, DiskSpaceOfExistingAndMissingPaths) {
  vektest::TempDir dir;
  auto space = GetDiskAvailableSpace(dir.str());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(GetDiskAvailableSpace(dir.str() + "/missing/deeper").has_value());
}

TEST(VekUtil, DeleteFileRemovesOrReportsWhy) {
  vektest::TempDir dir;
  dir.Write("old.log", "x");
  EXPECT_EQ(DeleteFile(dir.str(), "old.log"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "old.log"));

  vektest::StdoutCapture out;
  // The first call already removed the file, so this one fails and must print the same reason it
  // returns.
  std::string reason = DeleteFile(dir.str(), "old.log");
  EXPECT_NE(reason, "");
  EXPECT_EQ(out.Finish(), "Delete File error - " + reason + "\n");
}

}  // namespace
}  // namespace vek
