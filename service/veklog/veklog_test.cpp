/*
 * Drives VekLog against real files in a temporary directory, with the free disk space and the
 * steady clock supplied by the test, so that disk shortages and rotations happen exactly when a
 * test wants them. A typical test opens a log through LogFixture, prints, reads the day's file
 * back with Contents, splits it with Lines and compares what Body leaves once the time and source
 * prefix is checked and removed. Lines normally pass through a writer thread, so a file must be
 * flushed before it is examined. Dropped lines are observed through a process-wide counter and
 * captured console output.
 */
#include "veklog/veklog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "stdout_capture.h"
#include "tempdir.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

// A log in its own temporary directory, with a disk whose free space the test sets.
struct LogFixture {
  vektest::TempDir dir;
  LogConfig conf;
  // Far above the default limit of 10 MB, so the disk counts as full only in tests that lower it.
  uint64_t freeBytes = 1000 * ONEMB;
  // Counts calls of the free-space callback, which lets a test tell a fresh measurement from a
  // remembered one.
  int diskChecks = 0;
  std::chrono::steady_clock::time_point now{};  // moved by the test

  // The callbacks capture `this`, so the fixture must outlive the log; tests declare the fixture
  // first and the log is therefore destroyed before it. An error from VekLog::Open marks the test
  // as failed but does not end it.
  std::unique_ptr<VekLog> Open(int level, int diskLimitMb = 10) {
    auto [log, err] = VekLog::Open(
        &conf, level, LOG_OUTPUT_FILE, dir.str() + "/log", diskLimitMb,
        [this](const std::string&) {
          ++diskChecks;
          return freeBytes;
        },
        [this] { return now; });
    EXPECT_EQ(err, nullptr);
    opened = log.get();
    // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied,
    // so the move has to be written out.
    return std::move(log);
  }
  // Not owned, so Contents may be called only while that log lives. It is null until Open, which
  // lets Contents read a file the test prepared itself.
  VekLog* opened = nullptr;  // the last log opened: its lines are flushed before reading
  // The next line measures the disk again.
  void NextSecond() { now += VekLog::kDiskCheckInterval; }
  // The day comes from the wall clock, not from `now`: moving `now` forward affects disk checks
  // but not the file name.
  std::string Today() const { return LogFileNameFor(dir.str() + "/log", std::time(nullptr)); }
  std::string Contents() const {
    if (opened != nullptr) opened->Flush();
    return vektest::ReadWholeFile(Today());
  }
};

// Blank lines are kept as empty strings, so "a\n\nb\n" gives "a", "" and "b", and a stray line
// break in the log shows up in the line counts. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Everything after the "date time file:line: " prefix ("2024/03/10 12:30:00.123456 a.cpp:12: ").
std::string Body(const std::string& line) {
  // Each 'd' stands for one digit and every other character must match itself; the whole shape is
  // 27 characters long.
  const std::string shape = "dddd/dd/dd dd:dd:dd.dddddd ";
  bool ok = line.size() > shape.size();
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                         : line[i] == shape[i];
  }
  // In "2024/03/10 12:30:00.123456 a.cpp:12: text" the file name starts at 27, this colon is at 32
  // and the closing ": " at 35, so the body starts at 37.
  size_t colon = ok ? line.find(':', shape.size()) : std::string::npos;
  size_t end = colon == std::string::npos ? colon : line.find(": ", colon + 1);
  // The line number needs at least one digit, and no space may come before the first colon, so a
  // colon inside the message is not taken for the one after the file name.
  ok = ok && end != std::string::npos && end > colon + 1 && line.find(' ', shape.size()) > colon;
  for (size_t i = colon + 1; ok && i < end; ++i) {
    ok = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
  }
  if (!ok) return "<no prefix: " + line + ">";
  return line.substr(end + 2);
}

// Names are matched with their exact case. An unknown level gives -1, whereas an unknown or empty
// output falls back to standard output.
TEST(VekLogNames, LevelAndOutputIds) {
  EXPECT_EQ(GetLogLevelID("DEBUG2"), LOG_LEVEL_DEBUG2);
  EXPECT_EQ(GetLogLevelID("STATISTICS"), LOG_LEVEL_STATIS);
  EXPECT_EQ(GetLogLevelID("FATAL"), LOG_LEVEL_FATAL);
  EXPECT_EQ(GetLogLevelID("info"), -1);
  EXPECT_EQ(GetLogLevelID("VERBOSE"), -1);
  EXPECT_EQ(GetLogOutputID("FILE"), LOG_OUTPUT_FILE);
  EXPECT_EQ(GetLogOutputID("file"), LOG_OUTPUT_STDOUT);
  EXPECT_EQ(GetLogOutputID(""), LOG_OUTPUT_STDOUT);
}

TEST(VekLogLines, PrefixLevelSessionAndLineBreak) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_ERROR);
  // The prefix must name the caller's own source line. `line` is the line of the dropped Print
  // just below, so the first written one is at `line + 1`; the three statements must stay on
  // consecutive lines.
  int line = __LINE__ + 1;
  log->Print(LOG_LEVEL_WARN, 1, "dropped");
  log->Print(LOG_LEVEL_ERROR, 7, "written");
  log->Printf(LOG_LEVEL_FATAL, 1234, "value {} and {:03d}", "x", 5);
  // A text that already ends in a line break gets no second one. The session is padded to three
  // digits when short (7 becomes 007), is not cut when longer (1234), and -1 stays as it is.
  log->Printf(LOG_LEVEL_ERROR, -1, "already broken\n");
  // Announcements carry neither level nor session and pass even the ERROR filter; the flag only
  // chooses between the ">>>" and "<<<" marks.
  log->PrintAnnouce("hello caller", true);
  log->PrintAnnouce("hello bot", false);
  log->Print(42, 3, "odd level");  // prints as INFO; passes the ERROR filter by number

  auto lines = Lines(f.Contents());
  // Seven calls, one of them filtered out. The assertion ends the test here because lines[0] is
  // read next.
  ASSERT_EQ(lines.size(), 6u) << f.Contents();
  // The time cannot be predicted, so the first 27 characters are taken from the line itself and
  // only the rest is really compared.
  EXPECT_EQ(lines[0], lines[0].substr(0, 27) + "veklog_test.cpp:" + std::to_string(line + 1) +
                          ": [ERROR][007]> written");
  std::vector<std::string> bodies;
  for (const auto& l : lines) bodies.push_back(Body(l));
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "[ERROR][007]> written",
                        "[FATAL][1234]> value x and 005",
                        "[ERROR][-1]> already broken",
                        ">>> hello caller",
                        "<<< hello bot",
                        "[INFO][003]> odd level",
                    }));
}

TEST(VekLogLines, UnknownLevelNamePassesEverything) {
  LogFixture f;
  // The -1 for an unknown name lies below every level, so a misspelt setting logs too much rather
  // than nothing.
  auto log = f.Open(GetLogLevelID("NOPE"));
  log->Print(LOG_LEVEL_DEBUG2, 0, "detail");
  EXPECT_EQ(Body(Lines(f.Contents()).at(0)), "[DEBUG2][000]> detail");
}

TEST(VekLogDisk, EachShortageIsReportedAndSoIsItsEnd) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_DEBUG2, 10);
  log->Print(LOG_LEVEL_INFO, 1, "before");
  f.NextSecond();
  // The odd 123 bytes show that the reported space is rounded down to whole megabytes: 5MB.
  f.freeBytes = 5 * ONEMB + 123;
  // This line triggers the measurement and is lost, but the "Disk Full!" notice is written in its
  // place; the next lost line adds no second notice.
  log->Print(LOG_LEVEL_INFO, 1, "lost 1");
  log->Print(LOG_LEVEL_INFO, 1, "lost 2");
  f.NextSecond();
  f.freeBytes = 50 * ONEMB;
  // The recovery notice comes before the line that found the space, and counts the 2 lines lost
  // since the shortage began.
  log->Print(LOG_LEVEL_INFO, 1, "after");
  f.NextSecond();
  f.freeBytes = 1 * ONEMB;
  log->Print(LOG_LEVEL_INFO, 1, "lost 3");
  // Announcements are dropped and counted like other lines. The count starts afresh with each
  // shortage, so the second notice says 2 again, not 4.
  log->PrintAnnouce("lost 4", true);
  f.NextSecond();
  f.freeBytes = 20 * ONEMB;
  log->Print(LOG_LEVEL_INFO, 1, "again");

  std::vector<std::string> bodies;
  for (const auto& l : Lines(f.Contents())) bodies.push_back(Body(l));
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "[INFO][001]> before",
                        "Disk Full! Available Disk Space: 5MB",
                        "Disk Space Recovered! Available Disk Space: 50MB, 2 lines dropped",
                        "[INFO][001]> after",
                        "Disk Full! Available Disk Space: 1MB",
                        "Disk Space Recovered! Available Disk Space: 20MB, 2 lines dropped",
                        "[INFO][001]> again",
                    }));
}

TEST(VekLogDisk, FreeSpaceIsMeasuredAtMostOnceASecond) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_DEBUG2, 10);
  // `now` stands still during the loop, so a hundred lines share one measurement.
  for (int i = 0; i < 100; ++i) log->Print(LOG_LEVEL_INFO, 1, "busy");
  EXPECT_EQ(f.diskChecks, 1);
  f.freeBytes = 1 * ONEMB;  // seen only at the next measurement
  log->Print(LOG_LEVEL_INFO, 1, "still written");
  f.now += std::chrono::milliseconds(999);
  log->Print(LOG_LEVEL_INFO, 1, "still written");
  EXPECT_EQ(f.diskChecks, 1);
  // Exactly 1000 ms after the last measurement is enough for a new one; 999 ms was not.
  f.now += std::chrono::milliseconds(1);
  log->Print(LOG_LEVEL_INFO, 1, "dropped");
  EXPECT_EQ(f.diskChecks, 2);
  std::string text = f.Contents();
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("Disk Full! Available Disk Space: 1MB"), std::string::npos);
}

// A file that refuses every write (ENOSPC) stands for a full disk under the log.
TEST(VekLogDisk, FailedWritesAreCountedAndReportedWhenWritingWorksAgain) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogFixture f;
  fs::create_directories(f.dir.path() / "log");
  // The link takes the name of today's file before the log is opened, so the log opens the device
  // and each write fails.
  fs::create_symlink("/dev/full", f.Today());
  auto log = f.Open(LOG_LEVEL_DEBUG2);
  // The counter belongs to the whole process and other tests add to it, so only the difference is
  // meaningful.
  const uint64_t dropped = metrics::Metrics().logLinesDropped.Value();
  vektest::StdoutCapture out;
  log->Print(LOG_LEVEL_INFO, 1, "lost 1");
  log->Print(LOG_LEVEL_INFO, 1, "lost 2");
  EXPECT_EQ(log->LostLines(), 2u);
  EXPECT_EQ(metrics::Metrics().logLinesDropped.Value() - dropped, 2u);
  EXPECT_EQ(out.Finish(), "Log lines dropped - writing " + f.Today() +
                              " failed: No space left on device: this day's further drops are "
                              "only counted (callbotd_log_lines_dropped_total)\n");
  std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  // The new day's name is an ordinary file, so writing works again and the loss can be reported in
  // it.
  ASSERT_EQ(log->ChangeDate(tomorrow), nullptr);
  log->Print(LOG_LEVEL_INFO, 1, "written");
  // Once the loss has been reported in the file, the count of lines still to report is back at
  // zero.
  EXPECT_EQ(log->LostLines(), 0u);
  std::vector<std::string> bodies;
  // Today still names the link to the device, so the file must be found through the log's own
  // current name.
  for (const auto& l : Lines(vektest::ReadWholeFile(log->CurrentFileName()))) {
    bodies.push_back(Body(l));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "Log Write Recovered! 2 lines lost - No space left on device",
                        "[INFO][001]> written",
                    }));
}

TEST(VekLogRotation, SettingsFromTheConfiguration) {
  // YES is accepted in any case but not with a trailing space. A size that is not a plain number,
  // including " 5", becomes 30, an unusable count becomes 10, and a count of 250 is capped at 99.
  struct Case {
    const char* yesno;
    const char* size;
    const char* num;
    bool rotate;
    int logSize;
    int rotateNum;
  } cases[] = {
      {"YES", "1", "3", true, 1, 3},     {"yes", "abc", "250", true, 30, 99},
      {"Yes", "", "", true, 30, 10},     {"NO", "5", "x", false, 5, 10},
      {"YES ", " 5", "4", false, 30, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.yesno) + "/" + c.size + "/" + c.num);
    LogFixture f;
    // LogRotation takes size, count, then the switch, which is not the order of the fields in
    // Case.
    f.conf.Rotate = LogRotation(c.size, c.num, c.yesno);
    auto log = f.Open(LOG_LEVEL_INFO);
    EXPECT_EQ(log->isRotate, c.rotate);
    EXPECT_EQ(log->logSize, c.logSize);
    EXPECT_EQ(log->rotateNum, c.rotateNum);
  }
}

TEST(VekLogRotation, ShiftsSiblingsAndStopsAtTheDayLimit) {
  LogFixture f;
  f.conf.Rotate = LogRotation("1", "3", "YES");
  auto log = f.Open(LOG_LEVEL_INFO);
  // A full megabyte of text plus its prefix takes the file past the 1 MiB limit in one line. That
  // line is still written whole; the rotation happens at the next one.
  const std::string big(ONEMB, 'x');
  std::string today = f.Today();

  log->Print(LOG_LEVEL_INFO, 1, big);       // the file passes 1 MiB
  log->Print(LOG_LEVEL_INFO, 1, "second");  // rotates: current -> .01
  // The checks look at the directory directly rather than through Contents, so the queued lines
  // must be flushed first.
  log->Flush();
  EXPECT_TRUE(fs::exists(today + ".01"));
  EXPECT_EQ(Body(Lines(f.Contents()).at(0)), "[INFO][001]> second");

  log->Print(LOG_LEVEL_INFO, 1, big);
  log->Print(LOG_LEVEL_INFO, 1, "third");  // .01 -> .02, current -> .01
  log->Flush();
  EXPECT_TRUE(fs::exists(today + ".02"));
  // The oldest file holds only the first megabyte; the newer one starts with "second".
  EXPECT_EQ(vektest::ReadWholeFile(today + ".02").find("second"), std::string::npos);
  EXPECT_EQ(Body(Lines(vektest::ReadWholeFile(today + ".01")).at(0)), "[INFO][001]> second");
  // The current file counts towards the limit of 3, so the highest suffix is .02.
  EXPECT_EQ(log->getTodayLogFileNum(), 3);

  // Three files and the current one full: the oldest goes (with a line saying so), so that the
  // rest of the day is not lost.
  log->Print(LOG_LEVEL_INFO, 1, big);
  log->Print(LOG_LEVEL_INFO, 1, "fourth");
  log->Flush();
  EXPECT_FALSE(fs::exists(today + ".03"));
  EXPECT_EQ(log->getTodayLogFileNum(), 3);
  // The file that began with "second" has moved from .01 to .02, replacing the one with the first
  // megabyte.
  EXPECT_EQ(Body(Lines(vektest::ReadWholeFile(today + ".02")).at(0)), "[INFO][001]> second");
  std::vector<std::string> bodies;
  for (const auto& l : Lines(f.Contents())) bodies.push_back(Body(l));
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "Log files of the day all used (3 files): " +
                            fs::path(today).filename().string() + ".02 is reused",
                        "[INFO][001]> fourth",
                    }));
}

TEST(VekLogOpen, FullDayAtStartReusesTheOldestFile) {
  // With a count of 1 there are no siblings, so the full current file itself is reused and the
  // notice names it without a suffix.
  struct Case {
    const char* num;
    std::vector<std::string> before;  // today's siblings besides the full current file
    std::vector<std::string> after;   // siblings after opening
    std::string reused;
  } cases[] = {
      {"3", {".01", ".02"}, {".01", ".02"}, ".02"},
      {"2", {".01"}, {".01"}, ".01"},
      {"1", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.num);
    LogFixture f;
    f.conf.Rotate = LogRotation("1", c.num, "YES");
    std::string name = fs::path(f.Today()).filename().string();
    // A file of exactly 1 MiB already counts as full.
    f.dir.Write("log/" + name, std::string(ONEMB, 'y'));
    // The siblings are tiny: it is their number, not their size, that uses up the day.
    for (const auto& s : c.before) f.dir.Write("log/" + name + s, "old" + s);
    auto log = f.Open(LOG_LEVEL_INFO);
    ASSERT_TRUE(log->HasOpenFile());
    for (const auto& s : c.after) EXPECT_TRUE(fs::exists(f.Today() + s)) << s;
    log->Print(LOG_LEVEL_INFO, 1, "written");
    auto lines = Lines(f.Contents());
    // Just the notice and the new line: the old megabyte is no longer in the current file.
    ASSERT_EQ(lines.size(), 2u) << f.Contents();
    EXPECT_EQ(Body(lines[0]), "Log files of the day all used (" + std::string(c.num) +
                                  " files): " + name + c.reused + " is reused");
    EXPECT_EQ(Body(lines[1]), "[INFO][001]> written");
  }
}

TEST(VekLogOpen, FullFileWithoutRotationOpensNothing) {
  LogFixture f;
  f.conf.Rotate = LogRotation("1", "3", "NO");
  f.dir.Write("log/" + fs::path(f.Today()).filename().string(), std::string(ONEMB, 'y'));
  // No log is open yet, so this reads the prepared file without a flush.
  const std::string before = f.Contents();
  auto log = f.Open(LOG_LEVEL_INFO);
  EXPECT_FALSE(log->HasOpenFile());
  // A restarted daemon in this state writes nothing for the rest of the day: every line lost is
  // counted, and the first one is said on the console, once.
  const uint64_t dropped = metrics::Metrics().logLinesDropped.Value();
  vektest::StdoutCapture out;
  log->Print(LOG_LEVEL_INFO, 1, "nowhere");
  log->Printf(LOG_LEVEL_WARN, 2, "nowhere {}", 2);
  log->PrintAnnouce("nowhere 3", true);
  // Filtered lines are not losses, so the counter rises by 3 for the four calls.
  log->Print(LOG_LEVEL_DEBUG, 1, "below the level: not a drop");
  log->Flush();  // the writer finds that there is no file
  const std::string console = out.Finish();
  EXPECT_EQ(metrics::Metrics().logLinesDropped.Value() - dropped, 3u);
  EXPECT_EQ(f.Contents(), before);  // the file is left exactly as it was
  const std::string said = "Log lines dropped - " + f.Today() +
                           " is at its size limit of 1 MiB and rotation is off: this day's "
                           "further drops are only counted (callbotd_log_lines_dropped_total)\n";
  EXPECT_EQ(console, said);
  // The next day's file is written again, with nothing added to its lines.
  std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  ASSERT_EQ(log->ChangeDate(tomorrow), nullptr);
  log->Print(LOG_LEVEL_INFO, 1, "written");
  std::vector<std::string> bodies;
  for (const auto& l : Lines(vektest::ReadWholeFile(log->CurrentFileName()))) {
    bodies.push_back(Body(l));
  }
  // Unlike after failed writes, no recovery notice comes first.
  EXPECT_EQ(bodies, (std::vector<std::string>{"[INFO][001]> written"}));
  EXPECT_EQ(metrics::Metrics().logLinesDropped.Value() - dropped, 3u);
}

TEST(VekLogOpen, FullFileWithRotationStartsANewOne) {
  LogFixture f;
  f.conf.Rotate = LogRotation("1", "3", "YES");
  f.dir.Write("log/" + fs::path(f.Today()).filename().string(), std::string(ONEMB, 'y'));
  auto log = f.Open(LOG_LEVEL_INFO);
  EXPECT_TRUE(log->HasOpenFile());
  EXPECT_TRUE(fs::exists(f.Today() + ".01"));
}

TEST(VekLogOpen, UncreatableDirectoryIsReportedAndNeverCrashes) {
  LogFixture f;
  // A regular file named "log" makes it impossible to create "log/sub" beneath it.
  f.dir.Write("log", "a file where the directory should be");
  // The capture must begin before Open, which prints the error while it runs.
  vektest::StdoutCapture out;
  auto [log, err] =
      VekLog::Open(&f.conf, LOG_LEVEL_INFO, LOG_OUTPUT_FILE, f.dir.str() + "/log/sub", 0);
  EXPECT_EQ(err, nullptr);  // reported, not returned
  log->Print(LOG_LEVEL_INFO, 1, "discarded");
  EXPECT_NE(out.Finish().find("Code: 5, Message: Make Dir Error"), std::string::npos);
  EXPECT_FALSE(log->HasOpenFile());
}

TEST(VekLogOpen, UnopenableFileReturnsFileOpen) {
  LogFixture f;
  // The parent directory exists, so the failure comes from opening the file and not from making
  // the directory.
  fs::create_directories(f.Today());  // a directory in place of today's file
  vektest::StdoutCapture out;
  auto [log, err] = VekLog::Open(&f.conf, LOG_LEVEL_INFO, LOG_OUTPUT_FILE, f.dir.str() + "/log", 0);
  EXPECT_EQ(err, VEKERRFileOpen);
  EXPECT_NE(out.Finish().find("Code: 4, Message: File Open Error"), std::string::npos);
  // A log object is handed back along with the error, and printing to it must do no harm.
  ASSERT_TRUE(log);
  log->Print(LOG_LEVEL_INFO, 1, "discarded");
}

TEST(VekLogDate, ChangeDateOpensTheNewDaysFile) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_INFO);
  std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  EXPECT_EQ(log->ChangeDate(tomorrow), nullptr);
  log->Print(LOG_LEVEL_INFO, 1, "new day");
  std::string next = LogFileNameFor(f.dir.str() + "/log", tomorrow);
  EXPECT_EQ(log->CurrentFileName(), next);
  EXPECT_NE(vektest::ReadWholeFile(next).find("new day"), std::string::npos);
}

TEST(VekLogText, WireTextsCannotForgeLinesOrBreakTheEncoding) {
  // Control bytes and invalid UTF-8 come out as \xHH with capital digits, byte by byte, while
  // valid text is kept. The nul case gives its length because a plain literal would end at the
  // nul, and the "2J" literal is split off because a hex escape would swallow the 2.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"01012345678", "01012345678"},
      {"010\n2026/12/15 FAKE", "010\\x0A2026/12/15 FAKE"},
      {"a\r\tb\x1b[31m\x7f", "a\\x0D\\x09b\\x1B[31m\\x7F"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"안녕하세요 고객님", "안녕하세요 고객님"},
      {"\xed\x95", "\\xED\\x95"},           // a Korean syllable cut short
      {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong "/"
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},  // the C1 control CSI
      {"\xff\xfe ok \xe2\x82\xac", "\\xFF\\xFE ok €"},
      {"back\\slash \\x0A", "back\\slash \\x0A"},  // typed, not a control: kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogText(c.in), c.out) << c.in;
  }
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_INFO);
  // The caller wraps the text from outside in LogText; the line break inside it then stays within
  // one log line.
  log->Printf(LOG_LEVEL_INFO, 2, "Tel: {}", LogText("010\n2026/12/15 FAKE"));
  auto lines = Lines(f.Contents());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]), "[INFO][002]> Tel: 010\\x0A2026/12/15 FAKE");
}

// Many threads at once: every line reaches the file whole, and each thread's lines keep their
// order.
TEST(VekLogThreads, EveryLineArrivesWholeAndInItsThreadsOrder) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_INFO);
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it, while the log can be held by reference
    // since all threads are joined before it goes.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log->Printf(LOG_LEVEL_INFO, t, "line {}", i);
    });
  }
  for (auto& t : threads) t.join();
  // The line number expected next from each thread.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& l : Lines(f.Contents())) {
    int thread = -1;
    int i = -1;
    // %d reads the padded session "003" as decimal 3. A line mixed with another or cut short would
    // not yield both numbers.
    ASSERT_EQ(std::sscanf(Body(l).c_str(), "[INFO][%d]> line %d", &thread, &i), 2) << l;
    // The range is asserted because the number is used as an index below.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(i, next[static_cast<size_t>(thread)]++) << l;
    ++total;
  }
  // Lines missing from the end of a thread's output break no order, so only the total of 16000
  // reveals them.
  EXPECT_EQ(total, kThreads * kLines);
}

// Once the writer has stopped (the end of the process), a line is written by its caller.
TEST(VekLogThreads, LinesAfterTheWriterStoppedAreStillWritten) {
  LogFixture f;
  auto log = f.Open(LOG_LEVEL_INFO);
  log->Print(LOG_LEVEL_INFO, 1, "queued");
  // Stopping must first write what is queued, or "direct" would come before "queued" or stand
  // alone. The flush in Contents must also return with no writer running.
  log->StopWriter();
  log->Print(LOG_LEVEL_INFO, 1, "direct");
  std::vector<std::string> bodies;
  for (const auto& l : Lines(f.Contents())) bodies.push_back(Body(l));
  EXPECT_EQ(bodies, (std::vector<std::string>{"[INFO][001]> queued", "[INFO][001]> direct"}));
}

TEST(VekLogProcess, NewVekLogIsCreatedOnce) {
  LogFixture f;
  auto [first, err1] = NewVekLog(&f.conf, LOG_LEVEL_INFO, LOG_OUTPUT_FILE, f.dir.str() + "/a", 0);
  // The second call asks for another level and directory but gets the first log back without an
  // error, and the log's path stays "/a".
  auto [second, err2] = NewVekLog(&f.conf, LOG_LEVEL_ERROR, LOG_OUTPUT_FILE, f.dir.str() + "/b", 0);
  EXPECT_EQ(err1, nullptr);
  EXPECT_EQ(err2, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(&Log(), first);
  EXPECT_EQ(first->Path, f.dir.str() + "/a");
}

}  // namespace
}  // namespace vek
