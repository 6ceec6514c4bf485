// The trace log. Stand-alone build: one line per event, appended to the day file "./MMDD.LOG" in
// the working directory and written to standard output. The service's build (ASR_TRACE_SILENT)
// keeps the function but it does nothing: the service has its own log.
#include <cstdarg>
#include <cstdint>

#include "asr_internal.h"

#ifdef ASR_TRACE_SILENT

extern "C" void ASR_LOG_TRAC(int64_t /*uSOCK*/, char /*cGUBN*/, const char* /*cFRMT*/, ...) {}

#else

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr size_t kMessageSize = 4096;
constexpr size_t kLineSize = kMessageSize + 128;

}  // namespace

extern "C" void ASR_LOG_TRAC(int64_t uSOCK, char cGUBN, const char* cFRMT, ...) {
  if (cFRMT == nullptr) {
    return;
  }
  char message[kMessageSize];
  va_list args;
  va_start(args, cFRMT);
  vsnprintf(message, sizeof message, cFRMT, args);
  va_end(args);

  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  const int millis = static_cast<int>(now.tv_usec / 1000);

  char line[kLineSize];
  int len =
      snprintf(line, sizeof line, "[ASR][%03d][%c][%02d/%02d %02d:%02d:%02d:%03d] : [%.4000s]\n",
               static_cast<int>(uSOCK), cGUBN, local.tm_mon + 1, local.tm_mday, local.tm_hour,
               local.tm_min, local.tm_sec, millis, message);
  if (len < 0) {
    return;
  }
  if (static_cast<size_t>(len) >= sizeof line) {
    len = static_cast<int>(sizeof line - 1);
  }

  char fileName[32];
  snprintf(fileName, sizeof fileName, "./%02d%02d.LOG", local.tm_mon + 1, local.tm_mday);
  // One append per line, so lines of several threads never interleave inside the file.
  const int fd = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    printf("log file open error");
  } else {
    const ssize_t written = write(fd, line, static_cast<size_t>(len));
    (void)written;
    close(fd);
  }
  fwrite(line, 1, static_cast<size_t>(len), stdout);
  fflush(stdout);
}

#endif
