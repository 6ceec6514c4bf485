// The server side of one connection, without I/O: bytes in, replies out.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ttssim.h"

namespace ttssim {

// State shared by all connections of one server. The event loop and the caller's thread meet
// here, so everything but `config` is guarded by `lock`.
struct Shared {
  explicit Shared(Config c) : config(std::move(c)) {}

  const Config config;
  mutable std::mutex lock;
  struct FaultState {
    Fault fault;
    int seen = 0;
    int applied = 0;
  };
  std::vector<FaultState> faults;
  Status status = Status::kRunning;
  struct Channel {
    int language;
    int speaker;
    std::size_t total;
    std::size_t sent;
  };
  std::map<int, Channel> channels;  // open streaming channels by number
  int nextChannel = 0;

  // The fault to apply at `step`, if one is due (and counts it).
  std::optional<Fault> TakeFault(const std::string& step);
};

// One piece of output for the connection.
struct Chunk {
  std::string bytes;
  int delayMs = 0;          // send no earlier than this many ms from now
  bool closeAfter = false;  // close the connection once this chunk is out
};

class Session {
 public:
  explicit Session(Shared& shared) : shared_(shared) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Consumes received bytes, appending replies to `out`.
  void Feed(const char* data, std::size_t size, std::vector<Chunk>& out);
  // True once the connection must be closed at once (without sending anything more).
  bool CloseNow() const { return closeNow_; }

 private:
  enum class State { kLine, kPayload, kSilent };
  struct Synthesis {
    std::string keyword;  // as sent, "_VC" included
    std::string base;     // without "_VC"
    long long fields[16];
    std::string path;
    std::size_t textLength;
    std::size_t uploadSize;
  };

  void OnLine(const std::string& line, std::vector<Chunk>& out);
  void OnSynthesisLine(const std::string& keyword, const std::vector<std::string>& tokens,
                       std::vector<Chunk>& out);
  void OnPayload(std::vector<Chunk>& out);
  void OnRead(const std::vector<std::string>& tokens, std::vector<Chunk>& out);
  void OnClose(std::vector<Chunk>& out);
  void OnControl(const std::string& keyword, const std::vector<std::string>& tokens,
                 std::vector<Chunk>& out);
  std::string Speak(const std::string& text, const Synthesis& s, double* seconds) const;
  // What became of a reply: sent as built, replaced by raw bytes or by an error line, or the
  // conversation ended (closed or silenced).
  enum class Outcome { kSent, kRaw, kError, kEnded };
  // Emits the reply (a line, then `data`) for `step`, unless a fault replaces it.
  Outcome Reply(const std::string& step, const std::string& line, const std::string& data,
                std::vector<Chunk>& out);
  Status status() const;
  void EndChannel();

  Shared& shared_;
  State state_ = State::kLine;
  std::string in_;
  Synthesis synth_{};
  bool closeNow_ = false;
  // Streaming channel of this connection, once OPEN's payload arrived.
  int channel_ = -1;
  std::string stream_;
  std::size_t streamPos_ = 0;
  double streamSeconds_ = 0;
};

}  // namespace ttssim
