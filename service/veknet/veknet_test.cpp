#include "veknet/veknet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vek {
namespace {

using namespace std::chrono_literals;

std::string Cause(const VekErr& e) { return e.Cause(); }

// A listening link on a free loopback port.
struct Server {
  VekTCPNet link;
  int port = 0;
  Server() {
    // Port 0 lets the kernel pick an unused port, so the number to dial is known only after Listen
    // and has to be read back from ListenerAddr.
    link.laddr = NewNetAddrWithIPPort("127.0.0.1", 0);
    EXPECT_EQ(link.Listen(), nullptr);
    port = link.ListenerAddr()->Port;
  }
};

// A raw peer socket, so that the bytes on the wire are under the test's control.
class RawPeer {
 public:
  explicit RawPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~RawPeer() { Close(); }
  void Send(const uint8_t* p, std::size_t n) {
    ASSERT_EQ(::send(fd_, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
  }
  void Send(std::string_view s) { Send(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Waits until everything sent has left the socket (nothing unsent queued), so that the next
  // Send goes out in a segment of its own.
  bool WaitSent() {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20us)) {
      int unsent = -1;
      if (::ioctl(fd_, SIOCOUTQNSD, &unsent) == 0 && unsent == 0) return true;
    }
    return false;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits until the task `tid` (0 until it is known) sleeps in poll, where every blocking call of a
// link waits, so that what the test does next meets a call already waiting. False after 10 s.
bool WaitBlockedInPoll(const std::atomic<pid_t>& tid) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (tid.load() == 0) continue;
    // The number of the system call the task is blocked in ("running" while it runs).
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) continue;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    if (number == SYS_ppoll) return true;
  }
  return false;
}

// Builds 340-byte packets whose contents depend on their position, so that a lost, repeated or
// shifted byte breaks the comparison. The first bytes of packets 0, 1 and 2 are 0, 45 and 90: for
// packet 1, 340 * 31 + 1 = 10541, whose low 8 bits are 45.
std::vector<uint8_t> Packets(int count) {
  std::vector<uint8_t> b(340 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 31 + i / 340) & 0xFF);
  return b;
}

TEST(VekTCPNetRead, ReturnsWholePacketsHoweverTheBytesAreSplit) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // sizes of the writes, repeated until all is sent
  } cases[] = {
      {"one byte at a time", {1}},
      {"339 then 1", {339, 1}},
      {"halves", {170}},
      {"seven at a time", {7}},
      {"three packets in one write", {1020}},
      {"500 then 180", {500, 180}},
      {"1 then 679", {1, 679}},
  };
  const auto bytes = Packets(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s;
    RawPeer peer(s.port);
    ASSERT_EQ(s.link.Accept(), nullptr);
    std::thread sender([&] {
      std::size_t at = 0;
      for (std::size_t k = 0; at < bytes.size(); ++k) {
        std::size_t n = std::min(c.chunks[k % c.chunks.size()], bytes.size() - at);
        peer.Send(bytes.data() + at, n);
        at += n;
        EXPECT_TRUE(peer.WaitSent());  // separate segments on the wire
      }
    });
    for (int k = 0; k < 3; ++k) {
      ReadResult r = s.link.Read(340);
      ASSERT_EQ(r.err, nullptr) << Cause(r.err);
      ASSERT_EQ(r.n, 340);
      ASSERT_TRUE(std::equal(r.data.begin(), r.data.end(), bytes.begin() + 340 * k)) << k;
    }
    sender.join();
  }
}

TEST(VekTCPNetRead, PeerClosingMidPacketIsAReadError) {
  Server s;
  RawPeer peer(s.port);
  ASSERT_EQ(s.link.Accept(), nullptr);
  auto bytes = Packets(1);
  peer.Send(bytes.data(), 100);
  peer.Close();
  ReadResult r = s.link.Read(340);
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(r.err, VEKERRNETReadError);
  EXPECT_TRUE(r.data.empty());
  EXPECT_NE(Cause(r.err).find("EOF"), std::string::npos) << Cause(r.err);
  EXPECT_FALSE(r.err.SystemError());  // the end of the stream is not the system's failure
}

TEST(VekTCPNetRead, DeadlineEndsAWaitingRead) {
  Server s;
  RawPeer peer(s.port);
  ASSERT_EQ(s.link.Accept(), nullptr);
  // The peer stays connected and silent, so only this deadline can end the read.
  ASSERT_EQ(s.link.SetDeadlineIn(100ms), nullptr);
  ReadResult r = s.link.Read(340);
  EXPECT_EQ(r.err, VEKERRNETReadError);
  EXPECT_NE(Cause(r.err).find("i/o timeout"), std::string::npos) << Cause(r.err);

  // A deadline already past fails at once, even with data waiting.
  peer.Send("x");
  ASSERT_EQ(s.link.SetReadDeadline(0), nullptr);
  EXPECT_EQ(s.link.Read(1).err, VEKERRNETReadError);
  // A timed-out read must neither close the link nor use up the waiting byte: once the deadline
  // lies ahead again, the same "x" is read.
  ASSERT_EQ(s.link.SetReadDeadline(60), nullptr);
  ReadResult ok = s.link.Read(1);
  ASSERT_EQ(ok.err, nullptr);
  EXPECT_EQ(ok.data, std::vector<uint8_t>{'x'});
}

TEST(VekTCPNetRead, CloseFromAnotherTaskWakesABlockedRead) {
  Server s;
  RawPeer peer(s.port);
  ASSERT_EQ(s.link.Accept(), nullptr);
  std::atomic<pid_t> reader{0};
  auto reading = std::async(std::launch::async, [&] {
    reader.store(gettid());
    return s.link.Read(340);
  });
  const bool blocked = WaitBlockedInPoll(reader);
  EXPECT_EQ(s.link.Close(), nullptr);
  EXPECT_TRUE(blocked);
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  ReadResult r = reading.get();
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(r.err, VEKERRNETReadError);
  // The link stays closed.
  EXPECT_EQ(s.link.Read(1).err, VEKERRNETReadError);
  EXPECT_EQ(s.link.Close(), VEKERRNETNotConnectError);
}

TEST(VekTCPNetRead, ReadSStopsAtTheLineEndOrAFullBuffer) {
  Server s;
  RawPeer peer(s.port);
  ASSERT_EQ(s.link.Accept(), nullptr);
  peer.Send("HEL");
  std::atomic<pid_t> reader{0};
  auto reading = std::async(std::launch::async, [&] {
    reader.store(gettid());
    return s.link.ReadS(0, "\r\n");
  });
  const bool blocked = WaitBlockedInPoll(reader);  // "HEL" taken, the rest awaited
  peer.Send("LO\r\n");
  ReadResult line = reading.get();
  EXPECT_TRUE(blocked);
  ASSERT_EQ(line.err, nullptr);
  EXPECT_EQ(line.n, 7);
  EXPECT_EQ(line.data.size(), 4096u);  // the whole buffer comes back
  EXPECT_EQ(std::string(line.data.begin(), line.data.begin() + 7), "HELLO\r\n");

  peer.Send("ABCDEFG");
  ReadResult full = s.link.ReadS(4, "\n");
  ASSERT_EQ(full.err, nullptr);
  EXPECT_EQ(full.n, 4);
  EXPECT_EQ(std::string(full.data.begin(), full.data.end()), "ABCD");

  peer.Close();
  ReadResult rest = s.link.ReadS(10, "\n");  // "EFG" then the end of the stream
  EXPECT_EQ(rest.n, -1);
  EXPECT_EQ(rest.err, VEKERRNETReadError);
}

TEST(VekTCPNetWrite, EmptyAndUnconnectedWrites) {
  VekTCPNet unconnected;
  // Even an empty write needs a connection. Here and in the connected case below n is 0, so only
  // err tells the two apart.
  WriteResult w = unconnected.Write({});
  EXPECT_EQ(w.n, 0);
  EXPECT_EQ(w.err, VEKERRNETNotConnectError);

  Server s;
  VekTCPNet client;
  client.laddr = NewNetAddrWithIPPort("127.0.0.1", s.port);
  // Connect succeeds although the server has not called Accept, because the kernel completes the
  // handshake for a listening socket.
  ASSERT_EQ(client.Connect(), nullptr);
  WriteResult empty = client.Write({});
  EXPECT_EQ(empty.n, 0);
  EXPECT_EQ(empty.err, nullptr);
}

TEST(VekTCPNetWrite, PeerThatHungUpGivesAWriteErrorNotASignal) {
  Server s;
  VekTCPNet client;
  client.laddr = NewNetAddrWithIPPort("127.0.0.1", s.port);
  ASSERT_EQ(client.Connect(), nullptr);
  ASSERT_EQ(s.link.Accept(), nullptr);
  ASSERT_EQ(s.link.Close(), nullptr);
  std::vector<uint8_t> chunk(64 * 1024, 7);
  WriteResult w;
  for (int i = 0; i < 1000 && !w.err; ++i) w = client.Write(chunk);
  EXPECT_EQ(w.n, -1);
  EXPECT_EQ(w.err, VEKERRNETWriteError);
  // The system's reason travels with the failure, not only in its text.
  const std::error_code why = w.err.SystemError();
  EXPECT_TRUE(why == std::errc::broken_pipe || why == std::errc::connection_reset) << why.message();
  EXPECT_NE(Cause(w.err).find("write tcp "), std::string::npos) << Cause(w.err);
}

TEST(VekTCPNetLink, DataFlowsBothWaysAndAddressesMatch) {
  Server s;
  VekTCPNet client;
  client.laddr = NewNetAddrWithIPPort("127.0.0.1", s.port);
  ASSERT_EQ(client.Connect(), nullptr);
  auto [accepted, err] = s.link.AcceptLink();
  ASSERT_EQ(err, nullptr);
  std::vector<uint8_t> msg(100000);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  // The message may not fit into the socket buffers, so writing and then reading on one thread
  // could block forever; the writer gets its own thread.
  std::thread writer([&] { EXPECT_EQ(client.Write(msg).n, 100000); });
  ReadResult r = accepted->Read(100000);
  writer.join();
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.data, msg);

  auto clientLocal = client.LocalAddr();
  auto serverPeer = accepted->RemoteAddr();
  ASSERT_TRUE(clientLocal && serverPeer);
  // Both ends must describe the same connection: the client's local address is what the server
  // sees as its peer, and the accepted link also keeps it in raddr.
  EXPECT_EQ(clientLocal->String(), serverPeer->String());
  EXPECT_EQ(client.RemoteAddr()->String(), "127.0.0.1:" + std::to_string(s.port));
  EXPECT_EQ(accepted->raddr->String(), serverPeer->String());
  EXPECT_EQ(client.SetLinger(1), nullptr);
}

TEST(VekTCPNetLink, OperationsWithoutTheirPrerequisite) {
  // A fresh link has no address, listener or connection. Listen and Connect report the unresolved
  // address and Accept has its own error, while CloseListener shares the not-connected error with
  // the calls that need a connection. The address getters return nothing instead of an error.
  VekTCPNet empty;
  EXPECT_EQ(empty.Listen(), VEKERRNETResolveAddrError);
  EXPECT_EQ(empty.Connect(), VEKERRNETResolveAddrError);
  EXPECT_EQ(empty.Accept(), VEKERRNETAcceptError);
  EXPECT_EQ(empty.Close(), VEKERRNETNotConnectError);
  EXPECT_EQ(empty.CloseListener(), VEKERRNETNotConnectError);
  EXPECT_EQ(empty.SetLinger(1), VEKERRNETNotConnectError);
  EXPECT_EQ(empty.SetDeadline(1), VEKERRNETNotConnectError);
  ReadResult r = empty.Read(340);
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(r.err, VEKERRNETNotConnectError);
  EXPECT_EQ(empty.ReadS(0, "\n").err, VEKERRNETNotConnectError);
  EXPECT_FALSE(empty.LocalAddr());
  EXPECT_FALSE(empty.RemoteAddr());
  EXPECT_FALSE(empty.ListenerAddr());
}

TEST(VekTCPNetLink, ListenAndConnectFailuresCarryTheirCause) {
  Server s;
  VekTCPNet second;
  second.laddr = NewNetAddrWithIPPort("127.0.0.1", s.port);
  // The first server still holds this port, so binding fails. The error kind says only that
  // listening failed; the step that failed is in the cause.
  VekErr listenErr = second.Listen();
  EXPECT_EQ(listenErr, VEKERRNETListenError);
  EXPECT_NE(Cause(listenErr).find("bind"), std::string::npos);

  int freePort = s.port;
  // Closing the listener leaves a port that was valid a moment ago with nobody listening on it,
  // which is how the refused connection below is produced.
  ASSERT_EQ(s.link.CloseListener(), nullptr);
  EXPECT_EQ(s.link.CloseListener(), VEKERRNETNotConnectError);
  VekTCPNet client;
  client.laddr = NewNetAddrWithIPPort("127.0.0.1", freePort);
  VekErr connectErr = client.Connect();
  EXPECT_EQ(connectErr, VEKERRNETConnectError);
  EXPECT_NE(Cause(connectErr).find("refused"), std::string::npos) << Cause(connectErr);

  VekTCPNet badPort;
  // 70000 does not fit a 16-bit port, so the result is an address error and not a connect error.
  badPort.laddr = NewNetAddrWithIPPort("127.0.0.1", 70000);
  EXPECT_EQ(badPort.Connect(), VEKERRNETResolveAddrError);
}

TEST(VekTCPNetLink, CloseListenerWakesABlockedAccept) {
  Server s;
  std::atomic<pid_t> acceptor{0};
  auto accepting = std::async(std::launch::async, [&] {
    acceptor.store(gettid());
    return s.link.Accept();
  });
  const bool blocked = WaitBlockedInPoll(acceptor);
  EXPECT_EQ(s.link.CloseListener(), nullptr);
  EXPECT_TRUE(blocked);
  ASSERT_EQ(accepting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(accepting.get(), VEKERRNETAcceptError);
}

TEST(VekTCPNetLink, OneListenerServesManyPeers) {
  Server s;
  RawPeer a(s.port), b(s.port);
  // AcceptLink returns a separate link for each peer and leaves s.link listening, so it can be
  // called again at once.
  auto [la, ea] = s.link.AcceptLink();
  auto [lb, eb] = s.link.AcceptLink();
  ASSERT_EQ(ea, nullptr);
  ASSERT_EQ(eb, nullptr);
  a.Send("a");
  b.Send("b");
  // Only the byte count is checked, so the test does not depend on which accepted link belongs to
  // which peer.
  EXPECT_EQ(la->Read(1).data.size() + lb->Read(1).data.size(), 2u);
}

}  // namespace
}  // namespace vek
