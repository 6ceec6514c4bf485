/*
 * These tests drive the log through its public calls and then check what reached the file or
 * standard output. The log state is process-wide, so the fixture closes the log around each test
 * and gives it a temporary directory of its own. Levels, the line format, errno, close-on-exec and
 * rotation are covered. Rotation is checked before a line is written, so an oversized file
 * prepared in advance is rotated by the first message.
 */
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using raxonet_test::Exists;
using vektest::ReadWholeFile;
using vektest::TempDir;
using vektest::WriteWholeFile;

class raxonet_log : public ::testing::Test {
 protected:
  // An opening is ignored while another is in force, so a log left open would make the test's own
  // opening do nothing.
  void SetUp() override { RAXONET_CLOSELOG(); }
  // This runs before dir_ is destroyed, so the log file is closed before its directory goes.
  void TearDown() override { RAXONET_CLOSELOG(); }
  TempDir dir_;
};

// With the level at 128, only the message at 128 passes: 129 is above it, and negative levels are
// dropped.
TEST_F(raxonet_log, LevelsAndTheFirstOpeningStayInForce) {
  std::string path = dir_.File("tts.log");
  RAXONET_OPENLOG(RAXONET_LOG_ERROR, path.c_str(), 0, 0);
  plprintf(129, 3, "trace %d\n", 1);
  plprintf(128, 7, "error %s\n", "two");
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, dir_.File("other.log").c_str(), 0, 0);  // changes nothing
  plprintf(129, 3, "trace %d\n", 3);
  plprintf(-1, 3, "negative level %d\n", 4);
  RAXONET_CLOSELOG();
  plprintf(128, 3, "after close\n");

  std::string text = ReadWholeFile(path);
  // "YYYY-MM-DD HH:MM:SS [7] error two\n"
  const std::string shape = "dddd-dd-dd dd:dd:dd ";
  // The exact size proves that nothing but the one line was written.
  ASSERT_EQ(text.size(), shape.size() + std::string("[7] error two\n").size()) << text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    } else {
      EXPECT_EQ(text[i], shape[i]) << text;
    }
  }
  EXPECT_EQ(text.substr(shape.size()), "[7] error two\n");
  EXPECT_FALSE(Exists(dir_.File("other.log")));
}

// The open log file is not passed on to programs the calling process starts.
TEST_F(raxonet_log, TheLogFileIsClosedOnExec) {
  std::string path = dir_.File("tts.log");
  RAXONET_OPENLOG(RAXONET_LOG_ERROR, path.c_str(), 0, 0);
  plprintf(128, 1, "opened\n");
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Without this count the test would pass even if the loop never met the log's descriptor.
  EXPECT_EQ(found, 1);
}

// Opening the file happens inside the first plprintf, so this covers the library calls most likely
// to alter errno.
TEST_F(raxonet_log, LoggingKeepsErrno) {
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, dir_.File("tts.log").c_str(), 0, 0);
  errno = 62;
  plprintf(128, -1, "x\n");
  EXPECT_EQ(errno, 62);
}

TEST_F(raxonet_log, StandardOutputGetsTheIdPrefix) {
  testing::internal::CaptureStdout();
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, nullptr, 0, 0);
  plprintf(129, 5, "hello %d\n", 42);
  // plprintf flushes only a log file, so buffered standard output is pushed out here.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[5] hello 42\n");
}

TEST_F(raxonet_log, RotationShiftsTheNumberedFiles) {
  std::string path = dir_.File("tts.log");
  WriteWholeFile(path, std::string(200, 'L'));
  WriteWholeFile(path + ".1", "one");
  WriteWholeFile(path + ".2", "two");
  WriteWholeFile(path + ".3", "three");
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, path.c_str(), 100, 3);
  plprintf(128, 1, "fresh\n");
  EXPECT_EQ(ReadWholeFile(path + ".3"), "two");
  EXPECT_EQ(ReadWholeFile(path + ".2"), "one");
  EXPECT_EQ(ReadWholeFile(path + ".1"), std::string(200, 'L'));
  EXPECT_NE(ReadWholeFile(path).find("[1] fresh\n"), std::string::npos);
  EXPECT_FALSE(Exists(path + ".4"));
}

// Keeping 0 files removes the old log, and the next open in append mode creates a new one.
TEST_F(raxonet_log, NoRotationKeptDeletesTheLog) {
  std::string path = dir_.File("tts.log");
  WriteWholeFile(path, std::string(200, 'L'));
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, path.c_str(), 100, 0);
  plprintf(128, 1, "begun anew\n");
  std::string text = ReadWholeFile(path);
  EXPECT_EQ(text.find('L'), std::string::npos);
  EXPECT_NE(text.find("begun anew"), std::string::npos);
  EXPECT_FALSE(Exists(path + ".1"));
}

TEST_F(raxonet_log, RotationOfAPathLongerThan1024Bytes) {
  std::string deep = dir_.str();
  // Each round adds 201 bytes. The path is built from many directories because a single file name
  // is limited to 255 bytes on common Linux file systems.
  while (deep.size() < 1100) {
    deep += "/" + std::string(200, 'd');
    std::filesystem::create_directory(deep);
  }
  std::string path = deep + "/tts.log";
  WriteWholeFile(path, std::string(200, 'L'));
  RAXONET_OPENLOG(RAXONET_LOG_TRACE, path.c_str(), 100, 2);
  plprintf(128, 1, "long path\n");
  EXPECT_EQ(ReadWholeFile(path + ".1"), std::string(200, 'L'));
  EXPECT_NE(ReadWholeFile(path).find("long path"), std::string::npos);
}

}  // namespace
