// The library's log: standard output or a file with size rotation. Errors are written at level
// 128, traces (request and reply lines) at 129.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "raxonet_internal.h"

namespace raxonet {

std::atomic<int> _nDebugLevel{-1};
char* _plogfile = nullptr;
FILE* _plogfp = nullptr;
int PMAXLOGSIZE = 0;
int PMAXROTATE = 0;
// Serialises log output together with the size check and rotation; it lives for the whole
// process so that no caller can ever use it while it is being created or destroyed.
std::mutex _logtx;

namespace {

std::string RotationName(const char* path, int i) {
  return std::string(path) + "." + std::to_string(i);
}

// path.N is dropped, path.(i-1) becomes path.i, the log itself becomes path.1; with no rotation
// kept the log is simply deleted. Names are built at their full length, however long the path.
void RotateLog(const char* path, int keep) {
  if (keep <= 0) {
    std::remove(path);
    return;
  }
  for (int i = keep; i >= 1; --i) {
    std::string to = RotationName(path, i);
    std::remove(to.c_str());
    std::string from = i == 1 ? std::string(path) : RotationName(path, i - 1);
    std::rename(from.c_str(), to.c_str());
  }
}

void WriteToFile(int id, const char* format, va_list args) {
  if (PMAXLOGSIZE > 0 && file_size(_plogfile) > PMAXLOGSIZE) {
    if (_plogfp != nullptr) {
      std::fclose(_plogfp);
      _plogfp = nullptr;
    }
    RotateLog(_plogfile, PMAXROTATE);
  }
  if (_plogfp == nullptr) _plogfp = std::fopen(_plogfile, "ae");
  if (_plogfp == nullptr) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(_plogfp, "%s [%d] ", stamp, id);
  std::vfprintf(_plogfp, format, args);
  std::fflush(_plogfp);
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

extern "C" void plprintf(int level, int id, const char* format, ...) {
  int debugLevel = _nDebugLevel.load(std::memory_order_relaxed);
  if (level < 0 || debugLevel < 0 || level > debugLevel || format == nullptr) return;
  int saved = errno;  // logging never changes what a failing call leaves in errno
  {
    std::lock_guard<std::mutex> lock(_logtx);
    va_list args;
    va_start(args, format);
    if (_plogfile == nullptr) {
      std::printf("[%d] ", id);
      std::vprintf(format, args);
    } else {
      WriteToFile(id, format, args);
    }
    va_end(args);
  }
  errno = saved;
}

extern "C" void RAXONET_OPENLOG(int level, const char* path, int maxSize, int maxRotate) {
  int saved = errno;
  std::lock_guard<std::mutex> lock(_logtx);
  if (_nDebugLevel.load() >= 0) {
    if (level >= 0) return;  // the first opening stays in force
    _nDebugLevel = -1;
    PMAXLOGSIZE = 0;
    PMAXROTATE = 0;
    std::free(_plogfile);
    _plogfile = nullptr;
    if (_plogfp != nullptr) std::fclose(_plogfp);
    _plogfp = nullptr;
    errno = saved;
    return;
  }
  std::free(_plogfile);
  _plogfile = path != nullptr ? xstrdup(path) : nullptr;
  PMAXLOGSIZE = maxSize;
  PMAXROTATE = maxRotate;
  _nDebugLevel = level;
  errno = saved;
}

extern "C" void RAXONET_CLOSELOG(void) { RAXONET_OPENLOG(-1, nullptr, 0, 0); }
