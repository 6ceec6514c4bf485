#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "log_capture.h"
#include "speech_options.h"
#include "stdout_capture.h"
#include "stt/stt.h"
#include "tempdir.h"
#include "voice_packets.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using vektest::CaptureOptions;
using vektest::ConstantPacket;

// Must give the same text as the date in Save: local time, with month and day padded to two
// digits, so month 3 and day 5 end in 0305.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// A state holding three packets of distinct content.
struct Utterance {
  // Three packets of 320 bytes make 960, far from ending an utterance, so the capture still holds
  // all of them when Save is called. The levels differ so that a lost or reordered packet would
  // show in the comparison.
  STT stt;
  std::vector<uint8_t> bytes;
  explicit Utterance(STTOptions options = CaptureOptions("TEST")) : stt(std::move(options)) {
    for (int16_t level : {1000, -2000, 3000}) {
      ConstantPacket p(level);
      stt.Feed(p.hdr);
      bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
    }
  }
};

TEST(STTSave, DateFolderOrDatePrefixedName) {
  vektest::TempDir tmp;
  Utterance u;
  struct Case {
    std::string dir;
    std::string head;  // the returned path is head, the nanosecond stamp, ".pcm"
    std::string file;  // where the file really is, given the stamp
  } cases[] = {
      {tmp.str() + "/voice", tmp.str() + "/voice/" + Today() + "/4001-RX-",
       tmp.str() + "/voice/" + Today() + "/4001-RX-{}.pcm"},
      {tmp.str() + "/voice2/", tmp.str() + "/voice2//" + Today() + "4001-RX-",
       tmp.str() + "/voice2/" + Today() + "4001-RX-{}.pcm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string path = u.stt.Save("4001-RX-", c.dir);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test. For the folder ending in "/" the head has a double slash, since Save puts a
    // slash of its own before the date.
    ASSERT_EQ(path.rfind(c.head, 0), 0u) << path;
    // Leaves room for at least one stamp character besides the four of ".pcm", and keeps the
    // lengths computed below from wrapping around.
    ASSERT_GT(path.size(), c.head.size() + 4);
    ASSERT_EQ(path.substr(path.size() - 4), ".pcm") << path;
    std::string stamp = path.substr(c.head.size(), path.size() - c.head.size() - 4);
    ASSERT_FALSE(stamp.empty());
    ASSERT_TRUE(std::all_of(stamp.begin(), stamp.end(), ::isdigit)) << path;
    // The pattern is only known at run time, hence fmt::runtime. The stamp takes the place of
    // "{}", which gives the file's location with single slashes.
    std::string file = fmt::format(fmt::runtime(c.file), stamp);
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    std::string content = vektest::ReadWholeFile(file);
    EXPECT_EQ(content, std::string(u.bytes.begin(), u.bytes.end()));  // raw, no header
    // Save creates the file with mode 0644, so others may read but not write it.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_write, fs::perms::none);
  }
}

TEST(STTSave, OnlyAnExactNSwitchesSavingOff) {
  struct Case {
    const char* saveYn;
    bool stored;
  } cases[] = {{"N", false}, {"Y", true}, {"n", true}, {"", true}, {"NO", true}, {" N", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveYn);
    // A new folder for each case: "v" can then exist only if this very case made it.
    vektest::TempDir tmp;
    Utterance u(CaptureOptions("TEST", c.saveYn));
    std::string path = u.stt.Save("p-", tmp.str() + "/v");
    EXPECT_EQ(!path.empty(), c.stored);
    // With saving off, Save returns before it makes any folder, so not even an empty one may
    // appear.
    EXPECT_EQ(fs::exists(tmp.str() + "/v"), c.stored);
    if (c.stored) {
      EXPECT_TRUE(fs::is_regular_file(path));
    }
  }
}

TEST(STTSave, EmptyDirectoryStoresNothingAndIsLogged) {
  vektest::LogCapture log;
  Utterance u;
  EXPECT_EQ(u.stt.Save("p-", ""), "");
  std::string text = log.Text();
  // Between the bars stand the folder, here empty, and its bytes as a list, here "[]"; the stack
  // trace follows and is not compared.
  EXPECT_NE(text.find("[WARN][-1]> PANIC! [voice directory is empty] |[]|"), std::string::npos)
      << text;
}

TEST(STTSave, AFileThatCannotBeWrittenIsReportedOnceAndNotNamed) {
  vektest::TempDir tmp;
  // Creating folders below a regular file fails whatever the user's rights, so the cases also work
  // when the tests run as root.
  std::string blocker = tmp.Write("file", "x");  // a file where a folder should go
  tmp.Write("dated/" + Today(), "x");            // a file where the date folder should go
  struct Case {
    std::string dir;
    std::string file;  // the file Save tries to write, up to its time stamp
  } cases[] = {
      {blocker + "/voice", blocker + "/voice/" + Today() + "/p-"},
      {blocker + "/", blocker + "//" + Today() + "p-"},
      {tmp.str() + "/dated", tmp.str() + "/dated/" + Today() + "/p-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    vektest::LogCapture log;
    Utterance u;
    vektest::StdoutCapture out;
    EXPECT_EQ(u.stt.Save("p-", c.dir), "");  // no path for a file that was not written
    std::string console = out.Finish();
    // Save reports the failed folder and still tries to write the file, so both console lines are
    // expected for each case.
    EXPECT_NE(console.find("Make Dir Error : mkdir "), std::string::npos) << console;
    EXPECT_NE(console.find("File Write Error : open " + c.file), std::string::npos) << console;
    std::string text = log.Text();
    const std::string line = "[ERROR][-1]>  Write STT File Error - open " + c.file;
    auto first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // The search begins after the first hit, so another error line following it would fail the
    // test.
    EXPECT_EQ(text.find("[ERROR]", first + line.size()), std::string::npos) << text;  // once
  }
}

}  // namespace
}  // namespace vek
