/*
 * Accepts TCP connections on an Asio loop, feeds their bytes to a per-connection assembler and
 * passes each finished command to a callback with its arrival time. Listen binds the port, Start
 * stores the callback and begins accepting, and from then on Accept and Read re-arm themselves
 * after each event. A connection leaves through Finish, when the peer closes, an error occurs or
 * the idle timer fires, or through Stop. The connection set, the read buffer and the stop flag are
 * shared without locks, so everything must run on one loop thread.
 */
#include "command_server.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace callsim {

namespace asio = boost::asio;
using asio::ip::tcp;

// Owned by open_ and by the pending read handler, so it outlives its removal from the set until
// that handler has returned.
struct CommandServer::Connection {
  Connection(asio::io_context& io, tcp::socket s)
      : socket(std::move(s)), idle(io), assembler(/*handOverWhenComplete=*/true) {}
  tcp::socket socket;
  asio::steady_timer idle;
  CommandAssembler assembler;
};

CommandServer::CommandServer(asio::io_context& io, std::chrono::milliseconds idle)
    : io_(io), acceptor_(io), retry_(io), idle_(idle), buf_(64 * 1024) {}

CommandServer::~CommandServer() { Stop(); }

std::unique_ptr<CommandServer> CommandServer::Listen(asio::io_context& io, const std::string& ip,
                                                     uint16_t port, std::chrono::milliseconds idle,
                                                     std::string* error) {
  // The constructor is private, which rules out make_unique. On the early returns below the
  // unique_ptr destroys the server and thereby closes the acceptor.
  std::unique_ptr<CommandServer> s(new CommandServer(io, idle));
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(ip, ec);
  if (ec) {
    if (error) *error = "not an IPv4 address: " + ip;
    return nullptr;
  }
  const tcp::endpoint at(address, port);
  s->acceptor_.open(at.protocol(), ec);
  // Lets a new run bind the port while connections of the previous one are still in TIME_WAIT.
  // Each step runs only if the one before succeeded, so ec keeps the first failure for the
  // message.
  if (!ec) s->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor_.bind(at, ec);
  // The service opens a connection per command: a thousand calls may greet at once.
  if (!ec) s->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = "bind/listen: " + ec.message();
    return nullptr;
  }
  s->acceptor_.non_blocking(true, ec);
  // Read back from the socket because with port 0 the kernel has picked the number.
  s->port_ = s->acceptor_.local_endpoint(ec).port();
  return s;
}

void CommandServer::Start(Deliver deliver) {
  // Must be set before the first accept, and must be callable: it is invoked without a check.
  deliver_ = std::move(deliver);
  Accept();
}

void CommandServer::Stop() {
  if (stopped_) return;
  // Set before anything is cancelled: handlers already queued can no longer be recalled, and they
  // look at this flag to return early.
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
  for (const auto& c : open_) {
    c->idle.cancel();
    c->socket.close(ec);
  }
  open_.clear();
}

void CommandServer::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    // Closing the acceptor completes this handler with an error, which would otherwise be taken
    // for a failed accept and start the retry timer.
    if (stopped_) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](boost::system::error_code e) {
        if (!e && !stopped_) Accept();
      });
      return;
    }
    socket.non_blocking(true, ec);
    // The kernel stamps each arrival, so a command's time does not depend on when the loop,
    // busy with a voice tick, gets round to reading it.
    int one = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    auto c = std::make_shared<Connection>(io_, std::move(socket));
    open_.insert(c);
    ArmIdle(c);
    Read(c);
    Accept();
  });
}

void CommandServer::ArmIdle(const std::shared_ptr<Connection>& c) {
  // Setting a new expiry cancels the wait in progress, whose handler then sees an error and
  // returns. Each call therefore restarts the full idle period.
  c->idle.expires_after(idle_);
  // A weak pointer, so that a waiting timer does not keep a finished connection alive.
  c->idle.async_wait([this, w = std::weak_ptr<Connection>(c)](boost::system::error_code ec) {
    auto c = w.lock();
    if (ec || !c || stopped_ || c->assembler.HandedOver()) return;
    Finish(c, false, true);
  });
}

void CommandServer::Read(const std::shared_ptr<Connection>& c) {
  // Waits for readiness only and leaves the reading to Receive, because an Asio read would not
  // return the kernel's time stamp.
  c->socket.async_wait(tcp::socket::wait_read, [this, c](boost::system::error_code ec) {
    if (stopped_ || !c->socket.is_open()) return;
    if (ec) {
      Finish(c, true, false);
      return;
    }
    for (;;) {
      Clock::time_point arrived;
      ssize_t n = Receive(c->socket.native_handle(), &arrived);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        Finish(c, true, false);
        return;
      }
      // Noted before Feed changes it: bytes that arrive after the hand-over are merely drained and
      // must not start the idle timer again.
      const bool before = c->assembler.HandedOver();
      auto cmd =
          c->assembler.Feed(std::span<const uint8_t>(buf_.data(), static_cast<std::size_t>(n)));
      c->assembler.TakeSurplus();
      if (cmd) {
        c->idle.cancel();  // the service may keep the link as long as the call lasts
        deliver_(std::move(*cmd), arrived);
        // The callback may have called Stop, which closes this socket.
        if (stopped_) return;
      } else if (!before) {
        ArmIdle(c);
      }
      // A short read means the socket was empty at that moment, which saves a call that would
      // return EAGAIN. A read of exactly 65536 bytes goes round again.
      if (static_cast<std::size_t>(n) < buf_.size()) break;
    }
    Read(c);
  });
}

ssize_t CommandServer::Receive(int fd, Clock::time_point* arrived) {
  iovec iov{buf_.data(), buf_.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  *arrived = Clock::now();
  // Returns at once so that the caller can still examine errno.
  if (n <= 0) return n;
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts;
    std::memcpy(&ts, CMSG_DATA(h), sizeof ts);
    // The stamp is wall-clock time: carried over to the steady clock by its distance from now.
    const auto stamped = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    const auto ago = std::chrono::system_clock::now() - stamped;
    // A stamp 40 ms old moves the arrival 40 ms back from now. A negative or implausibly large
    // distance, as after a change of the wall clock, is ignored and the time of the read stands.
    if (ago >= std::chrono::system_clock::duration::zero() && ago < std::chrono::seconds(10)) {
      *arrived -= std::chrono::duration_cast<Clock::duration>(ago);
    }
  }
  return n;
}

void CommandServer::Finish(const std::shared_ptr<Connection>& c, bool peerClosed, bool timedOut) {
  boost::system::error_code ec;
  c->idle.cancel();
  c->socket.close(ec);
  open_.erase(c);
  // Runs last, when the connection is already closed and out of open_, so the callback may call
  // Stop. No single arrival belongs to a command cut short, hence the current time.
  if (auto cmd = c->assembler.End(peerClosed, timedOut)) deliver_(std::move(*cmd), Clock::now());
}

}  // namespace callsim
