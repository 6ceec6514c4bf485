/*
 * Serves commands over TCP with one acceptor thread and one thread per connection. Each connection
 * thread feeds what it reads to its own CommandAssembler and queues the finished command, which
 * Next takes out on the caller's thread. The queue, the counters and the task list share mu_. The
 * stop pipe is polled beside the sockets, so one byte written by the destructor wakes the acceptor
 * and the connection threads.
 */
#include "command_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace callsim {

// The acceptor starts last, once socket, port and pipe are in place. If the pipe fails, the
// destructor of `r` closes the listening socket.
std::unique_ptr<CommandReceiver> CommandReceiver::Start(const Options& options,
                                                        std::string* error) {
  auto fail = [&](const char* what) -> std::unique_ptr<CommandReceiver> {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.ip.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + options.ip;
    return nullptr;
  }
  // Non-blocking, because a connection that poll reported may be gone before it is taken; a
  // blocking accept could then hold the acceptor where the stop pipe cannot wake it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // The message is built before close, which may overwrite errno.
    auto r = fail("bind/listen");
    ::close(fd);
    return r;
  }
  // With port 0 the kernel chose the port in bind; it is read back here for Port().
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::unique_ptr<CommandReceiver> r(new CommandReceiver(options, fd, ntohs(sa.sin_port)));
  if (r->stopPipe_[0] < 0) return fail("pipe");
  r->acceptor_ = std::thread([p = r.get()] { p->AcceptLoop(); });
  return r;
}

CommandReceiver::CommandReceiver(const Options& options, int listenFd, uint16_t port)
    : options_(options), listenFd_(listenFd), port_(port) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

CommandReceiver::~CommandReceiver() {
  if (stopPipe_[1] >= 0) {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);  // never drained: every waiter sees it
  }
  // The acceptor goes first: once it has ended, nothing adds to tasks_ and the list taken below is
  // final.
  if (acceptor_.joinable()) acceptor_.join();
  // Joined outside the lock, since an ending thread still needs mu_ to set its done flag.
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
  ::close(listenFd_);
  if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
  if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

// A negative `idle` waits without limit.
CommandReceiver::Ready CommandReceiver::WaitReadable(int fd, std::chrono::milliseconds idle) const {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  // A fixed deadline, so that restarts after EINTR do not lengthen the wait.
  const auto until = std::chrono::steady_clock::now() + idle;
  for (;;) {
    int timeout = -1;
    if (idle.count() >= 0) {
      // Rounded up: 0.4 ms left still polls for 1 ms instead of counting as expired.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Ready::Idle;
      timeout = static_cast<int>(std::min<int64_t>(left.count(), 1'000'000'000));
    }
    int r = ::poll(p, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    // Checked before the data, so a busy connection cannot delay the stop.
    if (r < 0 || p[1].revents) return Ready::Stop;
    if (r == 0) return Ready::Idle;
    // An error or hang-up on `fd` lands here too; the recv that follows reports it.
    return Ready::Data;
  }
}

void CommandReceiver::AcceptLoop() {
  for (;;) {
    if (WaitReadable(listenFd_, std::chrono::milliseconds(-1)) != Ready::Data) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // EAGAIN, ECONNABORTED, EINTR: wait again
    std::lock_guard lock(mu_);
    ++accepted_;
    // Let go of finished tasks so a long run does not pile up threads.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // The flag is set under mu_, so once it is seen here the thread has released the mutex and
      // join cannot deadlock.
      if (*it->done) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // On the heap, because tasks_ moves its elements when it grows or erases.
    auto done = std::make_shared<bool>(false);
    tasks_.push_back({std::thread([this, fd, done] {
                        Serve(fd);
                        std::lock_guard l(mu_);
                        *done = true;
                      }),
                      done});
  }
}

void CommandReceiver::Serve(int fd) {
  CommandAssembler assembler(options_.handOverWhenComplete);
  std::vector<uint8_t> buf(64 * 1024);
  bool peerClosed = false;
  bool timedOut = false;
  for (;;) {
    // After the hand-over the service may keep the link for as long as the call lasts.
    auto idle = assembler.HandedOver() ? std::chrono::milliseconds(-1) : options_.idleTimeout;
    Ready ready = WaitReadable(fd, idle);
    if (ready == Ready::Stop) break;
    if (ready == Ready::Idle) {
      timedOut = true;
      break;
    }
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero is an orderly close, a negative value a broken link; both count as closed by the peer.
    if (n <= 0) {
      peerClosed = true;
      break;
    }
    auto cmd = assembler.Feed(std::span<const uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    if (uint64_t extra = assembler.TakeSurplus(); extra > 0) {
      std::lock_guard lock(mu_);
      surplus_ += extra;
    }
    if (cmd) Deliver(std::move(*cmd));
  }
  // Yields what was not handed over yet. After a stop both flags are still false.
  if (auto cmd = assembler.End(peerClosed, timedOut)) Deliver(std::move(*cmd));
  ::close(fd);
}

void CommandReceiver::Deliver(ReceivedCommand cmd) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(cmd));
  ready_.notify_all();
}

std::optional<ReceivedCommand> CommandReceiver::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also catches commands queued before the wait. They come out in the order they
  // were handed over, not the order of the connections.
  if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  ReceivedCommand c = std::move(queue_.front());
  queue_.pop_front();
  return c;
}

std::size_t CommandReceiver::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

uint64_t CommandReceiver::SurplusBytes() const {
  std::lock_guard lock(mu_);
  return surplus_;
}

}  // namespace callsim
