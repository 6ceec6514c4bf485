// What the call intake's tests share: the gateway's end of a connection on a plain socket, voice
// packets, a fixture with real sessions (their loops not running: the test takes the posted
// events from the sessions' queues itself), and waits for the events a test needs.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "gateway_records.h"
#include "log_capture.h"
#include "recorddata/recorddata.h"
#include "vekevent/vekevent.h"
#include "vekintake/vekintake.h"
#include "veksessionmanager/test_support/voice_read_test_support.h"

namespace vek::intaketest {

using namespace std::chrono_literals;

inline constexpr int kMaxSessions = 4;

using vektest::Eventually;

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// True once thread `tid` of this process is asleep in the kernel (blocked on a lock, a condition
// or a socket), within `limit`.
inline bool WaitUntilAsleep(pid_t tid, std::chrono::milliseconds limit = 10s) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return Eventually(
      [&] {
        std::ifstream in(path);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
      },
      limit);
}

// Bytes waiting in the receive queue of this host's TCP socket from local port `local` to
// remote port `remote` (loopback), or none when there is no such socket.
inline std::optional<long> ReceiveQueue(int local, int remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, localAddr, remoteAddr, state, queues;
    f >> slot >> localAddr >> remoteAddr >> state >> queues;
    auto port = [](const std::string& a) {
      return std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
    };
    if (port(localAddr) != local || port(remoteAddr) != remote) continue;
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

// The gateway's end of one connection, on a plain socket.
class GatewayConn {
 public:
  // Connects at once, or (`connectNow` false) only makes the socket, for Connect later.
  explicit GatewayConn(int port, bool connectNow = true) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connectNow) Connect();
  }
  ~GatewayConn() { Close(); }
  GatewayConn(const GatewayConn&) = delete;
  GatewayConn& operator=(const GatewayConn&) = delete;

  void Connect() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  void Send(std::span<const uint8_t> b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // True once the intake has closed its end (within `limit`).
  bool ClosedByPeer(std::chrono::milliseconds limit = 10s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char b;
    return ::recv(fd_, &b, 1, MSG_DONTWAIT) <= 0;
  }
  // This end's port, as the intake's end sees its peer.
  int LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }

 private:
  int port_;
  int fd_ = -1;
};

inline callsim::VoicePacket Packet(uint32_t station, uint32_t seq) {
  callsim::VoicePacketFields f;
  f.station = station;
  f.seq = seq;
  f.type = callsim::RX;
  return callsim::BuildVoicePacket(f, callsim::ConstantPayload(static_cast<int16_t>(seq)));
}

inline uint32_t SeqOf(const std::vector<uint8_t>& packet) {
  EXPECT_EQ(packet.size(), VOICE_DATA_LEN);
  return static_cast<uint32_t>(NewVoiceDataHDR(packet).Seq);
}

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 0; id < kMaxSessions; ++id) Drain(id);
  }
  void TearDown() override {
    if (intake) intake->Stop();
    for (int id = 0; id < kMaxSessions; ++id) Drain(id);
  }

  // One session per agent (session i serves entry i), each "voicegateway" unless named.
  void MakeSessions(const std::vector<std::pair<std::string, std::string>>& agents) {
    for (const auto& [name, action] : agents) {
      AgentConfig a;
      a.Name = name;
      a.Action = action;
      config.Agents.push_back(a);
    }
    for (std::size_t i = 0; i < config.Agents.size(); ++i) {
      owned.push_back(std::make_unique<VekSession>(static_cast<int>(i), &config.Agents[i]));
      sessions.push_back(owned.back().get());
    }
  }

  void Start(IntakeOptions options = {}) {
    options.zeroPortPicksFree = true;
    config.Server.CSConfig.IP = "127.0.0.1";
    config.Server.VoiceConfig.IP = "127.0.0.1";
    intake = StartCallIntake(config.Server, sessions, options);
    ASSERT_EQ(intake->Error(), nullptr);
    ASSERT_GT(intake->CallSignalPort(), 0);
    ASSERT_GT(intake->VoicePort(), 0);
  }

  static void Drain(int id) {
    EventH e;
    while (e.GetEvent(id).first) {
    }
  }

  // The next call signal posted to session `id`, waiting at most `limit`.
  static std::optional<CallSignal> NextSignal(int id, std::chrono::milliseconds limit = 5s) {
    EventH e;
    auto [ev, err] = e.WaitEvent(id, limit);
    if (!ev) return std::nullopt;
    const auto* cs = std::any_cast<CallSignal>(ev->Data.get());
    if (cs == nullptr) return std::nullopt;
    return *cs;
  }

  static bool QueueEmpty(int id) {
    EventSystem* q = GetMyEventSystem(id);
    return q != nullptr && q->GetJob().first < 0;
  }

  std::shared_ptr<AsyncVoiceSource> Voice(int id) {
    return sessions[static_cast<std::size_t>(id)]->GetVoiceNeter();
  }

  // True once the log holds `text` (within `limit`).
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return Eventually([&] { return log.Text().find(text) != std::string::npos; }, limit);
  }

  vektest::LogCapture log;
  VekConfig config;
  std::vector<std::unique_ptr<VekSession>> owned;
  std::vector<VekSession*> sessions;
  std::unique_ptr<CallIntake> intake;
};

}  // namespace vek::intaketest
