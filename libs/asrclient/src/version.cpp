// The version banner.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "asr_internal.h"

namespace {

constexpr char kProduct[] = "VIZEVA DLL Ver.";
constexpr char kVersion[] = "2.3.6.2";

}  // namespace

extern "C" {

// Derives the stamp from the current clock at each call: one hour comes off the local fields,
// which are then read as standard time. mktime normalises them, so 00:20 becomes 23:20 of the day
// before.
time_t time_when_compiled(void) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  local.tm_hour -= 1;
  local.tm_isdst = 0;
  return mktime(&local);
}

LVCSR_RESULT ASR_VERSION(void) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t stamp = time_when_compiled();
  tm local{};
  localtime_r(&stamp, &local);
  // Milliseconds come from the separate gettimeofday reading: 987654 microseconds print as 987.
  printf("%s %s %04d-%02d-%02d %02d:%02d:%02d.%03d\r\n", kProduct, kVersion, local.tm_year + 1900,
         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
         static_cast<int>(now.tv_usec / 1000));
  fflush(stdout);
  return LVCSR_SUCCESS;
}

}  // extern "C"
