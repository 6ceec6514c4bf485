// The process log: level filter, a prefix of local date, microsecond time and call site, a daily
// file with size rotation and a per-day file limit, and a guard that stops writing while the disk
// is low. One log per process (gVekLog); every task writes to it.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log_text.h"
#include "vekconf.h"
#include "vekerror.h"

namespace vek {

inline constexpr int LOG_LEVEL_DEBUG2 = 0;
inline constexpr int LOG_LEVEL_DEBUG1 = 1;
inline constexpr int LOG_LEVEL_DEBUG = 2;
inline constexpr int LOG_LEVEL_STATIS = 3;
inline constexpr int LOG_LEVEL_INFO = 4;
inline constexpr int LOG_LEVEL_WARN = 5;
inline constexpr int LOG_LEVEL_ERROR = 6;
inline constexpr int LOG_LEVEL_FATAL = 7;
inline constexpr int LOG_LEVEL_MAX = 8;

inline constexpr const char* VekLogLevelStr[LOG_LEVEL_MAX] = {
    "DEBUG2", "DEBUG1", "DEBUG", "STATISTICS", "INFO", "WARN", "ERROR", "FATAL"};

inline constexpr uint32_t LOG_OUTPUT_FILE = 0x80000000u;
inline constexpr uint32_t LOG_OUTPUT_STDOUT = 0x40000000u;

inline constexpr int DEFAULT_LOG_MAX_SIZE = 30;    // MiB
inline constexpr int DEFAULT_LOG_ROTATE_NUM = 10;  // files of one day
inline constexpr int MAX_LOG_ROTATE_NUM = 99;
inline constexpr uint64_t ONEMB = 1048576;

// Level name -> number (exact, case-sensitive); any other text gives -1, which passes every level.
int GetLogLevelID(std::string_view name);
// "FILE" -> LOG_OUTPUT_FILE, anything else -> LOG_OUTPUT_STDOUT.
uint32_t GetLogOutputID(std::string_view name);

// A format string that remembers where the line was asked for.
template <typename... Args>
struct LogFormat {
  fmt::format_string<Args...> format;
  SourceLocation loc;
  template <typename S>
  consteval LogFormat(const S& s, SourceLocation l = SourceLocation::current())
      : format(s), loc(l) {}
};

class VekLog {
 public:
  using DiskSpaceFn = std::function<std::optional<uint64_t>(const std::string&)>;
  using ClockFn = std::function<std::chrono::steady_clock::time_point()>;

  // The free space of the disk is measured at most once in this interval; lines in between use
  // the last measurement.
  static constexpr std::chrono::seconds DISK_CHECK_INTERVAL{1};

  // Makes a log on its own (the process's one is made by NewVekLog). The error is set when the
  // day's file could not be opened; the log is usable either way (it discards while no file is
  // open). `clock` paces the disk-space checks (default: the steady clock).
  static std::pair<std::unique_ptr<VekLog>, VekErr> Open(const LogConfig* conf, int level,
                                                         uint32_t output, std::string path,
                                                         int disklimit,
                                                         DiskSpaceFn diskSpace = nullptr,
                                                         ClockFn clock = nullptr);
  // A log that formats every line and writes none (no file, no level passes).
  static std::unique_ptr<VekLog> Discarding();
  ~VekLog();
  VekLog(const VekLog&) = delete;
  VekLog& operator=(const VekLog&) = delete;

  void Print(int level, int sessionID, std::string_view msg,
             SourceLocation loc = SourceLocation::current());

  template <typename... Args>
  void Printf(int level, int sessionID, LogFormat<std::type_identity_t<Args>...> format,
              Args&&... args) {
    if (level < Level) return;  // filter before formatting
    Write(level, sessionID, fmt::format(format.format, std::forward<Args>(args)...), format.loc, 1);
  }

  // One dialogue line, ">>> %s" for the customer's side, "<<< %s" for the bot's; no level filter.
  void PrintAnnouce(std::string_view msg, bool customer,
                    SourceLocation loc = SourceLocation::current());

  // Today's file and its numbered siblings in the directory (0 when 100 or more, or unreadable).
  int getTodayLogFileNum() const;
  // Renames the current file and its siblings one step older: .k -> .(k+1), current -> .01.
  void shiftLogFiles(int filenum) const;

  // Lines lost since the last line that reached the file (failed or short writes).
  uint64_t LostLines() const;

  // Switches to the file of the local date of `now` (the housekeeping task calls this at the
  // first check after midnight). Returns VEKERRFileOpen when the new file cannot be opened; the
  // old day's file and date then stay in use.
  VekErr ChangeDate(std::time_t now);

  // Closes the current file and opens it again by its name (SIGHUP: a file that logrotate moved
  // away is let go, a removed directory made again). When it cannot be opened the old file stays
  // in use and VEKERRFileOpen is returned.
  VekErr ReopenFile();

  std::string CurrentFileName() const;
  std::tm CurrentDateTm() const;
  std::time_t CurrentDateSeconds() const;
  bool HasOpenFile() const;

  // Settings, fixed after creation.
  const uint32_t Output;
  std::atomic<int> Level;  // SIGHUP may change it
  const std::string Path;
  const int DiskLimit;
  const int DelDay;
  const int DelHour;
  const bool isRotate;
  const int logSize;
  const int rotateNum;
  const LogConfig* const conf;

 private:
  VekLog(const LogConfig* conf, int level, uint32_t output, std::string path, int disklimit,
         DiskSpaceFn diskSpace, ClockFn clock);
  VekErr OpenTodayFile(int callerDepth);
  VekErr OpenCurrentFile(bool truncate = false);  // under M
  bool IsFull(uint64_t size) const;
  // Moves the current file and its `count` - 1 siblings one step older and opens a new current
  // file; when the day's files are all used, the oldest is dropped first (with a line saying so).
  VekErr StartNewFileLocked(int count, const SourceLocation& loc, int errorDepth,
                            bool printAtCaller);
  std::string FormatLocked(std::string_view text, const SourceLocation& loc) const;
  bool DiskGuardPasses(const SourceLocation& loc);
  bool WriteLocked(std::string_view line);
  void Write(int level, int sessionID, std::string_view msg, const SourceLocation& loc,
             int errorDepth);
  void WriteText(std::string_view text, const SourceLocation& loc, int errorDepth);
  void EmitLocked(std::string_view text, const SourceLocation& loc);
  bool RotateIfFullLocked(const SourceLocation& loc, int errorDepth);

  DiskSpaceFn diskSpace_;
  ClockFn clock_;
  std::atomic<bool> IsDiskFull{false};
  // The last disk measurement: whether the space was low, and when the next one is due.
  std::atomic<bool> diskLow_{false};
  std::atomic<int64_t> nextDiskCheck_{std::numeric_limits<int64_t>::min()};
  std::atomic<uint64_t> droppedWhileFull_{0};

  mutable std::mutex M;  // guards LogFile, LogFileName, CurrentDate, the line buffer, rotation
  int LogFile = -1;
  std::string LogFileName;
  std::time_t CurrentDate = 0;
  std::string buf;
  uint64_t fileSize_ = 0;   // bytes in the current file, kept as lines are written
  uint64_t lostLines_ = 0;  // lines whose write failed since the last one that succeeded
  std::string lostReason_;
  bool partialLine_ = false;  // a short write left the file in the middle of a line
};

// Creates the process's log on the first call (later calls return it and no error) and publishes
// it as gVekLog.
std::pair<VekLog*, VekErr> NewVekLog(const LogConfig* conf, int level, uint32_t output,
                                     std::string path, int disklimit);

extern std::atomic<VekLog*> gVekLog;

// The process's log, or, before one exists (tools and tests that use a module on its own), a log
// that formats and discards.
VekLog& Log();

// Name of the day's file: "%s/vekbot.log-%d%02d%02d".
std::string LogFileNameFor(const std::string& dir, std::time_t when);

}  // namespace vek
