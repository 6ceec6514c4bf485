/*
 * Checks the connect, receive and send primitives over real loopback TCP connections. A test
 * usually gets a connected pair, drives one primitive on the client side while the peer sends,
 * reads or closes, and then compares the return value and errno. Errno is read straight after the
 * call under test, before another call can change it. Several expected codes are written as plain
 * numbers, which pins the values that callers of the library see.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "refusing_port.h"
#include "test_support.h"

namespace {

using raxonet_test::Connected;
using vektest::LoopbackPeer;

TEST(raxonet_sock, ConnectMakesANonBlockingSocketThatResetsOnClose) {
  Connected c;
  EXPECT_TRUE(fcntl(c.sock, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(c.sock, F_GETFD) & FD_CLOEXEC);  // a program the caller starts never gets it
  linger lg{};
  socklen_t len = sizeof lg;
  ASSERT_EQ(getsockopt(c.sock, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
  // Linger switched on with zero seconds is what makes close send a reset and drop unsent data
  // instead of closing in the background.
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
}

TEST(raxonet_sock, ConnectFailures) {
  raxonet_test::LogCapture log;
  EXPECT_EQ(raxonet::RAXOSOCK_CONNECT(nullptr, "1", 1), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_TRUE(log.Contains("[-1] RAXOSOCK_CONNECT: 22: host or port is NULL: Invalid argument"));

  vektest::RefusingPort refusing;
  const std::string closedPort = std::to_string(refusing.port);
  EXPECT_EQ(raxonet::RAXOSOCK_CONNECT("127.0.0.1", closedPort.c_str(), 2), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  // The log line carries the mapped number and text, here 0 and "Unknown error", while errno keeps
  // the system's own code.
  EXPECT_TRUE(log.Contains("RAXOSOCK_CONNECT: 0: connect error: Unknown error"));

  EXPECT_EQ(raxonet::RAXOSOCK_CONNECT("no-such-host.invalid", "80", 2), -1);
  // Which resolver error comes back depends on the machine's network, so a range is accepted.
  EXPECT_GE(errno, 30010);
  EXPECT_LE(errno, 30014);
  EXPECT_TRUE(log.Contains("gethostbyname error"));
}

TEST(raxonet_sock, HostNamesAreResolved) {
  LoopbackPeer peer;
  int sock = raxonet::RAXOSOCK_CONNECT("localhost", std::to_string(peer.port()).c_str(), 5);
  ASSERT_GE(sock, 0);
  close(sock);
}

TEST(raxonet_sock, ConnectTimesOutWhenTheServerNeverAnswers) {
  // A listener whose accept queue is full drops further connection attempts unanswered.
  LoopbackPeer full(0);
  std::string port = std::to_string(full.port());
  std::vector<int> queued;
  int result = 0;
  // The kernel may complete a few connections that nobody accepts, so the loop runs until one
  // fails. The earlier sockets stay open to keep the queue full for the second check.
  for (int i = 0; i < 8 && result >= 0; ++i) {
    result = raxonet::RAXOSOCK_CONNECT("127.0.0.1", port.c_str(), 1);
    if (result >= 0) queued.push_back(result);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, 110);
  // A negative time-out means no wait at all.
  EXPECT_EQ(raxonet::RAXOSOCK_CONNECT("127.0.0.1", port.c_str(), -5), -1);
  // WaitFor turns -5 into a zero wait; the poll finds nothing ready and the code is the same 110.
  EXPECT_EQ(errno, 110);
  for (int s : queued) close(s);
}

TEST(raxonet_sock, ReadtlineStopsAtLineFeedOrAt1458Bytes) {
  Connected c;
  c.peer.Send("abc\r\nxyz\n");
  // Room for 1458 characters and the terminator, so a 2000-byte run leaves 2000 - 1458 = 542 bytes
  // unread.
  char buf[1459];
  EXPECT_EQ(raxonet::readtline(c.sock, buf, sizeof buf, 2), 5);
  EXPECT_STREQ(buf, "abc\r\n");
  EXPECT_EQ(raxonet::readtline(c.sock, buf, sizeof buf, 2), 4);
  EXPECT_STREQ(buf, "xyz\n");

  c.peer.Send(std::string(2000, 'a'));
  EXPECT_EQ(raxonet::readtline(c.sock, buf, sizeof buf, 2), 1458);
  EXPECT_EQ(std::string(buf), std::string(1458, 'a'));
  char rest[542];
  EXPECT_EQ(raxonet::readtn(c.sock, rest, sizeof rest, 2), 542);  // the rest stayed on the line
}

TEST(raxonet_sock, ReadtnTimeOutAndPeerClose) {
  Connected c;
  char buf[4];
  EXPECT_EQ(raxonet::readtn(c.sock, buf, 0, 1), 0);
  EXPECT_EQ(raxonet::readtn(c.sock, buf, 4, 1), -1);
  EXPECT_EQ(errno, 62);
  c.peer.Send("ab");
  c.peer.CloseServerSide();
  // Two of four bytes arrive before the end of the stream; the partial data is not reported, only
  // -1.
  EXPECT_EQ(raxonet::readtn(c.sock, buf, 4, 2), -1);
  EXPECT_EQ(errno, 104);
}

TEST(raxonet_sock, WritesockSendsEverything) {
  Connected c;
  std::string big(1 << 20, 'w');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  // The peer must drain while the client writes, otherwise full buffers would stall writesockn
  // until its wait runs out.
  std::thread reader([&] { got = c.peer.Received(500, 20000); });
  EXPECT_EQ(raxonet::writesockn(c.sock, big.data(), static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  reader.join();
  EXPECT_EQ(got, big);
  EXPECT_EQ(raxonet::writesockn(c.sock, big.data(), 0), 0);
}

TEST(raxonet_sock, WritingToAClosedPeerFailsWithoutSignal) {
  Connected c;
  c.peer.CloseServerSide();
  std::string data(1 << 16, 'x');
  int result = 0;
  // Early writes can succeed into the kernel's buffer before the reset arrives, hence the repeated
  // attempts.
  for (int i = 0; i < 50 && result >= 0; ++i)
    result = raxonet::writesockn(c.sock, data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(result, -1);  // the process is still alive: no SIGPIPE
}

}  // namespace
