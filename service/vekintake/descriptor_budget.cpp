/*
 * Fits the process's descriptor limit to the configured load and sizes the HTTP connection cap to
 * what that limit leaves. FitDescriptors raises the soft limit where it can, warns when it stays
 * short, then grows the kernel's descriptor table ahead of use. HttpConnectionCap reads the limit
 * afresh, so it must run after FitDescriptors to see a raised value.
 */
#include "vekintake/descriptor_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "veklog/veklog.h"

namespace vek {

namespace {

int Reserve(int channels) {
  return kDescriptorReserveFixed + kDescriptorReservePerChannel * channels;
}

}  // namespace

int HttpConnectionsWanted(int channels) {
  return kHttpConnFixed + kHttpConnPerChannel * std::max(channels, 0);
}

int HttpConnectionCap(int gatewayCaps, int channels) {
  const int wanted = HttpConnectionsWanted(channels);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  // HTTP's own share is not subtracted, because `left` is that share: at a limit equal to
  // FitDescriptors' need for the same arguments it comes to exactly `wanted`. A negative result is
  // lifted to kHttpConnMin.
  const long left = static_cast<long>(limit.rlim_cur) - gatewayCaps - Reserve(channels);
  return static_cast<int>(std::clamp<long>(left, kHttpConnMin, wanted));
}

bool GrowDescriptorTable(long slots) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    slots = std::min<long>(slots, static_cast<long>(limit.rlim_cur));
  }
  slots = std::min<long>(slots, 1L << 20);  // the kernel's default ceiling (fs.nr_open)
  if (slots <= 1) return false;
  // A descriptor placed at the top slot makes the kernel size the table for it; closing it leaves
  // the table as large.
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (base < 0) return false;
  // Descriptors count from 0, so 1024 slots means asking for 1023 or the next free number above
  // it; at a limit of 1024, asking for 1024 would fail.
  const int top = ::fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(slots - 1));
  ::close(base);
  if (top < 0) return false;
  ::close(top);
  return true;
}

DescriptorBudget FitDescriptors(int gatewayCaps, int channels) {
  // The reserve includes the HTTP listener's room, so that its cap need not eat into the rest.
  const int reserve = Reserve(channels) + HttpConnectionsWanted(channels);
  DescriptorBudget b;
  b.need = static_cast<long>(gatewayCaps) + reserve;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Log().Printf(LOG_LEVEL_WARN, -1, "Descriptor limit unknown - getrlimit: {}",
                 std::strerror(errno));
    return b;
  }
  b.before = b.now = static_cast<long>(limit.rlim_cur);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(b.need)) {
    rlimit raised = limit;
    // Without privilege the soft limit can go no higher than the hard one: a need of 5000 with
    // soft 1024 and hard 4096 gives 4096, and the warning below still follows.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                          ? static_cast<rlim_t>(b.need)
                          : std::min(limit.rlim_max, static_cast<rlim_t>(b.need));
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      b.now = static_cast<long>(raised.rlim_cur);
      Log().Printf(LOG_LEVEL_INFO, -1,
                   "Descriptor limit raised from {} to {} for the gateway connection caps ({}) "
                   "and a reserve of {}",
                   b.before, b.now, gatewayCaps, reserve);
    }
  }
  if (b.now < b.need) {
    Log().Printf(LOG_LEVEL_WARN, -1,
                 "Descriptor limit {} is below the {} that the gateway connection caps ({}) and "
                 "a reserve of {} for HTTP, gateway commands and the calls' other links need: "
                 "lower SERVER/VOICE and SERVER/CALLSIGNAL maxconn or raise the limit",
                 b.now, b.need, gatewayCaps, reserve);
  }
  // Comes after the raise because growth is bounded by the soft limit then in force. A failure
  // leaves the returned budget unchanged.
  if (!GrowDescriptorTable(b.need)) {
    Log().Printf(LOG_LEVEL_DEBUG, -1, "Descriptor table not grown to {} ahead: {}", b.need,
                 std::strerror(errno));
  }
  return b;
}

}  // namespace vek
