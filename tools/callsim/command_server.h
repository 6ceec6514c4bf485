// The gateway's command port on the simulator's event loop: accepts the service's command
// connections (one per command, left open by the service after the audio), reads each record and
// its audio without blocking and hands the command over as soon as it is complete. A connection
// silent for the idle time-out before that is handed over as it stands, marked timedOut; after
// the hand-over it is drained until the service closes it.
//
// Internal to callsim; it carries Asio.
#pragma once

#include <sys/types.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command_assembler.h"

namespace callsim {

class CommandServer {
 public:
  using Clock = std::chrono::steady_clock;
  using Deliver = std::function<void(ReceivedCommand cmd, Clock::time_point arrived)>;

  // Listens on ip:port (port 0: a free one) at once, so the port is taken before the first call.
  // Nothing, with the reason in `error`, when it cannot.
  static std::unique_ptr<CommandServer> Listen(boost::asio::io_context& io, const std::string& ip,
                                               uint16_t port, std::chrono::milliseconds idle,
                                               std::string* error);
  ~CommandServer();  // Stop
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  uint16_t Port() const { return port_; }
  // Starts accepting; `deliver` runs on the loop for every command.
  void Start(Deliver deliver);
  // Closes the port and every connection.
  void Stop();

 private:
  struct Connection;
  CommandServer(boost::asio::io_context& io, std::chrono::milliseconds idle);
  void Accept();
  void Read(const std::shared_ptr<Connection>& c);
  void ArmIdle(const std::shared_ptr<Connection>& c);
  void Finish(const std::shared_ptr<Connection>& c, bool peerClosed, bool timedOut);
  // One non-blocking read into buf_; `arrived` is when the kernel took the bytes in.
  ssize_t Receive(int fd, Clock::time_point* arrived);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;  // after a failed accept (out of descriptors, say)
  const std::chrono::milliseconds idle_;
  uint16_t port_ = 0;
  Deliver deliver_;
  std::set<std::shared_ptr<Connection>> open_;
  std::vector<uint8_t> buf_;  // one read buffer for every connection: the loop reads one at a time
  bool stopped_ = false;
};

}  // namespace callsim
