#include "veksessionmanager/session_text.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "veklog/log_text.h"

namespace vek {

std::string CallSignalText(const CallSignal& cs) {
  return fmt::format(
      "{{ChannelID:{} ServerID:{} AgentID:{} Station:{} CreateTime:{} EventType:{} StartTime:{} "
      "EndTime:{} InOut:{} CustID:{}}}",
      LogText(CutAtZero(cs.ChannelID)), LogText(CutAtZero(cs.ServerID)),
      LogText(CutAtZero(cs.AgentID)), LogText(CutAtZero(cs.Station)), cs.CreateTime,
      LogText(cs.EventType), cs.StartTime, cs.EndTime, LogText(cs.InOut),
      LogText(CutAtZero(cs.CustID)));
}

std::string DurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Anything below one second, negatives included, leaves here as whole milliseconds with the rest
  // cut off: 400 microseconds gives "0ms".
  if (d < seconds(1)) return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
  auto h = duration_cast<hours>(d);
  auto m = duration_cast<minutes>(d - h);
  double s = duration<double>(d - h - m).count();
  std::string secs = fmt::format("{:.6f}", s);
  // The fixed six decimals guarantee a point, so trimming stops there and cannot eat zeros of the
  // whole part: "10.000000" becomes "10.", then "10".
  secs.erase(secs.find_last_not_of('0') + 1);
  if (secs.back() == '.') secs.pop_back();
  if (h.count() > 0) return fmt::format("{}h{}m{}s", h.count(), m.count(), secs);
  if (m.count() > 0) return fmt::format("{}m{}s", m.count(), secs);
  return secs + "s";
}

std::string TimeText(int64_t unixNanos) {
  std::time_t secs = static_cast<std::time_t>(unixNanos / 1000000000);
  std::tm tm{};
  // Fills the caller's own tm in the process's time zone, so threads don't share the static buffer
  // of localtime.
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (unixNanos % 1000000000) / 1000);
}

std::string TypeName(const std::any& value) {
  int status = 0;
  // The demangled name is allocated with malloc, hence free as the deleter. If demangling fails,
  // the raw name is returned.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(value.type().name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(value.type().name());
}

int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vek
