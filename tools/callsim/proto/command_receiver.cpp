/*
 * Accepts connections on one thread and serves each on a thread of its own, turning the bytes into
 * a ReceivedCommand. Serve collects the record and audio, Decode reads the record's fields, and
 * Deliver queues the result for Next. The queue, the counters and the task list share mu_. A pipe
 * that becomes readable at shutdown wakes every poll, which lets the destructor join all threads
 * without waiting for peers or time-outs.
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

namespace {

// Reads a little-endian number of up to 8 bytes: 10 02 00 00 (hex) gives 0x0210, or 528. Widening
// each byte before the shift keeps the high bytes of an 8-byte value.
uint64_t LE(const uint8_t* p, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Stops at the field's width, so a text that fills its field needs no zero byte.
std::string TextUpToZero(const uint8_t* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Fills the decoded fields from the raw record (zeros where it was cut short).
void Decode(ReceivedCommand& c) {
  // The offsets follow the field widths: 4 + 4 + 8 + 20 + 50 = 86 bytes.
  c.command = static_cast<uint32_t>(LE(&c.record[0], 4));
  c.resultCode = static_cast<uint32_t>(LE(&c.record[4], 4));
  c.payloadLen = LE(&c.record[8], 8);
  c.agentName = TextUpToZero(&c.record[16], 20);
  c.telNo = TextUpToZero(&c.record[36], 50);
}

}  // namespace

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
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    // The message is built before close, which could change errno.
    auto r = fail("bind/listen");
    ::close(fd);
    return r;
  }
  // With port 0 the system picks the port, so the bound address is read back for Port().
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::unique_ptr<CommandReceiver> r(new CommandReceiver(options, fd, ntohs(sa.sin_port)));
  // The receiver already owns the listening socket here, so its destructor closes it; no thread
  // has been started yet.
  if (r->stopPipe_[0] < 0) return fail("pipe");
  // Started last, once the object is fully built. The thread keeps a raw pointer, which stays
  // valid because the destructor joins it.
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
  // The acceptor goes first: after this join nothing can add to tasks_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Task> tasks;
  {
    // The list is taken out under the lock but joined without it, because each task needs mu_ to
    // deliver its command and to set its done flag.
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
  ::close(listenFd_);
  if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
  if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

// A negative idle means no time limit. The deadline is fixed once, so an interrupted poll resumes
// with the time left.
CommandReceiver::Ready CommandReceiver::WaitReadable(int fd, std::chrono::milliseconds idle) const {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  const auto until = std::chrono::steady_clock::now() + idle;
  for (;;) {
    int timeout = -1;
    if (idle.count() >= 0) {
      // Rounding up turns a remainder of 0.4 ms into a 1 ms wait; rounding down would report idle
      // early.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Ready::Idle;
      timeout = static_cast<int>(std::min<int64_t>(left.count(), 1'000'000'000));
    }
    int r = ::poll(p, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    // Stop is checked before data, so a peer that keeps sending cannot hold up shutdown.
    if (r < 0 || p[1].revents) return Ready::Stop;
    if (r == 0) return Ready::Idle;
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
      // The flag is set under mu_, which is held here, so a task seen as done has already let go
      // of the lock and the join cannot deadlock.
      if (*it->done) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // Shared by the thread and its Task entry, so the flag stays put when the vector moves its
    // entries.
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
  ReceivedCommand cmd;
  bool handedOver = false;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    // After the hand-over the service may keep the link for as long as the call lasts.
    auto idle = handedOver ? std::chrono::milliseconds(-1) : options_.idleTimeout;
    Ready ready = WaitReadable(fd, idle);
    if (ready == Ready::Stop) break;
    if (ready == Ready::Idle) {
      cmd.timedOut = true;
      break;
    }
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero is an orderly close; other receive errors are recorded as a close too.
    if (n <= 0) {
      cmd.peerClosed = true;
      break;
    }
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(n);
    if (cmd.recordBytes < COMMAND_RECORD_LEN) {
      // One read may span the boundary: if the first brings 100 bytes, 86 complete the record and
      // the other 14 become audio.
      std::size_t take = std::min(COMMAND_RECORD_LEN - cmd.recordBytes, size);
      std::memcpy(&cmd.record[cmd.recordBytes], buf.data(), take);
      cmd.recordBytes += take;
      at = take;
      if (cmd.recordBytes == COMMAND_RECORD_LEN) Decode(cmd);
    }
    if (handedOver) {
      std::lock_guard lock(mu_);
      surplus_ += size - at;
      continue;
    }
    cmd.audio.insert(cmd.audio.end(), buf.begin() + static_cast<long>(at), buf.begin() + n);
    // A command with payloadLen 0 is handed over as soon as its record is whole. With payloadLen
    // 640 and 650 bytes in, the audio is cut to 640 and 10 count as surplus.
    if (options_.handOverWhenComplete && cmd.recordBytes == COMMAND_RECORD_LEN &&
        cmd.audio.size() >= cmd.payloadLen) {
      uint64_t extra = cmd.audio.size() - cmd.payloadLen;
      cmd.audio.resize(cmd.payloadLen);
      {
        std::lock_guard lock(mu_);
        surplus_ += extra;
      }
      Deliver(std::move(cmd));
      // The loop goes on only to drain the link. The move leaves recordBytes at 86, so later bytes
      // are not taken for a record and all count as surplus.
      handedOver = true;
    }
  }
  // Covers a close, an idle time-out or a stop before the hand-over. A connection closed without
  // sending a byte is dropped, though Accepted() still counts it.
  if (!handedOver && cmd.recordBytes > 0) {
    Decode(cmd);
    Deliver(std::move(cmd));
  } else if (!handedOver && cmd.timedOut) {
    Deliver(std::move(cmd));  // an idle connection that sent nothing is still worth reporting
  }
  ::close(fd);
}

void CommandReceiver::Deliver(ReceivedCommand cmd) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(cmd));
  ready_.notify_all();
}

std::optional<ReceivedCommand> CommandReceiver::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wake-ups and returns at once if a command is already
  // queued. Commands come out in hand-over order, which can differ from connection order.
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
