// A bare loopback peer for byte-exact checks: it reads the frames a client sends (20-byte head,
// then LENG bytes) exactly as they arrive and answers each with the next canned reply.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asrtest {

class RawPeer {
 public:
  // Special replies: send nothing for this request / close the connection instead.
  static const std::string kNoReply;
  static const std::string kHangUp;

  // One reply per request frame, in order; frames beyond the list get no reply.
  explicit RawPeer(std::vector<std::string> replies);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t port() const { return port_; }
  // The frames received so far, each exactly as it arrived.
  std::vector<std::string> frames() const;
  // Waits (at most a few seconds) until n frames have arrived.
  bool waitFrames(size_t n) const;
  // Bytes that arrived but did not make a whole frame before the client left.
  std::string leftover() const;

 private:
  void serve();
  bool readExact(int fd, char* into, size_t n);

  std::vector<std::string> replies_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool stop_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> frames_;
  std::string leftover_;
  std::thread thread_;
};

}  // namespace asrtest
