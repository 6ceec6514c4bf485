// An LVCSR recognition server simulator: the server side of the asrclient exchanges over plain
// TCP or TLS, driven by a Script. Runs in-process (tests) or behind the lvcsr-sim command.
//
//   lvcsrsim::Server sim({}, script);          // 127.0.0.1, any free port
//   sim.start();  ... ASR_SVC_OPEN("127.0.0.1", sim.port(), ...) ...  sim.stop();
//
// Each connection is served by its own thread; every wait is bounded and stop() returns within
// a fraction of a second. A client that hangs up never takes the process down (no SIGPIPE).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lvcsrsim/frame.h"
#include "lvcsrsim/script.h"

namespace lvcsrsim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port, see Server::port()
  bool tls = false;
  std::string certFile;       // PEM server certificate (TLS)
  std::string keyFile;        // PEM private key (TLS)
  std::string keyPassword;    // for an encrypted key
  std::string clientCaFile;   // when set, client certificates are asked for and verified
  int idleTimeoutMs = 60000;  // a connection without a request this long is closed
  int ioTimeoutMs = 5000;     // bound on the handshake, on each read inside a frame, each write
  std::function<void(const std::string&)> log;  // one line per event, when set
};

// What arrived on one recognition channel.
struct ChannelRecord {
  int connection = 0;  // 1-based number of the connection it came on
  std::string audio;   // the speech bytes of all chunks, in order
  int chunks = 0;      // speech requests, the final empty one included
  bool endFlagSeen = false;
  int resultFetches = 0;
  bool closed = false;
};

class Server {
 public:
  explicit Server(ServerOptions options = {}, Script script = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving. False (with the reason) if it cannot.
  bool start(std::string* error = nullptr);
  // The port actually bound (after start).
  uint16_t port() const;
  // Stops accepting, ends every connection and joins every thread. Idempotent.
  void stop();

  // Replaces the script; connections use it from their next request on.
  void setScript(Script script);

  // Every well-formed request received, in order of arrival.
  std::vector<Request> requests() const;
  std::vector<ChannelRecord> channels() const;
  // The model list as it stands after the common-lexicon requests received.
  std::vector<Model> models() const;
  int connectionsAccepted() const;
  int handshakeFailures() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lvcsrsim
