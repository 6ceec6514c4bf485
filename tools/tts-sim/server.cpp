// The simulator's network side: one thread runs a poll loop over the listening sockets and
// every connection, so thousands of open streaming channels cost no threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <thread>

#include "protocol.h"
#include "ttssim.h"

namespace ttssim {
namespace {

using Clock = std::chrono::steady_clock;

// One reply chunk waiting in a connection's output queue. `sent` counts the bytes the kernel has
// taken, so after a partial send the next one resumes at that offset; `notBefore` is the chunk's
// relative delay turned into a point in time.
struct Pending {
  std::string bytes;
  std::size_t sent = 0;
  Clock::time_point notBefore;
  bool closeAfter = false;
};

// Session cannot be copied or moved, so neither can a Conn; it is built in place in a std::list,
// whose nodes stay put when others are erased. `transcript` is an index into Impl::transcripts,
// which only grows, so it stays valid while connections come and go.
struct Conn {
  Conn(int f, std::size_t t, Shared& shared) : fd(f), transcript(t), session(shared) {}
  int fd;
  std::size_t transcript;
  Session session;
  std::deque<Pending> queue;
  Clock::time_point nextPiece{};  // trickle: earliest time of the next piece
  // Set while reading or writing; only Run closes the descriptor and erases the entry, so no
  // method frees the Conn it is working on.
  bool dead = false;
};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

struct Server::Impl {
  explicit Impl(Config c) : shared(std::move(c)) {}

  Shared shared;
  int listenFd = -1;
  int udpFd = -1;
  int wakeFd = -1;
  uint16_t port = 0;
  uint16_t udpPort = 0;
  std::atomic<bool> stopping{false};
  std::thread loop;
  // Used without a lock: the loop thread owns it, and CloseAll touches it only while that thread
  // is not running.
  std::list<Conn> conns;
  Clock::time_point acceptPausedUntil{};  // out of descriptors: stop accepting for a moment

  mutable std::mutex recordLock;  // guards the records below
  std::vector<std::string> transcripts;
  std::vector<std::string> datagrams;

  bool Bind(std::string* error);
  void Run();
  void Accept();
  void ReadUdp();
  void ReadConn(Conn& c);
  void WriteConn(Conn& c, Clock::time_point now);
  void CloseAll();
};

// On failure, sockets opened so far stay open; Start calls CloseAll to release them.
bool Server::Impl::Bind(std::string* error) {
  const Config& c = shared.config;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(c.port);
  if (inet_pton(AF_INET, c.host.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + c.host;
    return false;
  }
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd, 1024) != 0) {
    *error = Errno("listen");
    return false;
  }
  socklen_t len = sizeof addr;
  // Overwrites `addr` with the address really bound. With a configured port of 0 this yields the
  // port the kernel picked, and the UDP bind below reuses the same `addr` to get the same number.
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  if (c.udp) {
    udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udpFd >= 0 && bind(udpFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      udpPort = port;
    } else if (udpFd >= 0) {
      close(udpFd);  // the UDP port is taken: serve TCP only
      udpFd = -1;
    }
  }
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    *error = Errno("eventfd");
    return false;
  }
  return true;
}

// Takes every waiting connection; the loop ends when accept4 fails, normally with EAGAIN because
// the listening socket is non-blocking.
void Server::Impl::Accept() {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory, the waiting connection stays in the backlog and keeps the
      // listening socket readable. Without the pause, poll would return at once again and again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    // Replies often go out as a line and then its data: don't let small pieces wait for ACKs.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t index = 0;
    {
      // An entry is added even when recording is off, because Connections() counts these entries.
      std::lock_guard<std::mutex> guard(recordLock);
      index = transcripts.size();
      transcripts.emplace_back();
    }
    conns.emplace_back(fd, index, shared);
  }
}

void Server::Impl::ReadUdp() {
  char buf[2048];
  for (;;) {
    ssize_t n = recv(udpFd, buf, sizeof buf, 0);
    if (n < 0) return;
    std::string datagram(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard<std::mutex> guard(recordLock);
      datagrams.push_back(datagram);
    }
    if (datagram == "START\r\n") {
      std::lock_guard<std::mutex> guard(shared.lock);
      shared.status = Status::kRunning;
    }
  }
}

// Drains the socket and hands each block to the session, then queues the replies with their
// earliest send times. An interrupted recv just returns, since poll reports the remaining data
// again.
void Server::Impl::ReadConn(Conn& c) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      c.dead = true;  // the client closed (usually with a reset): nothing more to say
      return;
    }
    if (n < 0) return;
    if (shared.config.record) {
      std::lock_guard<std::mutex> guard(recordLock);
      transcripts[c.transcript].append(buf, static_cast<std::size_t>(n));
    }
    std::vector<Chunk> out;
    c.session.Feed(buf, static_cast<std::size_t>(n), out);
    // Taken after Feed, so a reply's delay counts from when it was ready and not from before it
    // was built.
    Clock::time_point now = Clock::now();
    for (Chunk& chunk : out)
      c.queue.push_back({std::move(chunk.bytes), 0, now + std::chrono::milliseconds(chunk.delayMs),
                         chunk.closeAfter});
    // Chunks queued just above are dropped as well, because Run does not write to a dead
    // connection.
    if (c.session.CloseNow()) {
      c.dead = true;
      return;
    }
  }
}

// Sends strictly from the front, so a delayed chunk also holds back those behind it and replies
// keep their order.
void Server::Impl::WriteConn(Conn& c, Clock::time_point now) {
  const Config& cfg = shared.config;
  while (!c.queue.empty() && !c.dead) {
    Pending& p = c.queue.front();
    if (p.notBefore > now || c.nextPiece > now) return;
    std::size_t left = p.bytes.size() - p.sent;
    if (cfg.trickleBytes > 0) left = std::min(left, cfg.trickleBytes);
    // An empty chunk skips send and counts as finished, so its closeAfter still takes effect
    // below.
    ssize_t n =
        left == 0 ? 0 : send(c.fd, p.bytes.data() + p.sent, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) c.dead = true;
      return;
    }
    p.sent += static_cast<std::size_t>(n);
    // With trickleBytes 4, a 10-byte chunk goes out as 4, 4 and 2 bytes. The pause also applies
    // between the last piece of one chunk and the first of the next.
    if (cfg.trickleBytes > 0) c.nextPiece = now + std::chrono::milliseconds(cfg.trickleDelayMs);
    if (p.sent < p.bytes.size()) {
      if (cfg.trickleBytes > 0) return;
      continue;
    }
    bool closeAfter = p.closeAfter;
    c.queue.pop_front();
    if (closeAfter) c.dead = true;
  }
}

// The poll set is rebuilt on each pass: slot 0 is the wake-up descriptor, 1 the listener, 2 UDP,
// and from 3 on the connections in list order. The loop further down relies on this layout.
void Server::Impl::Run() {
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    Clock::time_point now = Clock::now();
    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    bool accepting = acceptPausedUntil <= now;
    fds.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
    // poll ignores a negative descriptor, so the slot is kept without UDP and the connections
    // still start at 3.
    fds.push_back({udpFd, static_cast<short>(udpFd >= 0 ? POLLIN : 0), 0});
    int timeoutMs = accepting ? -1 : 100;
    for (Conn& c : conns) {
      short events = POLLIN;
      if (!c.queue.empty()) {
        Clock::time_point due = std::max(c.queue.front().notBefore, c.nextPiece);
        if (due <= now) {
          // POLLOUT is requested only for output that is due; an idle socket is nearly always
          // writable and would wake poll at once.
          events |= POLLOUT;
        } else {
          // Rounded up: a wait of 0.4 ms cut to 0 would make the loop spin until the chunk is due.
          auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
          timeoutMs =
              timeoutMs < 0 ? static_cast<int>(wait) : std::min(timeoutMs, static_cast<int>(wait));
        }
      }
      fds.push_back({c.fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      uint64_t v = 0;
      [[maybe_unused]] ssize_t r = read(wakeFd, &v, sizeof v);
    }
    if (stopping.load()) break;
    // New connections are appended after the poll set was built. They have no slot yet, so the `i
    // < fds.size()` test below leaves them for the next pass.
    if (fds[1].revents & POLLIN) Accept();
    if (udpFd >= 0 && (fds[2].revents & POLLIN)) ReadUdp();
    now = Clock::now();
    std::size_t i = 3;
    // `i` advances on every turn and `it` by erase or ++it, so slot and connection stay paired
    // even when one is removed.
    for (auto it = conns.begin(); it != conns.end() && i < fds.size(); ++i) {
      Conn& c = *it;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadConn(c);
      if (!c.dead) WriteConn(c, now);
      if (c.dead) {
        close(c.fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Call only while the loop thread is not running. Descriptors are reset to -1, so a second call
// closes nothing twice; the records are kept and can be read after Stop.
void Server::Impl::CloseAll() {
  for (Conn& c : conns) close(c.fd);
  conns.clear();
  for (int* fd : {&listenFd, &udpFd, &wakeFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  std::string why;
  if (impl_->loop.joinable()) return true;
  if (!impl_->Bind(&why)) {
    impl_->CloseAll();
    if (error != nullptr) *error = why;
    return false;
  }
  // Cleared so that a server can be started again after Stop.
  impl_->stopping = false;
  impl_->loop = std::thread([this] { impl_->Run(); });
  return true;
}

void Server::Stop() {
  if (!impl_->loop.joinable()) return;
  // The flag must be set before the wake-up. The other way round, the loop could consume the
  // wake-up, still see false and go back to sleep, and join would never return.
  impl_->stopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(impl_->wakeFd, &one, sizeof one);
  impl_->loop.join();
  impl_->CloseAll();
}

uint16_t Server::port() const { return impl_->port; }
uint16_t Server::udpPort() const { return impl_->udpPort; }

void Server::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> guard(impl_->shared.lock);
  impl_->shared.faults.push_back({fault, 0, 0});
}

void Server::ClearFaults() {
  std::lock_guard<std::mutex> guard(impl_->shared.lock);
  impl_->shared.faults.clear();
}

std::vector<std::string> Server::Transcripts() const {
  std::lock_guard<std::mutex> guard(impl_->recordLock);
  return impl_->transcripts;
}

// The latest accepted connection, which need not be the one that received bytes last.
std::string Server::LastTranscript() const {
  std::lock_guard<std::mutex> guard(impl_->recordLock);
  return impl_->transcripts.empty() ? std::string() : impl_->transcripts.back();
}

// Counts all connections ever accepted, closed ones included.
std::size_t Server::Connections() const {
  std::lock_guard<std::mutex> guard(impl_->recordLock);
  return impl_->transcripts.size();
}

std::vector<std::string> Server::Datagrams() const {
  std::lock_guard<std::mutex> guard(impl_->recordLock);
  return impl_->datagrams;
}

Status Server::status() const {
  std::lock_guard<std::mutex> guard(impl_->shared.lock);
  return impl_->shared.status;
}

int Server::OpenChannels() const {
  std::lock_guard<std::mutex> guard(impl_->shared.lock);
  return static_cast<int>(impl_->shared.channels.size());
}

}  // namespace ttssim
