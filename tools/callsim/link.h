// One TCP connection from the simulator to the service (call signals or voice), on the
// simulator's event loop. The socket is non-blocking: a write goes out at once when the kernel
// takes it, and whatever it does not take waits in the link's own buffer until the socket is
// writable again. A link whose buffer has not drained within the send time-out fails, so a
// service that stops reading never stalls the loop, and a service that hangs up never kills the
// process (MSG_NOSIGNAL).
//
// Internal to callsim (the loop's own .cpp files include it); it carries Asio.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace callsim {

// Connects to host:port within `timeout`, blocking (for start-up). The socket, or -1 with the
// reason in `error`.
int ConnectNow(const std::string& host, int port, std::chrono::milliseconds timeout,
               std::string* error);

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Done = std::function<void(const std::string& error)>;  // empty error: connected

  Link(boost::asio::io_context& io, std::chrono::milliseconds sendTimeout);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Takes a socket connected by ConnectNow.
  void Adopt(int fd);
  // Connects within `timeout`; `done` runs on the loop.
  void AsyncConnect(const std::string& host, int port, std::chrono::milliseconds timeout,
                    Done done);
  // Sends every byte (queued behind what the kernel has not taken yet). False once the link
  // failed or was closed, with the reason in `error`.
  bool Send(std::span<const uint8_t> bytes, std::string* error = nullptr);
  void Close();
  bool Open() const { return open_; }

 private:
  void Fail(const std::string& why);
  void WaitWritable();
  void Flush();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;  // the connect time-out, then the send time-out
  const std::chrono::milliseconds sendTimeout_;
  bool open_ = false;
  std::string failure_;          // why the link failed, reported by the next Send
  std::vector<uint8_t> queued_;  // bytes the kernel has not taken yet
  std::size_t queuedAt_ = 0;
  bool waiting_ = false;  // a wait for room is pending
};

}  // namespace callsim
