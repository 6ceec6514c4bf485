// The descriptors the gateway listeners may take, and the room the rest of the service needs
// beside them: when every gateway connection is taken, HTTP, commands to the gateway, the bot and
// speech links and the files of the calls must still find descriptors.
#pragma once

namespace vek {

// Kept free beyond the gateway caps: per channel (its gateway command links, bot and speech
// connections, agent-assist websocket, recordings) and for the process (log, HTTP clients,
// speech workers, event loops).
inline constexpr int kDescriptorReservePerChannel = 8;
inline constexpr int kDescriptorReserveFixed = 128;

// The HTTP listener's connections (monitoring, the test endpoints, the scenario bot, which each
// call's bot link may reach): room is made for kHttpConnFixed plus kHttpConnPerChannel a
// channel beside the gateway caps and the reserve, and the listener is capped at what the
// descriptor limit leaves for it, never below kHttpConnMin.
inline constexpr int kHttpConnFixed = 256;
inline constexpr int kHttpConnPerChannel = 1;
inline constexpr int kHttpConnMin = 16;
int HttpConnectionsWanted(int channels);

struct DescriptorBudget {
  long before = 0;  // the soft limit found
  long now = 0;     // the soft limit in force afterwards
  long need = 0;    // gateway caps plus the reserve
};

// Makes room for `gatewayCaps` connections and the reserve of `channels`: raises the soft
// RLIMIT_NOFILE as far as needed, never beyond the hard limit (INFO when it does). When even the
// hard limit is too small, WARN: the caps then cannot protect the rest of the service.
DescriptorBudget FitDescriptors(int gatewayCaps, int channels);

// Grows the process's descriptor table now to hold descriptors 0 to slots - 1 (at most the soft
// limit): the kernel grows it by waiting out an RCU grace period, and while it does, every thread
// of the process that opens a socket or accepts a connection waits too. Done once at start-up, a
// thousand calls starting together no longer stall on it (a gateway command's socket() waited
// 10 to 50 ms). The table never shrinks; false if it could not be grown (the process runs on).
bool GrowDescriptorTable(long slots);

// The HTTP listener's default cap under the soft descriptor limit in force now: what is left beside
// `gatewayCaps` and the reserve of `channels`, at most HttpConnectionsWanted(channels), at least
// kHttpConnMin.
int HttpConnectionCap(int gatewayCaps, int channels);

}  // namespace vek
