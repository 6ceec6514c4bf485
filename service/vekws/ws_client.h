// The websocket client of one transcription call towards the agent-assist server (a SockJS
// endpoint with STOMP on top). Boost.Beast stays inside ws_client.cpp.
//
// The client owns one task (a thread running its event loop) and one write queue: Write only
// queues, so the voice task never waits for the network. On that task the client
//   - connects to "ws://ip:port{path}/NNN/<8 random characters>/websocket" (NNN: the session number
//     modulo 1000; a path already ending in "/websocket" is used as it stands), the TCP connect and
//     the websocket opening handshake together bounded by `connectTimeout`;
//   - sends the greeting messages first on every connection, then the queue, one message at a time;
//   - keeps a read outstanding: pings are answered, a close is noticed, and the STOMP CONNECTED
//     frame's heart-beat header sets how often a heart-beat ["\n"] is sent when nothing else was
//     (its second value, at most every `heartBeatCap`; none when it is 0);
//   - after a connection that was up drops, connects again with backoff (`firstBackoff` doubling
//     to `maxBackoff`) until the call ends, sends the greeting again and then what could not be
//     written, in order. At most `holdMessages` messages or `holdBytes` bytes wait; beyond that the
//     oldest are dropped, counted in one WARN line.
// A first connection that fails is logged as VEKERRWEBSOCKETConnectFailError with its cause and
// not retried: the client then has no connection and Write returns
// VEKERRWEBSOCKETNotConnectError.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vekerror/vekerror.h"

namespace vek {

struct WSClientOptions {
  std::string ip;
  int port = 0;
  std::string path;    // the SockJS endpoint, for example "/kab"
  int sessionID = -1;  // the server id of the URL (modulo 1000) and the session of log lines
  std::chrono::milliseconds connectTimeout{3000};  // TCP connect and websocket handshake
  std::chrono::milliseconds firstBackoff{500};
  std::chrono::milliseconds maxBackoff{5000};
  std::size_t holdMessages = 256;
  std::size_t holdBytes = 1024 * 1024;
  std::chrono::milliseconds heartBeatCap{10000};
  // A server asking for heart-beats more often than this gets them at this pace.
  std::chrono::milliseconds heartBeatFloor{100};
  // At call end: how long the queue may take to drain and the websocket to close.
  std::chrono::milliseconds closeTimeout{2000};
  // A server that sends nothing (not even a pong) for this long is taken for gone.
  std::chrono::milliseconds idleTimeout{20000};
  std::size_t readLimit = 64 * 1024;  // the largest message read from the server
};

class WSClient {
 public:
  enum class State { Connecting, Connected, Reconnecting, Failed, Closed };

  explicit WSClient(WSClientOptions options);
  ~WSClient();  // Close() without farewell messages
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Starts the task and the first connection; returns at once. `greeting` is sent first on every
  // connection, in order.
  void Start(std::vector<std::string> greeting);

  // Queues `message`: VEKERRWEBSOCKETNotConnectError when the first connection failed or the
  // client is closed, VEKERRInvalidParam for an empty message, otherwise nullptr. A message that
  // cannot be written is kept for the next connection (a WARN line with
  // VEKERRWEBSOCKETWriteError and its cause says so).
  VekErr Write(const std::string& message);

  // Ends the call: `farewell` is queued after everything held, the queue is written (one last
  // connection attempt when the connection is down), the websocket closed and the task joined.
  // Messages still held then are logged as lost with their count. Returns within
  // connectTimeout + closeTimeout (plus scheduling). Idempotent.
  void Close(std::vector<std::string> farewell = {});

  State GetState() const;
  // Waits up to `timeout` for `state`; true when it was reached.
  bool WaitFor(State state, std::chrono::milliseconds timeout) const;
  // The URL of the latest connection attempt.
  std::string URL() const;
  // Connections made so far (1 after the first, 2 after one reconnection...).
  int Connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The heart-beat interval for a CONNECTED frame whose heart-beat asks for `askedMs` (0: none).
std::chrono::milliseconds HeartBeatInterval(int64_t askedMs, const WSClientOptions& options);

}  // namespace vek
