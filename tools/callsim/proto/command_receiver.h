// The gateway's command port: listens on a loopback port, takes one connection per command,
// reads the 86-byte command record and the audio after it, and hands each command to the test
// through a queue. Every wait is bounded: a connection that stays silent longer than the idle
// time-out is handed over as it stands, marked timedOut.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_assembler.h"

namespace callsim {

class CommandReceiver {
 public:
  struct Options {
    std::string ip = "127.0.0.1";
    uint16_t port = 0;  // 0: a free port, see Port()
    std::chrono::milliseconds idleTimeout{10000};
    // false: hand a command over when the service closes its connection (so the audio holds
    // everything it sent). true: as soon as the record and payloadLen bytes of audio are in,
    // the way a gateway starts playing while the service keeps the link open; the connection is
    // then drained until it closes and any surplus is counted in SurplusBytes().
    bool handOverWhenComplete = false;
  };

  // Listens and starts serving. Nothing (and the reason in `error`) when the port cannot be had.
  static std::unique_ptr<CommandReceiver> Start(const Options& options,
                                                std::string* error = nullptr);
  static std::unique_ptr<CommandReceiver> Start() { return Start(Options{}); }
  ~CommandReceiver();  // stops accepting, wakes and joins every connection task
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;

  uint16_t Port() const { return port_; }
  // The next command, waiting at most `timeout`.
  std::optional<ReceivedCommand> Next(std::chrono::milliseconds timeout);
  // Connections accepted so far.
  std::size_t Accepted() const;
  // Audio bytes that arrived after a command was handed over (handOverWhenComplete only).
  uint64_t SurplusBytes() const;

 private:
  CommandReceiver(const Options& options, int listenFd, uint16_t port);
  void AcceptLoop();
  void Serve(int fd);
  void Deliver(ReceivedCommand cmd);
  // Waits until `fd` is readable, the receiver stops, or the idle time-out passes.
  enum class Ready { Data, Stop, Idle };
  Ready WaitReadable(int fd, std::chrono::milliseconds idle) const;

  Options options_;
  int listenFd_;
  uint16_t port_;
  int stopPipe_[2] = {-1, -1};  // readable once the receiver stops

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<ReceivedCommand> queue_;
  std::size_t accepted_ = 0;
  uint64_t surplus_ = 0;

  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // set under mu_ when the task has finished
  };
  std::vector<Task> tasks_;  // guarded by mu_
  std::thread acceptor_;
};

}  // namespace callsim
