#include "veklog/veklog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "vekmetrics/vekmetrics.h"
#include "vekutil/vekutil.h"

namespace vek {

std::atomic<VekLog*> gVekLog{nullptr};

namespace {

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct DirEntry {
  std::string name;
  bool isDir;
};

// The directory's entries sorted by name, or nothing when it cannot be read.
std::optional<std::vector<DirEntry>> ListDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool isDir = stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({std::move(name), isDir});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Counts the current file and its numbered ones alike. 0 also stands for an unreadable directory
// and for a hundred files or more, and the rotation code then leaves the files alone.
int CountTodayFiles(const std::string& logFileName) {
  auto entries = ListDir(DirName(logFileName));
  if (!entries) return 0;
  std::string base = BaseName(logFileName);
  int count = 0;
  for (const auto& e : *entries) {
    if (!e.isDir && e.name.find(base) != std::string::npos) ++count;
  }
  return count >= 100 ? 0 : count;
}

// Renames from the highest name down, so that each target number has just been freed; this relies
// on ListDir's sorting. With the base file, .01 and .02 present and filenum 3, .02 becomes .03,
// .01 becomes .02 and the base file becomes .01.
void ShiftFiles(const std::string& logFileName, int filenum) {
  std::string dir = DirName(logFileName);
  auto entries = ListDir(dir);
  if (!entries) return;
  std::string base = BaseName(logFileName);
  for (auto e = entries->rbegin(); e != entries->rend() && filenum >= 0; ++e) {
    if (e->isDir || e->name.find(base) == std::string::npos) continue;
    std::string target = fmt::format("{}.{:02d}", logFileName, filenum);
    std::rename((dir + "/" + e->name).c_str(), target.c_str());
    --filenum;
  }
}

std::optional<uint64_t> FileSize(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Appends "YYYY/MM/DD hh:mm:ss.uuuuuu file:line: " for now. The local date and time of the
// second are kept per thread: localtime_r takes a process-wide lock, once a second is enough.
void AppendPrefix(std::string& out, const SourceLocation& loc) {
  struct SecondText {
    std::time_t second = -1;
    char text[24];
    size_t size = 0;
  };
  thread_local SecondText cached;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cached.second) {
    std::tm tm = LocalTm(now.tv_sec);
    auto end = fmt::format_to_n(cached.text, sizeof cached.text,
                                "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached.size = std::min(end.size, sizeof cached.text);
    cached.second = now.tv_sec;
  }
  std::string_view file = loc.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  out.append(cached.text, cached.size);
  fmt::format_to(std::back_inserter(out), ".{:06d} {}:{}: ", now.tv_nsec / 1000, file, loc.line());
}

// A finished line ends with exactly the line break its text brought, or one.
void EndLine(std::string& line) {
  if (line.empty() || line.back() != '\n') line += '\n';
}

std::string FormatLine(std::string_view text, const SourceLocation& loc) {
  std::string line;
  AppendPrefix(line, loc);
  line += text;
  EndLine(line);
  return line;
}

// The buffers a thread formats its lines in: one per nesting level (a value whose formatting
// logs a line of its own); deeper nesting than that is not worth a line.
struct ThreadLines {
  static constexpr int kDepth = 4;
  std::string text[kDepth];
  int depth = 0;
};
thread_local ThreadLines threadLines;

}  // namespace

int GetLogLevelID(std::string_view name) {
  for (int i = 0; i < LOG_LEVEL_MAX; ++i) {
    if (name == VekLogLevelStr[i]) return i;
  }
  return -1;
}

uint32_t GetLogOutputID(std::string_view name) {
  return name == "FILE" ? LOG_OUTPUT_FILE : LOG_OUTPUT_STDOUT;
}

// Month and day are padded to two digits, 2 and 5 printing as 0205, so that no day's name is
// contained in another's; CountTodayFiles and ShiftFiles match by containment.
std::string LogFileNameFor(const std::string& dir, std::time_t when) {
  std::tm tm = LocalTm(when);
  return fmt::format("{}/vekbot.log-{}{:02d}{:02d}", dir, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday);
}

VekLog::VekLog(const LogConfig* conf, int level, uint32_t output, std::string path, int disklimit,
               DiskSpaceFn diskSpace, ClockFn clock)
    : Output(output),
      Level(level),
      Path(std::move(path)),
      DiskLimit(disklimit),
      DelDay(conf ? conf->Del.DelDay : 0),
      DelHour(conf ? conf->Del.DelHour : 0),
      // The rotation as the reading made it (without a configuration: its defaults).
      isRotate(conf ? conf->Rotate.On : RotateConfig{}.On),
      logSize(conf ? conf->Rotate.SizeMiB : RotateConfig{}.SizeMiB),
      rotateNum(conf ? conf->Rotate.Files : RotateConfig{}.Files),
      conf(conf),
      diskSpace_(diskSpace ? std::move(diskSpace) : DiskSpaceFn(GetDiskAvailableSpace)),
      clock_(clock ? std::move(clock) : ClockFn(std::chrono::steady_clock::now)) {
  CurrentDate = std::time(nullptr);
  LogFileName = LogFileNameFor(Path, CurrentDate);
}

VekLog::~VekLog() {
  StopWriter();
  if (LogFile >= 0) close(LogFile);
}

void VekLog::StartWriter() {
  writer_ = std::thread([this] { WriterLoop(); });
}

void VekLog::StopWriter() {
  queue_.Close();
  if (writer_.joinable()) writer_.join();
}

void VekLog::WriterLoop() {
  LogQueue::Batch batch;
  while (queue_.Take(batch, kGather)) {
    {
      std::lock_guard lock(M);
      WriteBatchLocked(batch);
    }
    queue_.Written(batch.last);
  }
  queue_.WriterGone();
}

void VekLog::Flush() const { queue_.Flush(); }

std::pair<std::unique_ptr<VekLog>, VekErr> VekLog::Open(const LogConfig* conf, int level,
                                                        uint32_t output, std::string path,
                                                        int disklimit, DiskSpaceFn diskSpace,
                                                        ClockFn clock) {
  std::unique_ptr<VekLog> log(new VekLog(conf, level, output, std::move(path), disklimit,
                                         std::move(diskSpace), std::move(clock)));
  VekErr err = log->OpenTodayFile(0);
  log->StartWriter();
  return {std::move(log), err};
}

std::unique_ptr<VekLog> VekLog::Discarding() {
  // No writer: what passes (dialogue lines have no level) is written at once, to no file.
  std::unique_ptr<VekLog> log(new VekLog(
      nullptr, LOG_LEVEL_MAX, LOG_OUTPUT_STDOUT, "", 0,
      [](const std::string&) { return std::nullopt; }, nullptr));
  log->queue_.Close();
  log->queue_.WriterGone();
  log->countsDrops_ = false;
  return log;
}

void VekLog::NoteDropped(const std::function<std::string()>& why) {
  if (!countsDrops_) return;
  metrics::Metrics().logLinesDropped.Inc();
  if (dropSaid_.exchange(true)) return;
  std::printf(
      "Log lines dropped - %s: this day's further drops are only counted "
      "(callbotd_log_lines_dropped_total)\n",
      why().c_str());
  std::fflush(stdout);
}

void VekLog::NoteNotWrittenLocked() {
  NoteDropped([&] {
    return LogFile < 0 ? noFileReason_
                       : fmt::format("the day's log files are all used ({})", LogFileName);
  });
}

VekErr VekLog::OpenCurrentFile(bool truncate) {
  LogFile = open(LogFileName.c_str(), kOpenFlags | (truncate ? O_TRUNC : 0), 0666);
  if (LogFile < 0)
    return VekErr(VEKERRFileOpen, "open " + LogFileName + ": " + std::strerror(errno));
  // From here on the size is counted as lines are written, so a line costs no stat.
  struct stat st {};
  fileSize_ = fstat(LogFile, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return nullptr;
}

// Whole division: with logSize 10, one byte short of 10 * ONEMB gives 9 and is not full, exactly
// 10 * ONEMB is.
bool VekLog::IsFull(uint64_t size) const { return size / ONEMB >= static_cast<uint64_t>(logSize); }

VekErr VekLog::StartNewFileLocked(int count, const SourceLocation& loc, int errorDepth,
                                  bool printAtCaller) {
  std::string reused;
  if (count >= rotateNum) {
    // The day's files are all used: rather than fall silent for the rest of the day, the log
    // drops its oldest file and reuses that number.
    reused = count > 1 ? fmt::format("{}.{:02d}", LogFileName, count - 1) : LogFileName;
    if (count > 1) {
      std::remove(reused.c_str());
      --count;
    }
  }
  bool truncate = reused == LogFileName;  // the only file of the day is the one reused
  if (!truncate) ShiftFiles(LogFileName, count);
  if (LogFile >= 0) close(LogFile);
  LogFile = -1;
  if (VekErr err = OpenCurrentFile(truncate)) {
    noFileReason_ = err.Cause();
    if (printAtCaller) {
      err.PrintWithCaller(errorDepth, loc);
    } else {
      err.PrintWithCaller(errorDepth);
    }
    return err;
  }
  if (!reused.empty()) {
    EmitLocked(fmt::format("Log files of the day all used ({} files): {} is reused", rotateNum,
                           BaseName(reused)),
               loc);
  }
  return nullptr;
}

VekErr VekLog::OpenTodayFile(int callerDepth) {
  std::lock_guard lock(M);
  auto size = FileSize(LogFileName);
  if (size && isRotate && IsFull(*size)) {
    int count = CountTodayFiles(LogFileName);
    if (count == 0) {  // a hundred files or more: the directory is not ours to sort
      noFileReason_ = "a hundred log files or more of the day in " + Path;
      return nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(Path, ec);
    return StartNewFileLocked(count, SourceLocation::current(), callerDepth, false);
  }
  if (size && IsFull(*size)) {
    // Today's file is full and rotation is off: nothing is written until tomorrow.
    noFileReason_ =
        fmt::format("{} is at its size limit of {} MiB and rotation is off", LogFileName, logSize);
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(Path, ec);
  if (ec) {
    noFileReason_ = "the log directory " + Path + " cannot be made: " + ec.message();
    VEKERRMakeDir->PrintWithCaller(callerDepth);
    // Beside the catalogue's line: which directory, and why. Lines are discarded until a file
    // opens (the next change of day).
    std::printf("Log directory %s cannot be made: %s; no log file is written\n", Path.c_str(),
                ec.message().c_str());
    std::fflush(stdout);
    return nullptr;
  }
  if (VekErr err = OpenCurrentFile()) {
    noFileReason_ = err.Cause();
    err.PrintWithCaller(callerDepth);
    return err;
  }
  return nullptr;
}

VekLog::LineScope::LineScope(VekLog& log, int level, int sessionID, const SourceLocation& loc)
    : log_(log), loc_(loc) {
  if (!log_.DiskGuardPasses(loc)) return;
  if (threadLines.depth >= ThreadLines::kDepth) return;
  text_ = &threadLines.text[threadLines.depth++];
  text_->clear();
  AppendPrefix(*text_, loc);
  if (level == kNoLevel) return;
  const char* name = (level >= 0 && level < LOG_LEVEL_MAX) ? VekLogLevelStr[level] : "INFO";
  if (sessionID < 0) {
    fmt::format_to(std::back_inserter(*text_), "[{}][-1]> ", name);
  } else {
    fmt::format_to(std::back_inserter(*text_), "[{}][{:03d}]> ", name, sessionID);
  }
}

VekLog::LineScope::~LineScope() {
  if (text_ != nullptr) --threadLines.depth;
}

void VekLog::LineScope::Submit(int errorDepth) {
  EndLine(*text_);
  log_.Submit(*text_, loc_, errorDepth);
}

void VekLog::Print(int level, int sessionID, std::string_view msg, SourceLocation loc) {
  if (level < Level) return;
  LineScope line(*this, level, sessionID, loc);
  if (!line) return;
  line.text() += msg;
  line.Submit(1);
}

void VekLog::PrintAnnouce(std::string_view msg, bool customer, SourceLocation loc) {
  LineScope line(*this, kNoLevel, 0, loc);
  if (!line) return;
  line.text() += customer ? ">>> " : "<<< ";
  line.text() += msg;
  line.text() += '\n';
  line.Submit(0);
}

void VekLog::Submit(std::string_view line, const SourceLocation& loc, int errorDepth) {
  switch (queue_.Push(line, loc, errorDepth)) {
    case LogQueue::PushResult::kQueued:
      return;
    case LogQueue::PushResult::kFull:
      NoteDropped([] { return std::string("the log's queue to its writer is full"); });
      return;
    case LogQueue::PushResult::kClosed:
      break;  // no writer (any more: the process is ending): written here
  }
  std::lock_guard lock(M);
  if (!RotateIfFullLocked(fileSize_, loc, errorDepth)) {
    NoteNotWrittenLocked();
    return;
  }
  WriteLineLocked(line, loc);
}

bool VekLog::DiskGuardPasses(const SourceLocation& loc) {
  // The free space is measured at most once a second; the lines in between go by the last
  // measurement.
  const int64_t now = clock_().time_since_epoch().count();
  int64_t due = nextDiskCheck_.load();
  const bool measure =
      now >= due && nextDiskCheck_.compare_exchange_strong(
                        due, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       kDiskCheckInterval)
                                       .count());
  if (measure) {
    auto space = diskSpace_(Path);
    bool low = space && *space < static_cast<uint64_t>(std::max(DiskLimit, 0)) * ONEMB;
    diskLow_.store(low);
    if (low && !IsDiskFull.exchange(true)) {
      Submit(FormatLine(fmt::format("Disk Full! Available Disk Space: {}MB", *space / ONEMB), loc),
             loc, 1);
    } else if (!low && IsDiskFull.exchange(false)) {
      // Said once per shortage, so that a second shortage is reported again.
      Submit(FormatLine(fmt::format("Disk Space Recovered! Available Disk Space: {}MB, {} lines "
                                    "dropped",
                                    space ? *space / ONEMB : 0, droppedWhileFull_.exchange(0)),
                        loc),
             loc, 1);
    }
  }
  if (diskLow_.load()) {
    droppedWhileFull_.fetch_add(1);
    NoteDropped([&] {
      return fmt::format("the free space of {} is below its limit of {} MB", Path, DiskLimit);
    });
    return false;
  }
  return true;
}

bool VekLog::RotateIfFullLocked(uint64_t size, const SourceLocation& loc, int errorDepth) {
  if (!isRotate) return true;
  if (LogFile < 0 && !FileSize(LogFileName)) {
    EmitLocked(fmt::format("Could not get log file({}) size", LogFileName), loc);
    return false;
  }
  if (LogFile >= 0 ? !IsFull(size) : !IsFull(FileSize(LogFileName).value_or(0))) return true;
  int count = CountTodayFiles(LogFileName);
  if (count == 0) return false;  // a hundred files or more: the directory is not ours to sort
  return StartNewFileLocked(count, loc, errorDepth, true) == nullptr;
}

void VekLog::WriteBatchLocked(LogQueue::Batch& batch) {
  if (batch.dropped > 0) {
    EmitLocked(fmt::format("Log Queue Full! {} lines dropped", batch.dropped),
               SourceLocation::current());
  }
  // Consecutive lines that need nothing between them (no rotation, no notice of lost lines) go
  // to the file in one write.
  std::string_view bytes = batch.bytes;
  size_t runStart = 0;
  size_t runSize = 0;
  std::vector<uint32_t>& sizes = runSizes_;
  sizes.clear();
  auto writeRun = [&] {
    if (runSize > 0) WriteRunLocked(bytes.substr(runStart, runSize), sizes);
    runStart += runSize;
    runSize = 0;
    sizes.clear();
  };
  for (const LogQueue::Entry& e : batch.entries) {
    std::string_view line = bytes.substr(runStart + runSize, e.size);
    const bool simple =
        LogFile >= 0 && lostLines_ == 0 && (!isRotate || !IsFull(fileSize_ + runSize));
    if (simple) {
      runSize += e.size;
      sizes.push_back(e.size);
      continue;
    }
    writeRun();
    runStart += e.size;  // this line is written (or not) on its own
    if (!RotateIfFullLocked(fileSize_, e.loc, e.errorDepth)) {
      NoteNotWrittenLocked();
      continue;
    }
    WriteLineLocked(line, e.loc);
  }
  writeRun();
}

bool VekLog::WriteLocked(std::string_view line) {
  ssize_t n = write(LogFile, line.data(), line.size());
  if (n > 0) fileSize_ += static_cast<uint64_t>(n);
  if (n == static_cast<ssize_t>(line.size())) return true;
  lostReason_ = n < 0 ? std::strerror(errno) : "short write";
  // Stays set through later failures, because the cut-off line remains the end of the file until a
  // newline follows it.
  partialLine_ = partialLine_ || n > 0;
  return false;
}

void VekLog::WriteRunLocked(std::string_view run, const std::vector<uint32_t>& sizes) {
  ssize_t n = write(LogFile, run.data(), run.size());
  if (n == static_cast<ssize_t>(run.size())) {
    fileSize_ += run.size();
    return;
  }
  // Some lines did not reach the file: they count as lost, and a line cut short leaves the file
  // in the middle of a line.
  const uint64_t written = n > 0 ? static_cast<uint64_t>(n) : 0;
  fileSize_ += written;
  lostReason_ = n < 0 ? std::strerror(errno) : "short write";
  uint64_t end = 0;
  for (uint32_t size : sizes) {
    end += size;
    if (end > written) {
      ++lostLines_;
      NoteDropped([&] { return "writing " + LogFileName + " failed: " + lostReason_; });
    }
    if (end > written && end - size < written) partialLine_ = true;
  }
}

void VekLog::EmitLocked(std::string_view text, const SourceLocation& loc) {
  WriteLineLocked(FormatLine(text, loc), loc);
}

void VekLog::WriteLineLocked(std::string_view line, const SourceLocation& loc) {
  if (LogFile < 0) {
    NoteDropped([&] { return noFileReason_; });
    return;
  }
  if (lostLines_ > 0) {
    // Writing failed before (a full disk, an I/O error): say how much is missing first.
    std::string notice = FormatLine(
        fmt::format("Log Write Recovered! {} lines lost - {}", lostLines_, lostReason_), loc);
    if (partialLine_) notice.insert(0, "\n");
    if (WriteLocked(notice)) {
      lostLines_ = 0;
      partialLine_ = false;
    }
  }
  if (lostLines_ > 0 || !WriteLocked(line)) {
    ++lostLines_;
    NoteDropped([&] { return "writing " + LogFileName + " failed: " + lostReason_; });
  }
}

uint64_t VekLog::LostLines() const {
  Flush();
  std::lock_guard lock(M);
  return lostLines_;
}

int VekLog::getTodayLogFileNum() const {
  Flush();
  std::lock_guard lock(M);
  return CountTodayFiles(LogFileName);
}

void VekLog::shiftLogFiles(int filenum) const {
  Flush();
  std::lock_guard lock(M);
  ShiftFiles(LogFileName, filenum);
}

VekErr VekLog::ChangeDate(std::time_t now) {
  Flush();
  std::lock_guard lock(M);
  // The new file is opened before the old one is let go: when it cannot be opened, lines keep
  // going to the old day's file and the date stays, so the next check tries again.
  const int oldFile = LogFile;
  const uint64_t oldSize = fileSize_;
  std::string oldName = std::move(LogFileName);
  LogFileName = LogFileNameFor(Path, now);
  if (VekErr err = OpenCurrentFile()) {
    LogFile = oldFile;
    fileSize_ = oldSize;
    LogFileName = std::move(oldName);
    return err;
  }
  if (oldFile >= 0) close(oldFile);
  CurrentDate = now;
  dropSaid_.store(false);  // a new day: its first dropped line is said again
  noFileReason_ = "no log file is open";
  return nullptr;
}

VekErr VekLog::ReopenFile() {
  Flush();  // what was logged before goes to the file it was logged for
  std::lock_guard lock(M);
  std::error_code ec;
  std::filesystem::create_directories(Path, ec);
  const int oldFile = LogFile;
  const uint64_t oldSize = fileSize_;
  if (VekErr err = OpenCurrentFile()) {
    LogFile = oldFile;
    fileSize_ = oldSize;
    return err;
  }
  if (oldFile >= 0) close(oldFile);
  return nullptr;
}

std::string VekLog::CurrentFileName() const {
  Flush();
  std::lock_guard lock(M);
  return LogFileName;
}

std::tm VekLog::CurrentDateTm() const {
  std::lock_guard lock(M);
  return LocalTm(CurrentDate);
}

std::time_t VekLog::CurrentDateSeconds() const {
  std::lock_guard lock(M);
  return CurrentDate;
}

bool VekLog::HasOpenFile() const {
  Flush();
  std::lock_guard lock(M);
  return LogFile >= 0;
}

std::pair<VekLog*, VekErr> NewVekLog(const LogConfig* conf, int level, uint32_t output,
                                     std::string path, int disklimit) {
  static std::once_flag once;
  VekErr err = nullptr;
  std::call_once(once, [&] {
    auto [log, openErr] = VekLog::Open(conf, level, output, std::move(path), disklimit);
    err = openErr;
    gVekLog.store(log.release());  // lives for the rest of the process
    // At exit the writer writes what is queued and stops; a line logged after that is written
    // by its caller.
    std::atexit([] { gVekLog.load()->StopWriter(); });
  });
  return {gVekLog.load(), err};
}

VekLog& Log() {
  if (VekLog* log = gVekLog.load()) return *log;
  // Serves until NewVekLog has stored the real log, and is not destroyed, so it can still be used
  // during exit. A reference kept from that time goes on discarding, so Log has to be called anew.
  static VekLog* discard = VekLog::Discarding().release();
  return *discard;
}

}  // namespace vek
