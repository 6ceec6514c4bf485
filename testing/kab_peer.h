// The test agent-assist server (kab_peer.js: Debian's node-sockjs with a strict STOMP decoder)
// run as a child process on 127.0.0.1, on a port it picked. It records every frame clients send;
// tests read the records and steer the server (heart-beats, drops) through its standard input.
// Every wait is bounded; the destructor ends the child and waits for it.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tempdir.h"

namespace vektest {

class KabPeer {
 public:
  // Starts the server (the SockJS endpoint is "/kab"); throws when it does not come up.
  explicit KabPeer(int heartbeatMs = 0);
  ~KabPeer();
  KabPeer(const KabPeer&) = delete;
  KabPeer& operator=(const KabPeer&) = delete;

  uint16_t port() const { return port_; }

  // Sends one command line ("heartbeat 300", "drop", "down", "up", "drop-after 2 1500") and
  // waits for the server's "ok". False when it did not answer within 5 s.
  bool Command(const std::string& line);

  // Every record so far, in the order the server wrote them.
  std::vector<nlohmann::json> Records() const;
  // Waits up to `timeout` until `done(records)` holds; true when it did.
  bool WaitUntil(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string ReadLine(std::chrono::milliseconds timeout);

  TempDir dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
  uint16_t port_ = 0;
};

// The records of frames (kind "frame") of the connections whose path holds `pathPart`.
std::vector<nlohmann::json> FramesOf(const std::vector<nlohmann::json>& records,
                                     const std::string& pathPart = "");

// The median gap between times in order (0 with fewer than two). For heart-beats stamped by the
// peer when it reads them: one read late makes one gap long and the next short, so single gaps
// say little about the interval the client keeps; most gaps keep it.
inline int64_t MedianGap(const std::vector<int64_t>& at) {
  if (at.size() < 2) return 0;
  std::vector<int64_t> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

}  // namespace vektest
