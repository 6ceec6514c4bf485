/*
 * Tests the deletion passes and the watcher on real files in a temporary directory, with a log
 * whose date each test sets through OpenLog. The first tests call RecvDelLog and DelVoice
 * directly, the next ones pass chosen local times to WatchOnce, and the last two run LogWatcher
 * itself with a scripted clock. Results are read from the files left on disk, the captured
 * standard output and the text of the log.
 */
#include "veksvc/housekeeping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "stdout_capture.h"
#include "tempdir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

std::time_t LocalTime(int y, int mo, int d, int h = 12, int mi = 30, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Minus 1 lets mktime work out whether daylight saving time applies on that date; a fixed 0
  // would shift the hour in summer.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// A log in a temporary directory whose current date is set by the test.
struct HousekeepingFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the log goes before the settings it was opened with
  // and before the directory that holds its file.
  vektest::TempDir dir;
  VekConfig conf;
  std::unique_ptr<VekLog> log;

  void OpenLog(int delDay, int delHour, std::time_t current) {
    conf.Log.Path = dir.str() + "/log";
    conf.Log.Del = {delDay, delHour};
    conf.Voice.Path = dir.str() + "/voice";
    auto [opened, err] =
        VekLog::Open(&conf.Log, LOG_LEVEL_DEBUG2, LOG_OUTPUT_FILE, conf.Log.Path, 0);
    ASSERT_EQ(err, nullptr);
    log = std::move(opened);
    // The cutoffs count from the date set here, which keeps the results independent of the day the
    // test runs.
    ASSERT_EQ(log->ChangeDate(current), nullptr);
  }
  void Touch(const std::string& relative) { dir.Write(relative, "x"); }
  bool Exists(const std::string& relative) const { return fs::exists(dir.path() / relative); }
  // Follows the log's current file: after a change of day it reads the new file, and earlier lines
  // must be read by the old name.
  std::string LogText() const { return vektest::ReadWholeFile(log->CurrentFileName()); }
};

// The cutoff is 10 March minus 7 days, 3 March, so the file of the 1st and both of the 2nd make
// three. "other-2024x301" sorts before the vekbot names, so their removal also shows that an
// unreadable date does not end the pass.
TEST_F(HousekeepingFixture, OldLogFilesAndTheirSiblingsAreDeleted) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  for (const char* name : {"vekbot.log-20240301", "vekbot.log-20240302", "vekbot.log-20240302.01",
                           "vekbot.log-20240303", "vekbot.log-20240303.01", "other-2024x301"}) {
    Touch(std::string("log/") + name);
  }
  vektest::StdoutCapture out;
  EXPECT_EQ(RecvDelLog(*log), 3);
  std::string printed = out.Finish();
  EXPECT_FALSE(Exists("log/vekbot.log-20240301"));
  EXPECT_FALSE(Exists("log/vekbot.log-20240302.01"));
  EXPECT_TRUE(Exists("log/vekbot.log-20240303"));  // the cut-off day itself is kept
  EXPECT_TRUE(Exists("log/vekbot.log-20240303.01"));
  EXPECT_TRUE(Exists("log/other-2024x301"));  // not a date: reported and kept
  EXPECT_NE(printed.find("Log Time Parse error - other-2024x301\n"), std::string::npos);
  EXPECT_NE(printed.find("Delete vekbot.log-20240302.01!!!!\n"), std::string::npos);
  EXPECT_NE(printed.find("Log Delete Count : 3\n"), std::string::npos);
  std::string text = LogText();
  EXPECT_NE(text.find("[INFO][-1]>  Delete File Count - 3 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR][-1]>  Log Time Parse error - other-2024x301 \n"), std::string::npos);
}

// In sorted order "aaa-20240101" is removed, then "core", which has no "-", ends the pass with one
// deletion.
TEST_F(HousekeepingFixture, ANameWithoutADateEndsTheLogPass) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  for (const char* name : {"aaa-20240101", "core", "vekbot.log-20240101"}) {
    Touch(std::string("log/") + name);
  }
  vektest::StdoutCapture out;
  EXPECT_EQ(RecvDelLog(*log), 1);
  EXPECT_FALSE(Exists("log/aaa-20240101"));
  EXPECT_TRUE(Exists("log/core"));
  EXPECT_TRUE(Exists("log/vekbot.log-20240101"));  // after "core": waits for a later pass
  EXPECT_NE(LogText().find("[WARN][-1]> PANIC! log file name without a date: core\n"),
            std::string::npos);
}

// Going 90 days back from 1 May 2024, across a leap February, gives 1 February, so 31 January is
// the last day removed. The folder counts as one entry whatever it holds, which with the dated
// file makes two. "readme.txt" is long enough to be parsed and is merely skipped; "tmp" is too
// short and ends the pass.
TEST_F(HousekeepingFixture, OldVoiceFoldersAndFilesAreDeleted) {
  OpenLog(90, 2, LocalTime(2024, 5, 1));
  conf.Voice.DelV = {90, 2};
  Touch("voice/20240131/1001-RX-1.pcm");
  Touch("voice/20240131x-RX-2.pcm");  // a date-prefixed file
  Touch("voice/20240201/1001-RX-3.pcm");
  Touch("voice/readme.txt");
  Touch("voice/tmp");
  Touch("voice/zzz-20200101");  // after "tmp": never reached this pass
  vektest::StdoutCapture out;
  EXPECT_EQ(DelVoice(*log, conf.Voice), 2);
  std::string printed = out.Finish();
  EXPECT_FALSE(Exists("voice/20240131"));
  EXPECT_FALSE(Exists("voice/20240131x-RX-2.pcm"));
  EXPECT_TRUE(Exists("voice/20240201/1001-RX-3.pcm"));
  EXPECT_TRUE(Exists("voice/readme.txt"));
  EXPECT_TRUE(Exists("voice/zzz-20200101"));
  EXPECT_NE(printed.find("Voice Time Parse error - readme.txt\n"), std::string::npos);
  EXPECT_NE(printed.find("Delete 20240131 \n"), std::string::npos);
  EXPECT_NE(LogText().find("PANIC! voice entry name without a date: tmp"), std::string::npos);
}

// The voice directory does not exist here; the error is reported and the pass still ends with its
// count line, at 0.
TEST_F(HousekeepingFixture, MissingDirectoriesAreReported) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  conf.Voice.Path = dir.str() + "/no-voice-here";
  vektest::StdoutCapture out;
  EXPECT_EQ(DelVoice(*log, conf.Voice), 0);
  EXPECT_NE(out.Finish().find("Read Voice Dir error - "), std::string::npos);
  EXPECT_NE(LogText().find(" Voice Delete Count - 0 \n"), std::string::npos);
}

TEST_F(HousekeepingFixture, WatcherDeletesAtTheHourAndMovesToTheNewDay) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  conf.Voice.DelV = {7, 4};
  Touch("log/vekbot.log-20240301");
  Touch("voice/20240301/a.pcm");
  int passes = 0;
  WatcherEnv env;
  // Runs the pass inline, so its effect can be checked as soon as WatchOnce returns, and counts
  // the starts.
  env.spawn = [&](std::function<void()> pass) {
    ++passes;
    pass();
  };
  vektest::StdoutCapture out;
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 10, 3, 0, 1), env),
            nullptr);  // not :00:00
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 10, 3, 0, 0), env), nullptr);
  EXPECT_EQ(passes, 1);
  EXPECT_FALSE(Exists("log/vekbot.log-20240301"));
  EXPECT_TRUE(Exists("voice/20240301"));
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 10, 4, 0, 0), env), nullptr);
  EXPECT_FALSE(Exists("voice/20240301"));

  // The first check of a new date switches the file.
  std::string before = log->CurrentFileName();
  log->Print(LOG_LEVEL_INFO, -1, "late on the 10th");
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 11, 0, 0, 0), env), nullptr);
  EXPECT_EQ(log->CurrentFileName(), conf.Log.Path + "/vekbot.log-20240311");
  EXPECT_NE(vektest::ReadWholeFile(before).find("late on the 10th"), std::string::npos);
  EXPECT_NE(
      LogText().find("Log Watcher: Updated Log File - " + conf.Log.Path + "/vekbot.log-20240311"),
      std::string::npos);
}

TEST_F(HousekeepingFixture, LowDiskAtMidnightEndsTheWatcher) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  // With 10 * ONEMB free against a limit of 100, WatchOnce returns before it reaches ChangeDate,
  // so no new file appears.
  conf.Log.Disklimit = 100;
  WatcherEnv env;
  env.diskSpace = [](const std::string&) { return std::optional<uint64_t>(10 * ONEMB); };
  std::string before = log->CurrentFileName();
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 11, 0, 0, 0), env),
            VEKERRUTILDiskFull);
  EXPECT_EQ(log->CurrentFileName(), before);  // the old day's file stays in use
  EXPECT_FALSE(fs::exists(conf.Log.Path + "/vekbot.log-20240311"));
}

TEST_F(HousekeepingFixture, UnopenableNewDayFileKeepsTheOldFile) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  std::string before = log->CurrentFileName();
  fs::create_directories(conf.Log.Path + "/vekbot.log-20240311");  // a directory in its place
  EXPECT_EQ(WatchOnce(*log, conf.Log, conf.Voice, LocalTime(2024, 3, 11, 0, 0, 0)), VEKERRFileOpen);
  // The log must stay usable after the failed change, or later messages, the watcher's report of
  // this failure among them, would be lost.
  EXPECT_TRUE(log->HasOpenFile());
  EXPECT_EQ(log->CurrentFileName(), before);
  log->Print(LOG_LEVEL_INFO, -1, "still logged");
  EXPECT_NE(LogText().find("still logged"), std::string::npos);
}

// The watcher runs on the service's own status: it ends when the exit flag is raised, and a
// failed check (here the new day's file cannot be opened, then the disk is low) is logged once
// and tried again while the deletions go on.
TEST_F(HousekeepingFixture, WatcherCarriesOnAfterFailuresAndEndsOnExit) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  conf.Log.Disklimit = 100;
  VekService service;
  service.SetVekConfig(&conf);
  service.SetVekLog(log.get());
  const std::string blocked = conf.Log.Path + "/vekbot.log-20240311";
  fs::create_directories(blocked);
  Touch("log/vekbot.log-20240301");
  uint64_t freeBytes = 1000 * ONEMB;
  const std::time_t checks[] = {
      LocalTime(2024, 3, 11, 0, 0, 0),  // the new file cannot be opened
      LocalTime(2024, 3, 11, 0, 0, 1),  // the same failure: not logged again
      LocalTime(2024, 3, 11, 3, 0, 0),  // the disk is low: the deletion still runs
      LocalTime(2024, 3, 11, 3, 0, 1),  // space is back: the new day starts
      LocalTime(2024, 3, 11, 3, 0, 2),
  };
  size_t calls = 0;
  WatcherEnv env;
  env.spawn = [](std::function<void()> pass) { pass(); };
  env.diskSpace = [&](const std::string&) { return std::optional<uint64_t>(freeBytes); };
  // LogWatcher asks for the time once per check, so the call number picks the step, and what is
  // changed here takes effect before that check looks at the files or the disk. The loop still
  // sleeps to the next real second between checks, so the test takes some seconds.
  env.now = [&] {
    size_t i = calls++;
    if (i == 2) {
      fs::remove(blocked);
      freeBytes = 10 * ONEMB;
    }
    if (i == 3) freeBytes = 1000 * ONEMB;
    // The flag is read at the head of the loop, so this fifth check still runs and no sixth
    // follows.
    if (i == 4) service.Exit(true);
    return checks[std::min(i, std::size(checks) - 1)];
  };
  vektest::StdoutCapture out;
  LogWatcher(service, env);
  EXPECT_EQ(calls, std::size(checks));
  EXPECT_FALSE(Exists("log/vekbot.log-20240301"));
  EXPECT_EQ(log->CurrentFileName(), blocked);
  // Both failures were logged before the change of day succeeded, so their lines are in the file
  // of the 10th.
  std::string old = vektest::ReadWholeFile(conf.Log.Path + "/vekbot.log-20240310");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = old.find(what); at != std::string::npos; at = old.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[ERROR][-1]> Log Watcher: File Open Error - "), 1u) << old;
  EXPECT_EQ(count("[ERROR][-1]> Log Watcher: vekutil: Disk Full - "), 1u) << old;
  EXPECT_NE(LogText().find("Log Watcher: Updated Log File - " + blocked), std::string::npos);
}

// The daemon's stop ends the watcher between two checks, however far off the next one is.
TEST_F(HousekeepingFixture, WatcherEndsWhenAskedToStop) {
  OpenLog(7, 3, LocalTime(2024, 3, 10));
  VekService service;
  service.SetVekConfig(&conf);
  service.SetVekLog(log.get());
  std::atomic<int> checks{0};
  WatcherEnv env;
  env.now = [&] {
    checks.fetch_add(1);
    return LocalTime(2024, 3, 10, 12, 0, 0);
  };
  // The jthread passes its own stop token to the lambda, so request_stop reaches LogWatcher.
  // Waiting for the first check below makes sure the stop comes while the loop is running.
  std::jthread watcher([&](std::stop_token stop) { LogWatcher(service, env, stop); });
  while (checks.load() == 0) std::this_thread::yield();
  watcher.request_stop();
  watcher.join();
  // No exact number, because another second may begin before the stop arrives.
  EXPECT_GE(checks.load(), 1);
}

}  // namespace
}  // namespace vek
