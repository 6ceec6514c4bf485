// The process log: level filter, a prefix of local date, microsecond time and call site, a daily
// file with size rotation and a per-day file limit, and a guard that stops writing while the disk
// is low. One log per process (gVekLog); every task writes to it.
//
// A caller formats its line in a buffer of its own thread, outside any lock, and hands the
// finished line to the log's writer thread through a bounded queue (log_queue.h); the writer
// writes what has gathered in one system call and does the rotation. Lines of one thread keep
// their order. A caller never waits for the disk: when the queue is full the line is dropped,
// counted, and a line in the file says how many. Flush() waits until what was logged before it is
// in the file; the accessors that report the file's state flush first, so they see every line
// logged before them.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"
#include "veklog/log_queue.h"
#include "veklog/log_text.h"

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
  static constexpr std::chrono::seconds kDiskCheckInterval{1};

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
    LineScope line(*this, level, sessionID, format.loc);
    if (!line) return;
    fmt::format_to(std::back_inserter(line.text()), format.format, std::forward<Args>(args)...);
    line.Submit(1);
  }

  // Returns when every line logged before the call is in the file (or was dropped).
  void Flush() const;
  // Writes what is queued and stops the writer; later lines are written by their callers. For the
  // end of the process (and before _exit).
  void StopWriter();

  // One dialogue line, ">>> %s" for the customer's side, "<<< %s" for the bot's; no level filter.
  void PrintAnnouce(std::string_view msg, bool customer,
                    SourceLocation loc = SourceLocation::current());

  // Today's file and its numbered siblings in the directory (0 when 100 or more, or unreadable).
  int getTodayLogFileNum() const;
  // Renames the current file and its siblings one step older: .k -> .(k+1), current -> .01.
  void shiftLogFiles(int filenum) const;

  // Lines lost since the last line that reached the file (failed or short writes, or no file
  // open).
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

  // A line being formatted in its thread's buffer: the prefix and the level/session part are
  // written when it is made; the caller appends the message and submits it. False when the disk
  // guard drops the line (nothing to format).
  class LineScope {
   public:
    LineScope(VekLog& log, int level, int sessionID, const SourceLocation& loc);
    ~LineScope();
    LineScope(const LineScope&) = delete;
    LineScope& operator=(const LineScope&) = delete;
    explicit operator bool() const { return text_ != nullptr; }
    std::string& text() { return *text_; }
    void Submit(int errorDepth);

   private:
    VekLog& log_;
    const SourceLocation& loc_;
    std::string* text_ = nullptr;
  };

  // A line without the "[LEVEL][session]> " part (the dialogue lines).
  static constexpr int kNoLevel = std::numeric_limits<int>::min();

  void StartWriter();
  void WriterLoop();
  void WriteBatchLocked(LogQueue::Batch& batch);
  // Hands a finished line to the writer (or, once the writer has stopped, writes it at once).
  void Submit(std::string_view line, const SourceLocation& loc, int errorDepth);
  VekErr OpenTodayFile(int callerDepth);
  VekErr OpenCurrentFile(bool truncate = false);  // under M
  bool IsFull(uint64_t size) const;
  // Moves the current file and its `count` - 1 siblings one step older and opens a new current
  // file; when the day's files are all used, the oldest is dropped first (with a line saying so).
  VekErr StartNewFileLocked(int count, const SourceLocation& loc, int errorDepth,
                            bool printAtCaller);
  bool DiskGuardPasses(const SourceLocation& loc);
  // Writes a whole line; false when it did not all reach the file.
  bool WriteLocked(std::string_view line);
  // Writes lines as one system call and counts those that did not reach the file.
  void WriteRunLocked(std::string_view run, const std::vector<uint32_t>& sizes);
  // Formats an own line of the log (a notice) and writes it at once.
  void EmitLocked(std::string_view text, const SourceLocation& loc);
  // Writes a finished line, after the notice of lines lost before it, if any.
  void WriteLineLocked(std::string_view line, const SourceLocation& loc);
  bool RotateIfFullLocked(uint64_t size, const SourceLocation& loc, int errorDepth);
  // A line that does not reach the file: counted in callbotd_log_lines_dropped_total, and the
  // first of the day said on standard output, since the log itself cannot say it.
  // `why()` gives the reason, and is called only for the line that is said.
  void NoteDropped(const std::function<std::string()>& why);
  // A line that the rotation step kept from the file, counted with its reason.
  void NoteNotWrittenLocked();

  DiskSpaceFn diskSpace_;
  ClockFn clock_;
  std::atomic<bool> IsDiskFull{false};
  // The last disk measurement: whether the space was low, and when the next one is due.
  std::atomic<bool> diskLow_{false};
  std::atomic<int64_t> nextDiskCheck_{std::numeric_limits<int64_t>::min()};
  std::atomic<uint64_t> droppedWhileFull_{0};
  bool countsDrops_ = true;            // false for the discarding log: it drops by design
  std::atomic<bool> dropSaid_{false};  // the day's first dropped line has been said

  // Lines on their way to the writer. 8 MiB hold about two seconds of the heaviest logging
  // measured (DEBUG2 under a thousand calls).
  static constexpr size_t kQueueBytes = 8 * 1024 * 1024;
  // How long the writer lets a burst gather after a quiet spell: one write for many lines, and
  // at most this much of the latest logging is lost when the process is killed.
  static constexpr std::chrono::microseconds kGather{500};
  mutable LogQueue queue_{kQueueBytes};  // mutable: Flush() changes nothing one can see
  std::thread writer_;
  std::vector<uint32_t> runSizes_;  // the writer's: sizes of the lines of one write

  mutable std::mutex M;  // guards LogFile, LogFileName, CurrentDate, the file's counts, rotation
  int LogFile = -1;
  std::string LogFileName;
  std::time_t CurrentDate = 0;
  uint64_t fileSize_ = 0;   // bytes in the current file, kept as lines are written
  uint64_t lostLines_ = 0;  // lines whose write failed since the last one that succeeded
  std::string lostReason_;
  std::string noFileReason_ = "no log file is open";  // why LogFile is -1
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
