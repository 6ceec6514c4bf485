/*
 * Removes log files and voice entries whose names carry an old date, and moves the log to a new
 * file when the local date changes. LogWatcher repeats WatchOnce, which starts RecvDelLog through
 * the spawn hook, calls DelVoice directly and then compares the log's date with the clock. Both
 * passes work through a sorted snapshot of names and count their cutoff from the log's own date,
 * so it stays behind while a change of day keeps failing.
 */
#include "veksvc/housekeeping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "veklog/panic.h"
#include "vekutil/stop_sleep.h"
#include "vekutil/vekutil.h"

namespace vek {

namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// localtime_r fills a tm of the caller's own, which matters because a deletion pass can run on
// another thread while the watcher converts times.
year_month_day LocalDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return year_month_day{std::chrono::year(tm.tm_year + 1900),
                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

// "YYYYMMDD" -> a valid calendar date, or nothing.
std::optional<year_month_day> ParseDate(std::string_view text) {
  // Only the first eight characters count and a tail is ignored, so "20240302.01" gives 2 March
  // 2024.
  if (text.size() < 8) return std::nullopt;
  int value[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    for (int i = 0; i < widths[part]; ++i, ++pos) {
      char c = text[pos];
      if (c < '0' || c > '9') return std::nullopt;
      value[part] = value[part] * 10 + (c - '0');
    }
  }
  year_month_day date{std::chrono::year(value[0]),
                      std::chrono::month(static_cast<unsigned>(value[1])),
                      std::chrono::day(static_cast<unsigned>(value[2]))};
  // Digits alone are not enough: "20240231" gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

// The names are copied out before a caller deletes anything, so removals cannot disturb the
// iteration. Sorting fixes which entries a pass still reaches before an undated name ends it. An
// empty directory gives an empty list, not a failure.
std::optional<std::vector<std::string>> SortedNames(const std::string& dir, std::string& why) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    why = "open " + dir + ": " + ec.message();
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int RecvDelLog(VekLog& log) {
  // With the log at 10 March 2024 and DelDay 7 the cutoff is 3 March: files of 2 March go, those
  // of 3 March stay.
  const sys_days cutoff = sys_days(LocalDate(log.CurrentDateSeconds())) - days(log.DelDay);
  std::string why;
  auto names = SortedNames(log.Path, why);
  int count = 0;
  if (!names) {
    log.Printf(LOG_LEVEL_ERROR, -1, " Read Log Dir error - {} \n", why);
    Print("Read Log Dir error - " + why + "\n");
  } else {
    for (const std::string& name : *names) {
      auto dash = name.find('-');
      std::string_view rest =
          dash == std::string::npos ? std::string_view() : std::string_view(name).substr(dash + 1);
      rest = rest.substr(0, rest.find('-'));
      if (dash == std::string::npos || rest.size() < 8) {
        // A name without a date ends the pass here; the next day's pass meets it again.
        LogPanic(-1, "log file name without a date: " + name, log);
        return count;
      }
      auto date = ParseDate(rest);
      if (!date) {
        log.Printf(LOG_LEVEL_ERROR, -1, " Log Time Parse error - {} \n", name);
        Print("Log Time Parse error - " + name + "\n");
        continue;
      }
      if (sys_days(*date) >= cutoff) continue;
      std::string err = DeleteFile(log.Path, name);
      if (!err.empty()) {
        log.Printf(LOG_LEVEL_ERROR, -1, " Delete File error - {} \n", err);
        continue;
      }
      log.Printf(LOG_LEVEL_INFO, -1, " Delete {}!!!!\n", name);
      Print("Delete " + name + "!!!!\n");
      ++count;
    }
  }
  log.Printf(LOG_LEVEL_INFO, -1, " Delete File Count - {} \n", count);
  Print("Log Delete Count : " + std::to_string(count) + "\n");
  return count;
}

int DelVoice(VekLog& log, const VoiceSaveConfig& voice) {
  const sys_days cutoff = sys_days(LocalDate(log.CurrentDateSeconds())) - days(voice.DelV.DelVDay);
  const std::string& dir = voice.Path;
  std::string why;
  auto names = SortedNames(dir, why);
  int count = 0;
  if (!names) {
    log.Printf(LOG_LEVEL_ERROR, -1, " Read Voice Dir error - {} \n", why);
    Print("Read Voice Dir error - " + why + "\n");
  } else {
    for (const std::string& name : *names) {
      if (name.size() < 8) {
        LogPanic(-1, "voice entry name without a date: " + name, log);
        return count;
      }
      auto date = ParseDate(name);
      if (!date) {
        log.Printf(LOG_LEVEL_ERROR, -1, " Voice Time Parse error - {} \n", name);
        Print("Voice Time Parse error - " + name + "\n");
        continue;
      }
      if (sys_days(*date) >= cutoff) continue;
      std::error_code ec;
      // Takes a single file as well as a folder tree. A failure comes back in `ec`, and the pass
      // goes on without counting the entry.
      fs::remove_all(fs::path(dir) / name, ec);
      if (ec) {
        log.Printf(LOG_LEVEL_ERROR, -1, " Delete File error - {} \n", ec.message());
        Print("Delete File error [" + name + "] - " + ec.message() + " \n");
        continue;
      }
      log.Printf(LOG_LEVEL_INFO, -1, " Delete {} \n", name);
      Print("Delete " + name + " \n");
      ++count;
    }
  }
  log.Printf(LOG_LEVEL_INFO, -1, " Voice Delete Count - {} \n", count);
  Print("Voice Delete Count : " + std::to_string(count) + "\n");
  return count;
}

VekErr WatchOnce(VekLog& log, const LogConfig& logConf, const VoiceSaveConfig& voice,
                 std::time_t now, const WatcherEnv& env) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // The match is exact to the second, so the caller has to check every second: at 03:00:01 a pass
  // due at 3 no longer starts.
  bool firstSecondOfHour = tm.tm_min == 0 && tm.tm_sec == 0;
  if (firstSecondOfHour && tm.tm_hour == log.DelHour) {
    auto pass = [&log] { RecvDelLog(log); };
    if (env.spawn) {
      env.spawn(pass);
    } else {
      pass();
    }
  }
  // Runs on the calling thread, before the change of day below; with DelVHour 0 the cutoff is
  // therefore still counted from the old date.
  if (firstSecondOfHour && tm.tm_hour == voice.DelV.DelVHour) DelVoice(log, voice);

  if (LocalDate(log.CurrentDateSeconds()) == LocalDate(now)) return nullptr;
  auto space = env.diskSpace ? env.diskSpace(logConf.Path) : GetDiskAvailableSpace(logConf.Path);
  // Unknown free space does not count as full. Clamping at 0 keeps a negative limit from becoming
  // a huge unsigned number; a limit of 0 thus never reports a full disk.
  if (space && *space < static_cast<uint64_t>(std::max(logConf.Disklimit, 0)) * ONEMB) {
    return VEKERRUTILDiskFull;
  }
  // On failure the log keeps its old date, so the next call finds the dates different again and
  // retries.
  if (VekErr err = log.ChangeDate(now)) return err;
  log.Printf(LOG_LEVEL_INFO, -1, "Log Watcher: Updated Log File - {}", log.CurrentFileName());
  return nullptr;
}

void LogWatcher(const VekService& service, const WatcherEnv& env, std::stop_token stop) {
  VekLog& log = *service.log;
  const VekConfig& conf = *service.config;
  log.Print(LOG_LEVEL_INFO, -1, "Log Watcher Start");
  // The day's log deletion runs beside the watcher, on a task the watcher owns: declared before
  // `own`, whose spawn refers to it, so that it is joined when the watcher returns.
  std::jthread pass;
  WatcherEnv own = env;
  if (!own.spawn) {
    own.spawn = [&pass](std::function<void()> fn) {
      if (pass.joinable()) pass.join();  // yesterday's pass, long done
      // The pass gets no stop token, so a watcher told to stop still waits for a running deletion
      // to finish.
      pass = std::jthread(std::move(fn));
    };
  }
  const VekError* failing = nullptr;  // the failure last logged, until a check succeeds
  for (;;) {
    if (service.GetExit() || stop.stop_requested()) return;
    VekErr err = WatchOnce(log, conf.Log, conf.Voice, own.now(), own);
    // Comparing entries rather than texts makes a repeat with another cause count as the same
    // failure; a different entry is logged at once.
    if (err && err.Entry() != failing) {
      log.Printf(LOG_LEVEL_ERROR, -1, "Log Watcher: {} - {}, retried every second",
                 err.GetMessage(), err.Cause());
    }
    failing = err.Entry();
    // Wake at the start of the next second: every second of the day is seen once, and an idle
    // service does not spin.
    auto now = std::chrono::system_clock::now();
    // The added millisecond matters when `now` falls exactly on a second: ceil alone would return
    // that same instant and the second would be checked twice.
    auto next = std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1));
    SleepUntil(stop, next);
  }
}

}  // namespace vek
