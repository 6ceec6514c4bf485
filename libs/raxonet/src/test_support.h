// Test helpers of the raxonet tests: temporary directories, a scripted loopback peer that
// records what the library sends, the in-process simulator, and the library log in a file.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "raxonet.h"
#include "ttssim.h"

namespace raxonet_test {

// A directory of its own under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "raxonet-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A loopback listener the test drives by hand: the library connects with RAXOSOCK-style
// sockets, the test scripts the server's bytes and reads what the library sent.
class Peer {
 public:
  Peer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 16) != 0)
      throw std::runtime_error("peer listen failed");
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~Peer() {
    CloseServerSide();
    close(listen_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const std::string& port() const { return port_; }

  // Accepts the next connection (bounded wait); the previous one is closed.
  bool Accept(int timeoutMs = 5000) {
    CloseServerSide();
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    server_ = accept(listen_, nullptr, nullptr);
    return server_ >= 0;
  }
  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(server_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Everything that arrives within `quietMs` of silence (bounded in total by `maxMs`).
  std::string Received(int quietMs = 100, int maxMs = 5000) const {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{server_, POLLIN, 0};
      if (poll(&p, 1, quietMs) != 1) break;
      ssize_t n = recv(server_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True when the client has closed its side (end of stream or reset) within the wait.
  bool ClientClosed(int timeoutMs = 2000) const {
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{server_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      ssize_t n = recv(server_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }
  void CloseServerSide() {
    if (server_ >= 0) close(server_);
    server_ = -1;
  }

 private:
  int listen_ = -1;
  int server_ = -1;
  std::string port_;
};

// The library log written to a file of a temp dir for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(int level = RAXONET_LOG_TRACE) : path_(dir_.File("raxonet.log")) {
    RAXONET_CLOSELOG();
    RAXONET_OPENLOG(level, path_.c_str(), 0, 0);
  }
  ~LogCapture() { RAXONET_CLOSELOG(); }
  std::string Text() const { return ReadFile(path_); }
  const std::string& path() const { return path_; }
  bool Contains(const std::string& fragment) const {
    return Text().find(fragment) != std::string::npos;
  }

 private:
  TempDir dir_;
  std::string path_;
};

// The simulator with known INIT values and one server descriptor on it (language 2, speaker 3).
class SimFixture : public ::testing::Test {
 protected:
  static ttssim::Config DefaultConfig() {
    ttssim::Config c;
    c.initFields = {"TTSSIM-1.0", "1024", "100", "100", "100", "8000", "7", "8", "9", "10"};
    return c;
  }
  void SetUp() override { StartSim(DefaultConfig()); }
  void TearDown() override {
    if (d_ >= 0) RAXONET_EXIT(d_);
    sim_.reset();
  }
  void StartSim(const ttssim::Config& config) {
    if (d_ >= 0) RAXONET_EXIT(d_);
    d_ = -1;
    sim_ = std::make_unique<ttssim::Server>(config);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    port_ = std::to_string(sim_->port());
    d_ = RAXONET_INIT(2, 3, "127.0.0.1", port_.c_str(), 5, 5);
    ASSERT_GE(d_, 0) << "errno " << errno;
  }
  // Bytes the simulator received on the connection most recently accepted.
  std::string Last() const { return sim_->LastTranscript(); }

  std::unique_ptr<ttssim::Server> sim_;
  std::string port_;
  int d_ = -1;
};

// Raises the open-file limit to at least `want` (within the hard limit); false when it can't.
inline bool EnsureOpenFiles(rlim_t want) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= want) return true;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) return false;
  rl.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Tone the simulator makes for `text` with default values: 60 ms per byte, at least 200 ms.
inline std::size_t ToneBytes(std::size_t textBytes, int sampleRate = 8000) {
  std::size_t ms = std::max<std::size_t>(200, 60 * textBytes);
  return static_cast<std::size_t>(sampleRate) * ms / 1000 * 2;
}

}  // namespace raxonet_test
