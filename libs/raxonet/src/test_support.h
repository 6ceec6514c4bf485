// Test helpers of the raxonet tests: a library socket connected to a scripted loopback peer, the
// in-process simulator, and the library log in a file (temporary directories and the peer itself
// come from testing/).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "loopback_peer.h"
#include "raxonet.h"
#include "raxonet_internal.h"
#include "tempdir.h"
#include "ttssim.h"

namespace raxonet_test {

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A client socket made by the library, connected to a scripted loopback peer.
struct Connected {
  vektest::LoopbackPeer peer;
  int sock = -1;
  Connected() {
    sock = raxonet::RAXOSOCK_CONNECT("127.0.0.1", std::to_string(peer.port()).c_str(), 5);
    EXPECT_GE(sock, 0);
    EXPECT_TRUE(peer.Accept());
  }
  ~Connected() {
    if (sock >= 0) close(sock);
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;
};

// The library log written to a file of a temp dir for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(int level = RAXONET_LOG_TRACE) : path_(dir_.File("raxonet.log")) {
    RAXONET_CLOSELOG();
    RAXONET_OPENLOG(level, path_.c_str(), 0, 0);
  }
  ~LogCapture() { RAXONET_CLOSELOG(); }
  std::string Text() const { return vektest::ReadWholeFile(path_); }
  const std::string& path() const { return path_; }
  bool Contains(const std::string& fragment) const {
    return Text().find(fragment) != std::string::npos;
  }

 private:
  vektest::TempDir dir_;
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
