/*
 * Drives one listening socket without blocking: a readiness wait leads to a batch of accepts, and
 * each new descriptor is either passed to the callback with a slot or closed. An empty backlog
 * leads back to the wait, a full batch is continued by a posted handler, and other failures return
 * through a short pause. Pending handlers share ownership of the state, so it can outlive the
 * outer object. Only the count of open slots is atomic, so Close must not run alongside the
 * handlers.
 */
#include "vekintake/gateway_acceptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "veklog/veklog.h"
#include "vekloop/event_loop_asio.h"
#include "veknet/veknetaddr.h"

namespace vek {

namespace asio = boost::asio;

namespace {

// Accepts handled before the lane's other work gets a turn.
constexpr int kAcceptBatch = 64;
// How long the acceptor rests when it cannot even shed a connection.
constexpr std::chrono::milliseconds kShortagePause{100};
// How often an open burst of refusals looks whether it has ended.
constexpr std::chrono::milliseconds kBurstCheck{1000};

// Gives back a place already counted in Take. It shares the counter, not the acceptor's state, so
// a connection may outlive the acceptor.
struct SlotHold {
  explicit SlotHold(std::shared_ptr<std::atomic<int>> open) : open(std::move(open)) {}
  ~SlotHold() { open->fetch_sub(1); }
  std::shared_ptr<std::atomic<int>> open;
};

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

struct GatewayAcceptor::Impl : std::enable_shared_from_this<Impl> {
  using Clock = std::chrono::steady_clock;

  Impl(asio::io_context& io, int fd, Settings s, OnAccept cb)
      : listener(io, fd),
        listenFd(fd),
        pause(io),
        burstTimer(io),
        settings(std::move(s)),
        onAccept(std::move(cb)),
        spare(OpenSpare()) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      where = NetAddrFromSockaddr(sa).String();
    }
  }
  ~Impl() {
    if (spare >= 0) ::close(spare);
  }

  // One wait reports readiness once, so the loop must come back here after the backlog is drained
  // or a rest is over. Closing the listener ends the wait with an error, which breaks the chain.
  void Wait() {
    if (closed) return;
    listener.async_wait(asio::posix::stream_descriptor::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& ec) {
                          if (!ec) self->AcceptSome();
                        });
  }

  void AcceptSome() {
    for (int i = 0; i < kAcceptBatch && !closed; ++i) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        shortage = false;
        Take(fd);
        continue;
      }
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return Wait();
      if ((err == EMFILE || err == ENFILE) && Shed(err)) continue;
      return Rest(err);
    }
    if (closed) return;
    // More may be waiting: go on after the lane's other work.
    asio::post(listener.get_executor(), [self = shared_from_this()] {
      if (!self->closed) self->AcceptSome();
    });
  }

  void Take(int fd) {
    // makeRoom is asked only at the cap. With a cap of 2 and 2 open, a true answer takes the new
    // connection at once, and the count reads 3 until the closed one's owner drops its slot.
    if (open->load() >= settings.cap && !(settings.makeRoom && settings.makeRoom())) {
      return Refuse(fd);
    }
    if (burst) EndBurst();
    open->fetch_add(1);
    onAccept(fd, std::make_shared<SlotHold>(open));
  }

  void Refuse(int fd) {
    if (!burst) {
      burst = true;
      refused = 0;
      Log().Printf(LOG_LEVEL_WARN, -1,
                   "{} connections at the cap of {} ({}): new connections are refused",
                   settings.what, settings.cap, settings.setting);
      ArmBurstCheck();
    }
    ++refused;
    if (settings.refused) settings.refused->Inc();
    lastRefusal = Clock::now();
    ::close(fd);  // after the line: the gateway sees the refusal with the log already told
  }

  void ArmBurstCheck() {
    // With quiet at 100 ms the first look comes after 100 ms; with 10000 ms there is one each
    // second, so the end of a burst may be noticed about a second late.
    burstTimer.expires_after(std::min(kBurstCheck, settings.quiet));
    burstTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closed || !self->burst) return;
      if (self->open->load() < self->settings.cap ||
          Clock::now() - self->lastRefusal >= self->settings.quiet) {
        return self->EndBurst();
      }
      self->ArmBurstCheck();
    });
  }

  void EndBurst() {
    burst = false;
    burstTimer.cancel();
    Log().Printf(LOG_LEVEL_INFO, -1, "{} connections: {} refused at the cap of {}", settings.what,
                 refused, settings.cap);
  }

  // Out of descriptors: takes the next pending connection with the spare descriptor's room and
  // closes it. False when there is nothing to shed with.
  bool Shed(int err) {
    if (spare < 0) spare = OpenSpare();
    if (spare < 0) return false;
    NoteShortage(err);
    ::close(spare);
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved before close can overwrite errno.
    const int acceptErr = errno;
    if (fd >= 0) ::close(fd);
    // Another thread may have taken the freed descriptor meanwhile; spare is then -1 and the next
    // call tries to open it again.
    spare = OpenSpare();
    return fd >= 0 || acceptErr == EAGAIN || acceptErr == EWOULDBLOCK;  // shed, or none left
  }

  // An accept failure that shedding cannot help: try again a little later.
  void Rest(int err) {
    if (closed) return;
    NoteShortage(err);
    pause.expires_after(kShortagePause);
    pause.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->Wait();
    });
  }

  // The flag is cleared only by an ordinary accept in AcceptSome, not by a connection that was
  // shed, so a long shortage stays at one line.
  void NoteShortage(int err) {
    if (shortage) return;
    shortage = true;
    Log().Printf(LOG_LEVEL_ERROR, -1, "Accept failed - accept tcp {}: accept: {}", where,
                 std::strerror(err));
  }

  void Close() {
    if (closed) return;
    // A handler already queued with success is not stopped by the cancels below; it finds this
    // flag set instead.
    closed = true;
    boost::system::error_code ignored;
    listener.close(ignored);
    pause.cancel();
    burstTimer.cancel();
  }

  asio::posix::stream_descriptor listener;
  const int listenFd;
  asio::steady_timer pause;
  asio::steady_timer burstTimer;
  const Settings settings;
  const OnAccept onAccept;
  std::string where = "?";
  int spare = -1;
  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
  bool closed = false;
  bool shortage = false;
  bool burst = false;
  int refused = 0;
  Clock::time_point lastRefusal{};
};

GatewayAcceptor::GatewayAcceptor(EventLoop& loop, std::size_t lane, int listenFd, Settings settings,
                                 OnAccept onAccept)
    : impl_(std::make_shared<Impl>(LaneContext(loop, lane), listenFd, std::move(settings),
                                   std::move(onAccept))) {}

// Does not stop the listener by itself: a pending wait still holds the state, so Close has to come
// first.
GatewayAcceptor::~GatewayAcceptor() = default;

void GatewayAcceptor::Start() {
  // Posted so that the wait is set up on the lane whichever thread calls; if Close ran before it,
  // Wait returns at once.
  asio::post(impl_->listener.get_executor(), [impl = impl_] { impl->Wait(); });
}

void GatewayAcceptor::Close() { impl_->Close(); }

int GatewayAcceptor::Open() const { return impl_->open->load(); }

}  // namespace vek
