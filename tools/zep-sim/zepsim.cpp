/*
 * Runs a scripted TCP server: an acceptor thread admits connections, and a thread per connection
 * feeds received bytes to a RequestParser, answers once enough of the final block is in, and
 * records an Exchange. The script and the recorded exchanges are guarded by mu_; connections_
 * belongs to the acceptor until Stop has joined it. The poll waits all include stopFd_, so one
 * write to it wakes them together. The time-out, connection limit and callback are read without
 * the lock, so they must be set before Start.
 */
#include "zepsim.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "request_parser.h"

namespace zepsim {
namespace {

enum class Wait { kReady, kStopped, kTimedOut };

// Waits until fd is readable (or hung up), the server stops, or the time-out passes.
Wait WaitReadable(int fd, int stopFd, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    // The stop event is looked at first, so it wins over data that is ready too. A failed poll
    // also counts as a stop.
    if (n < 0 || p[1].revents != 0) return Wait::kStopped;
    return n == 0 ? Wait::kTimedOut : Wait::kReady;
  }
}

// Sleeps for `delay` unless the server stops first; false when it stopped.
bool Pause(int stopFd, std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return true;
  pollfd p{stopFd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, static_cast<int>(delay.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the delay ran out undisturbed; a stop event or a poll error both give false.
    return n == 0;
  }
}

bool SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the process. A send may take only part of the data, hence the loop; the send time-out
    // set in Serve makes a stalled client fail here.
    const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The announced size may differ from the text, which is appended whole in any case. Without an
// override the size is capped at 32767, the int16 maximum. Code -2 with "hi" gives FE FF 02 00 and
// then the two letters.
std::string ReplyBytes(const Script& script, const std::string& text) {
  const int size = script.announcedSize >= 0
                       ? script.announcedSize
                       : static_cast<int>(std::min<std::size_t>(text.size(), 32767));
  const auto code = static_cast<uint16_t>(script.code);
  const auto size16 = static_cast<uint16_t>(size);
  std::string out;
  out.push_back(static_cast<char>(code & 0xFF));
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(size16 & 0xFF));
  out.push_back(static_cast<char>(size16 >> 8));
  return out + text;
}

void CopyRequest(const RequestParser& parser, Exchange& ex) {
  ex.header = parser.header();
  ex.user = parser.Field("USER");
  ex.type = parser.Field("FTYPE");
  ex.audioBlocks = parser.audioBlocks();
  ex.audioBytes = parser.audioBytes();
  ex.finalSeen = parser.finalSeen();
  ex.speechFrame = parser.speechFrame();
  ex.finalBytes = parser.finalBytes();
}

}  // namespace

struct Server::Connection {
  std::atomic<bool> done{false};
  // Declared after done so that it is destroyed first: the jthread joins while the flag its task
  // still writes to exists.
  std::jthread task;
};

Server::Server(Script script) : script_(std::move(script)) {}

Server::~Server() { Stop(); }

bool Server::Start(const std::string& host, std::uint16_t port, std::string* error) {
  auto fail = [&](const std::string& what) {
    // The message is built before close, which may overwrite errno.
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* answer = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &answer); rc != 0) {
    if (error != nullptr) *error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  for (addrinfo* a = answer; a != nullptr && listenFd_ < 0; a = a->ai_next) {
    listenFd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (listenFd_ < 0) continue;
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listenFd_, a->ai_addr, a->ai_addrlen) != 0) {
      close(listenFd_);
      listenFd_ = -1;
    }
  }
  freeaddrinfo(answer);
  if (listenFd_ < 0) return fail("cannot bind " + host + ":" + service);
  if (listen(listenFd_, 64) != 0) return fail("listen");
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the system picks the port at bind, so the real number has to be asked for.
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return fail("getsockname");
  }
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // Created only once the listener works: Stop takes a negative stopFd_ to mean nothing is
  // running, and fail has already closed the listener on the earlier errors.
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return fail("eventfd");
  acceptor_ = std::jthread([this] { AcceptLoop(); });
  return true;
}

void Server::Stop() {
  if (stopFd_ < 0) return;
  const uint64_t one = 1;
  // Nobody reads the eventfd, so it stays readable and reaches each waiting thread, including
  // those that poll later.
  [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
  // The acceptor goes first because it adds to connections_. The descriptors are closed after all
  // joins, since running tasks still poll stopFd_.
  if (acceptor_.joinable()) acceptor_.join();
  connections_.clear();  // each task sees the stop and ends; the jthreads join here
  close(listenFd_);
  close(stopFd_);
  listenFd_ = -1;
  stopFd_ = -1;
}

void Server::SetScript(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

void Server::SetIoTimeout(std::chrono::milliseconds timeout) { ioTimeout_ = timeout; }

void Server::SetMaxConnections(std::size_t count) { maxConnections_ = count; }

void Server::SetOnExchange(std::function<void(const Exchange&)> callback) {
  onExchange_ = std::move(callback);
}

std::vector<Exchange> Server::Exchanges() const {
  std::lock_guard lock(mu_);
  return exchanges_;
}

bool Server::WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return exchanges_.size() >= count; });
}

void Server::AcceptLoop() {
  pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, -1);  // the stop event ends this wait
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents != 0) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Admit(fd);
  }
}

void Server::Admit(int fd) {
  // Finished connections are removed here, before the limit is checked, so they don't use up
  // places. Removing one joins its thread, which has nothing left to do after setting done.
  connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->done.load(); });
  if (connections_.size() >= maxConnections_) {
    close(fd);
    return;
  }
  Script script;
  {
    std::lock_guard lock(mu_);
    // The connection gets its own copy, so a later SetScript does not change an exchange under
    // way.
    script = script_;
  }
  auto conn = std::make_unique<Connection>();
  // Stays valid for the task: moving the unique_ptr into the list does not move the Connection,
  // and destroying it joins the task first.
  Connection* raw = conn.get();
  conn->task = std::jthread([this, fd, raw, script = std::move(script)] {
    Serve(fd, script);
    raw->done = true;
  });
  connections_.push_back(std::move(conn));
}

void Server::Serve(int fd, Script script) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // pieces leave as written
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval sendTimeout{static_cast<time_t>(ioTimeout_.count() / 1000),
                      static_cast<suseconds_t>(ioTimeout_.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

  Exchange ex;
  RequestParser parser;
  char buf[64 * 1024];
  // Reads what is there; false (with ex.error set when it says something) when the reading ends.
  auto readSome = [&](bool draining) {
    switch (WaitReadable(fd, stopFd_, ioTimeout_)) {
      case Wait::kStopped:
        // While draining, the outcome of the exchange is already decided, so ex.error is left
        // alone.
        if (!draining) ex.error = "server stopped";
        return false;
      case Wait::kTimedOut:
        if (!draining) ex.error = "timed out waiting for the client";
        return false;
      case Wait::kReady:
        break;
    }
    ssize_t n;
    do {
      n = recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (!draining) {
        ex.error = n < 0                ? std::string("receive failed: ") + std::strerror(errno)
                   : parser.finalSeen() ? "client closed inside the final block"
                                        : "client closed before the final block";
      }
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    // Only the raw copy is capped; the parser still gets every byte. raw never exceeds the cap, so
    // the subtraction cannot wrap.
    ex.raw.append(buf, std::min(got, Exchange::kMaxRawBytes - ex.raw.size()));
    parser.Feed(reinterpret_cast<const uint8_t*>(buf), got);
    return true;
  };

  bool answer = false;
  while (!answer && readSome(false)) {
    if (parser.stage() == RequestParser::Stage::kBroken) {
      ex.error = "malformed request: " + parser.error();
      break;
    }
    // Tested before finalComplete(), so a request that arrives whole in one read is still hung up
    // on.
    if (script.hangUpAfterHeader && parser.headerDone()) {
      ex.error = "hung up after the header, as scripted";
      break;
    }
    answer = parser.finalComplete();
  }

  if (answer) {
    // Filled in before textFor runs, which builds the reply from these fields. finalBytes may
    // still grow afterwards.
    CopyRequest(parser, ex);
    const std::string reply = ReplyBytes(script, script.textFor ? script.textFor(ex) : script.text);
    const std::size_t limit =
        script.closeAfterReplyBytes < 0
            ? reply.size()
            : std::min(reply.size(), static_cast<std::size_t>(script.closeAfterReplyBytes));
    bool ok = Pause(stopFd_, script.replyDelay);
    std::size_t next = 0;
    // Pieces {4, 6} for a 14-byte reply give writes of 4, 6 and the remaining 4, with a gap before
    // the second and third. Past the end of the list the piece is all that remains, which ends the
    // loop; zero-sized pieces are skipped without a gap.
    for (std::size_t i = 0; ok && next < limit; ++i) {
      const std::size_t piece = i < script.pieces.size() ? script.pieces[i] : limit - next;
      const std::size_t k = std::min(piece, limit - next);
      if (k == 0) continue;
      if (next > 0) ok = Pause(stopFd_, script.pieceGap);
      if (ok) ok = SendAll(fd, reply.data() + next, k);
      if (ok) next += k;
    }
    ex.replyBytes = next;
    if (!ok) {
      ex.error = "reply cut short after " + std::to_string(next) + " bytes";
    } else if (limit < reply.size()) {
      ex.error = "hung up after " + std::to_string(limit) + " reply bytes, as scripted";
    }
    // Half-close, then read what the client still sends until it closes: closing with unread
    // bytes would reset the connection and could destroy the reply before the client reads it.
    shutdown(fd, SHUT_WR);
    while (readSome(true)) {
    }
  }
  close(fd);
  // Copied again because draining may have added bytes: a 25600-byte payload can be answered at
  // 16000.
  CopyRequest(parser, ex);
  Record(std::move(ex));
}

void Server::Record(Exchange exchange) {
  // Called without the lock, so the callback may use Exchanges(), though this exchange is not in
  // it yet. Connections ending together may call it at the same time.
  if (onExchange_) onExchange_(exchange);
  std::lock_guard lock(mu_);
  exchanges_.push_back(std::move(exchange));
  changed_.notify_all();
}

}  // namespace zepsim
