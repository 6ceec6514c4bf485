/*
 * Plays a scripted server for one client connection on a background thread. The thread accepts,
 * reads a frame, records it, sends the reply with the same index and repeats until the client
 * leaves, a hang-up is due, time runs out or the destructor asks it to stop. The test thread sees
 * the recorded frames and leftover bytes only as copies taken under the mutex.
 */
#include "raw_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace asrtest {

// The explicit lengths count the leading NUL (1 + 8 and 1 + 7); without them the string would end
// at that NUL and both markers would be equal.
const std::string RawPeer::kNoReply = std::string("\0no-reply", 9);
const std::string RawPeer::kHangUp = std::string("\0hang-up", 8);

namespace {

// Waits are cut into 50 ms slices so that the thread notices stop_ soon; 10 s without progress
// ends it.
constexpr int kTickMs = 50;
constexpr int kGiveUpMs = 10000;

}  // namespace

RawPeer::RawPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("RawPeer: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses listenFd_ at once.
  thread_ = std::thread([this] { serve(); });
}

RawPeer::~RawPeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // The listener may be closed only after the join, since the thread could still be polling it.
  thread_.join();
  close(listenFd_);
}

std::vector<std::string> RawPeer::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

std::string RawPeer::leftover() const {
  std::lock_guard<std::mutex> lock(mu_);
  return leftover_;
}

bool RawPeer::waitFrames(size_t n) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
}

// Reads n bytes; gives up when the peer stops, the client leaves or nothing comes for a while.
bool RawPeer::readExact(int fd, char* into, size_t n) {
  size_t got = 0;
  int idle = 0;
  while (got < n) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) {
        break;
      }
    }
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kTickMs) <= 0) {
      if ((idle += kTickMs) >= kGiveUpMs) {
        break;
      }
      continue;
    }
    const ssize_t rc = recv(fd, into + got, n - got, 0);
    if (rc <= 0) {
      break;
    }
    got += static_cast<size_t>(rc);
    idle = 0;
  }
  // Keeps the bytes of an incomplete read; a read that got nothing leaves no trace.
  if (got < n && got > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    leftover_.append(into, got);
  }
  return got == n;
}

void RawPeer::serve() {
  int fd = -1;
  for (int waited = 0; fd < 0 && waited < kGiveUpMs; waited += kTickMs) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) {
        return;
      }
    }
    pollfd pfd{listenFd_, POLLIN, 0};
    if (poll(&pfd, 1, kTickMs) > 0) {
      fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  if (fd < 0) {
    return;
  }
  for (size_t i = 0;; ++i) {
    std::string head(20, '\0');
    if (!readExact(fd, head.data(), head.size())) {
      break;
    }
    // The length is the ten characters at offsets 9 to 18 of the head: "0000000012" gives a
    // 12-byte body and a 32-byte frame. Zero, negative or non-numeric text gives an empty body,
    // for which readExact succeeds at once.
    const long leng = strtol(head.substr(9, 10).c_str(), nullptr, 10);
    std::string body(leng > 0 ? static_cast<size_t>(leng) : 0, '\0');
    if (!readExact(fd, body.data(), body.size())) {
      std::lock_guard<std::mutex> lock(mu_);
      // readExact has already stored the partial body, so the head goes in front to restore
      // arrival order: 5 of 12 body bytes leave 25 bytes.
      leftover_.insert(0, head);
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back(head + body);
    }
    cv_.notify_all();
    const std::string& reply = i < replies_.size() ? replies_[i] : kNoReply;
    if (reply == kHangUp) {
      break;
    }
    if (reply != kNoReply) {
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  close(fd);
}

}  // namespace asrtest
