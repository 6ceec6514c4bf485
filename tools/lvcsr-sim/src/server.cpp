// The listener: binds, accepts, and gives each connection a thread of its own.
#include "lvcsrsim/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include "server_state.h"
#include "tlswrap.h"

namespace lvcsrsim {

namespace {

// The longest the accept loop sleeps, and so roughly how late it notices a stop or joins a
// finished thread.
constexpr int kTickMs = 100;

// The flag sits behind a shared pointer because the Connection is moved into the list while its
// thread keeps using the flag through a copy of the pointer.
struct Connection {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

void setIoTimeout(int fd, int ms) {
  timeval tv{};
  // Split in two because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 us. A
  // value of 0 turns the time-out off.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions options, Script script) : state(std::move(options), std::move(script)) {}

  bool listenOn(std::string* error);
  bool prepareTls(std::string* error);
  void acceptLoop();
  void reapFinished();

  ServerState state;
  LVCSR_SOCK_HEAD tlsContext{};
  int listenFd = -1;
  uint16_t port = 0;
  // Read and written by start and stop without a lock, so those two must not run at the same time.
  bool running = false;
  std::thread acceptThread;
  // Guards connections, which the accept thread and stop both change.
  std::mutex connMu;
  std::list<Connection> connections;
};

bool Server::Impl::prepareTls(std::string* error) {
  const ServerOptions& o = state.options();
  SSLInit(&tlsContext);
  // This head carries the shared context and no connection, so it starts with no socket.
  tlsContext.uSock = -1;
  CreateServerContext(&tlsContext);
  if (tlsContext.pContext == nullptr) {
    *error = "cannot create a TLS server context";
    return false;
  }
  if (CertificateLoad(&tlsContext, o.certFile.c_str(), o.keyFile.c_str(),
                      o.keyPassword.empty() ? nullptr : o.keyPassword.c_str()) != SSL_SUCCESS) {
    *error = "cannot load the certificate '" + o.certFile + "' with the key '" + o.keyFile + "'";
    // Each failure after the context was created resets it, so that a later start begins afresh.
    ContextReset(&tlsContext);
    return false;
  }
  // The client CA is optional; an empty name skips this step.
  if (!o.clientCaFile.empty() && CACheck(&tlsContext, o.clientCaFile.c_str()) != SSL_SUCCESS) {
    *error = "cannot load the client CA file '" + o.clientCaFile + "'";
    ContextReset(&tlsContext);
    return false;
  }
  return true;
}

bool Server::Impl::listenOn(std::string* error) {
  const ServerOptions& o = state.options();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(o.port);
  if (const int rc = getaddrinfo(o.host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    *error = "cannot resolve '" + o.host + "': " + gai_strerror(rc);
    return false;
  }
  std::string why = "no address";
  // Tries the resolved addresses in order and keeps the first that can listen. If none can, the
  // error reports the reason for the last failure.
  for (addrinfo* ai = list; ai != nullptr && listenFd < 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = strerror(errno);
      continue;
    }
    const int on = 1;
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 64) != 0) {
      // errno is saved before close, which may overwrite it.
      why = strerror(errno);
      close(fd);
      continue;
    }
    listenFd = fd;
  }
  freeaddrinfo(list);
  if (listenFd < 0) {
    *error = "cannot listen on " + o.host + ":" + service + ": " + why;
    return false;
  }
  // With port 0 the system picks a free port, so the real number has to be read back from the
  // socket. It arrives in network byte order.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &len);
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return true;
}

void Server::Impl::reapFinished() {
  std::lock_guard<std::mutex> lock(connMu);
  for (auto it = connections.begin(); it != connections.end();) {
    // Joins only threads that have set their flag as their last act, so the join is brief and a
    // live connection does not hold up the accept loop.
    if (it->done->load()) {
      it->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Impl::acceptLoop() {
  while (!state.stopping().load()) {
    pollfd pfd{listenFd, POLLIN, 0};
    const int rc = poll(&pfd, 1, kTickMs);
    // Runs on each pass, even when nobody connects, so finished threads don't pile up on an idle
    // server.
    reapFinished();
    // A time-out or an interrupted poll just leads back to the test of the stop flag.
    if (rc <= 0) {
      continue;
    }
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Set before the thread starts, so that its very first read or write is already bounded.
    setIoTimeout(fd, state.options().ioTimeoutMs);
    Connection c;
    auto done = c.done;
    // All TLS connections share this one context, so it has to outlive their threads; stop resets
    // it only after joining them.
    LVCSR_SOCK_HEAD* tls = state.options().tls ? &tlsContext : nullptr;
    c.thread = std::thread([this, fd, tls, done] {
      serveConnection(state, fd, tls);
      done->store(true);
    });
    std::lock_guard<std::mutex> lock(connMu);
    // The thread may already have finished by now. Its flag is then set, and the next pass removes
    // it.
    connections.push_back(std::move(c));
  }
}

Server::Server(ServerOptions options, Script script)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(script))) {}

Server::~Server() { stop(); }

bool Server::start(std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  // Starting a running server succeeds and changes nothing.
  if (impl_->running) {
    return true;
  }
  // Clears the flag left by an earlier stop; otherwise the new accept loop would end at once.
  impl_->state.stopping().store(false);
  if (impl_->state.options().tls && !impl_->prepareTls(&why)) {
    return false;
  }
  if (!impl_->listenOn(&why)) {
    // The TLS context is prepared before listening, so it has to be released when listening fails.
    ContextReset(&impl_->tlsContext);
    return false;
  }
  impl_->running = true;
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
  return true;
}

// Holds the bound port from a successful start on, and keeps it after stop; 0 before that.
uint16_t Server::port() const { return impl_->port; }

void Server::stop() {
  if (!impl_->running) {
    return;
  }
  impl_->state.stopping().store(true);
  // Joined first, so that no connection can be added while the list is emptied below.
  impl_->acceptThread.join();
  // Closed only after the accept thread has ended, because that thread polls this descriptor and
  // the system could reuse its number.
  close(impl_->listenFd);
  impl_->listenFd = -1;
  {
    std::lock_guard<std::mutex> lock(impl_->connMu);
    for (Connection& c : impl_->connections) {
      // Blocks until serveConnection returns, so stop lasts as long as the slowest connection
      // takes to leave.
      c.thread.join();
    }
    impl_->connections.clear();
  }
  ContextReset(&impl_->tlsContext);
  impl_->running = false;
}

// These calls go straight to the state, which takes its own lock, so they may be used while
// connections are being served.
void Server::setScript(Script script) { impl_->state.setScript(std::move(script)); }
std::vector<Request> Server::requests() const { return impl_->state.requests(); }
std::vector<ChannelRecord> Server::channels() const { return impl_->state.channels(); }
std::vector<Model> Server::models() const { return impl_->state.models(); }
int Server::connectionsAccepted() const { return impl_->state.connections(); }
int Server::handshakeFailures() const { return impl_->state.handshakeFailures(); }

}  // namespace lvcsrsim
