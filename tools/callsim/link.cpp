/*
 * Opens a TCP connection, either blocking or on the loop, and writes to it without ever waiting
 * for the peer. Send tries the kernel first and queues what is left; WaitWritable and Flush then
 * take turns until the queue is empty. One timer serves first the connect and then the stalled
 * writes. Pending handlers hold a shared_ptr to the link, so it must be owned by one, and they
 * check the link's state when they run, since it may have been closed meanwhile.
 */
#include "link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <cerrno>
#include <cstring>

namespace callsim {

namespace asio = boost::asio;

namespace {

// Takes dotted IPv4 only; host names are not resolved. `sa` is meaningful only when this returns
// true.
bool ParseAddress(const std::string& host, int port, sockaddr_in* sa) {
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  return port > 0 && port <= 65535 && ::inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1;
}

std::string ConnectError(const std::string& host, int port, const std::string& why) {
  return "connect " + host + ":" + std::to_string(port) + ": " + why;
}

}  // namespace

// Starts a non-blocking connect and polls for its outcome. On failure the descriptor is closed
// here; on success it belongs to the caller and is still non-blocking.
int ConnectNow(const std::string& host, int port, std::chrono::milliseconds timeout,
               std::string* error) {
  auto fail = [&](const std::string& why, int fd) {
    if (error) *error = ConnectError(host, port, why);
    if (fd >= 0) ::close(fd);
    return -1;
  };
  sockaddr_in sa;
  if (!ParseAddress(host, port, &sa)) return fail("not an IPv4 address and port", -1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno), -1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno), fd);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return fail(r == 0 ? "timed out" : std::strerror(errno), fd);
    // Poll also wakes when the connect was refused, so the outcome has to be read from SO_ERROR.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return fail(std::strerror(soerr), fd);
  }
  return fd;
}

Link::Link(asio::io_context& io, std::chrono::milliseconds sendTimeout)
    : socket_(io), timer_(io), sendTimeout_(sendTimeout) {}

Link::~Link() { Close(); }

// Takes ownership of `fd` even on failure: it is then closed, and the reason waits in failure_ for
// the next Send.
void Link::Adopt(int fd) {
  boost::system::error_code ec;
  socket_.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    failure_ = ec.message();
    return;
  }
  socket_.non_blocking(true, ec);
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  open_ = true;
}

void Link::AsyncConnect(const std::string& host, int port, std::chrono::milliseconds timeout,
                        Done done) {
  sockaddr_in sa;
  if (!ParseAddress(host, port, &sa)) {
    done(ConnectError(host, port, "not an IPv4 address and port"));
    return;
  }
  const asio::ip::tcp::endpoint to(asio::ip::address_v4(ntohl(sa.sin_addr.s_addr)),
                                   static_cast<uint16_t>(port));
  auto self = shared_from_this();
  auto timedOut = std::make_shared<bool>(false);
  timer_.expires_after(timeout);
  timer_.async_wait([self, timedOut](boost::system::error_code ec) {
    if (ec) return;  // connected (or failed) first
    *timedOut = true;
    // Closing the socket makes the pending async_connect finish with a cancellation error; the
    // flag lets its handler report a time-out instead.
    self->socket_.close(ec);
  });
  socket_.async_connect(
      to, [self, timedOut, host, port, done = std::move(done)](boost::system::error_code ec) {
        // Stops the time-out from closing a connected socket and frees the timer for the send
        // time-out.
        self->timer_.cancel();
        if (ec) {
          done(ConnectError(host, port, *timedOut ? "timed out" : ec.message()));
          return;
        }
        self->socket_.non_blocking(true, ec);
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        self->open_ = true;
        done("");
      });
}

bool Link::Send(std::span<const uint8_t> bytes, std::string* error) {
  if (!open_) {
    // The reason is handed out once; later calls get "not connected".
    if (error) *error = failure_.empty() ? "not connected" : std::exchange(failure_, "");
    return false;
  }
  if (queuedAt_ < queued_.size()) {  // behind earlier bytes: keep the order
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(socket_.native_handle(), bytes.data() + sent, bytes.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Fail(std::strerror(errno));
    if (error) *error = std::exchange(failure_, "");
    return false;
  }
  // If the kernel took 600 of 1000 bytes, the last 400 are copied here, so the caller's buffer is
  // not needed after the return. True therefore means sent or queued, not delivered.
  if (sent < bytes.size()) {
    queued_.assign(bytes.begin() + static_cast<long>(sent), bytes.end());
    queuedAt_ = 0;
    WaitWritable();
  }
  return true;
}

// Keeps at most one wait pending. Each new wait sets the timer again, which cancels the wait
// before it.
void Link::WaitWritable() {
  if (waiting_ || !open_) return;
  waiting_ = true;
  auto self = shared_from_this();
  // The kernel must take the rest within the send time-out.
  timer_.expires_after(sendTimeout_);
  timer_.async_wait([self](boost::system::error_code ec) {
    // The timer may already have expired when Flush empties the queue and cancels it; the queue
    // check keeps that late call from failing a healthy link.
    if (!ec && self->queuedAt_ < self->queued_.size()) self->Fail("send timed out");
  });
  socket_.async_wait(asio::socket_base::wait_write, [self](boost::system::error_code ec) {
    self->waiting_ = false;
    // Close ends this wait with an error; returning here keeps a deliberate close from being
    // recorded as a failure.
    if (!self->open_) return;
    if (ec) {
      self->Fail(ec.message());
      return;
    }
    self->Flush();
  });
}

void Link::Flush() {
  while (queuedAt_ < queued_.size()) {
    ssize_t n = ::send(socket_.native_handle(), queued_.data() + queuedAt_,
                       queued_.size() - queuedAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      queuedAt_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The handler cleared waiting_ before calling Flush, so a new wait can start here.
      WaitWritable();
      return;
    }
    Fail(std::strerror(errno));
    return;
  }
  queued_.clear();
  queuedAt_ = 0;
  timer_.cancel();
}

// Only the first failure counts: once the link is closed, a later one cannot overwrite the reason.
// Close leaves failure_ alone, so Send can still report it.
void Link::Fail(const std::string& why) {
  if (!open_) return;
  failure_ = why;
  Close();
}

// Can be called repeatedly. Bytes still queued are dropped, and open_ is cleared first so that
// handlers running later see a closed link.
void Link::Close() {
  open_ = false;
  boost::system::error_code ec;
  timer_.cancel();
  socket_.close(ec);
  queued_.clear();
  queuedAt_ = 0;
}

}  // namespace callsim
