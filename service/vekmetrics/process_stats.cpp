#include "vekmetrics/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vek::metrics {

namespace {

std::string ReadSmallFile(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Seconds since the epoch at which the machine booted ("btime" of /proc/stat).
std::optional<double> BootTime() {
  std::string stat = ReadSmallFile("/proc/stat");
  auto at = stat.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(stat.c_str() + at + 7, nullptr);
}

std::optional<uint64_t> CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  uint64_t n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

}  // namespace

ProcessStats ReadProcessStats() {
  ProcessStats s;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // /proc/self/stat: the command name is in parentheses and may hold blanks; fields after it.
  std::string stat = ReadSmallFile("/proc/self/stat");
  if (auto close = stat.rfind(')'); close != std::string::npos) {
    const char* p = stat.c_str() + close + 2;  // field 3, the state
    char* end = nullptr;
    unsigned long long v[22] = {};
    // Fields 4 to 24; field 3 (state) is a letter.
    ++p;
    for (int i = 0; i < 21 && *p; ++i) {
      v[i] = std::strtoull(p, &end, 10);
      if (end == p) break;
      p = end;
    }
    // v[0] is field 4; utime 14, stime 15, num_threads 20, starttime 22, vsize 23, rss 24.
    s.cpuSeconds = static_cast<double>(v[10] + v[11]) / ticks;
    s.threads = v[16];
    if (auto boot = BootTime()) s.startTimeSeconds = *boot + static_cast<double>(v[18]) / ticks;
    s.virtualBytes = v[19];
    s.residentBytes = static_cast<uint64_t>(static_cast<double>(v[20]) * page);
  }
  s.openFds = CountOpenFds();
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) s.maxFds = limit.rlim_cur;
  return s;
}

}  // namespace vek::metrics
