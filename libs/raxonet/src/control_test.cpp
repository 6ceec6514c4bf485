// RAXONET_CONTROL against the simulator and against an address where nothing listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "test_support.h"

namespace {

using ttssim::Fault;
using ttssim::Status;

// Runs RAXONET_CONTROL end to end and compares its return value, errno, log lines and the request
// text the simulator received. Control sends a command to the simulator on the fixture's port,
// while some tests call the function directly, for a missing host or a port without a TCP
// listener. A fault queued with AddFault stands in for the simulator's own reply to the named
// command. Since each call takes a control descriptor and gives it back itself, most tests end by
// checking that only the fixture's slot d_ is still in use.
class raxonet_control : public raxonet_test::SimFixture {
 protected:
  // The defaults suit commands that return no text; USAGE and CHANNEL need a buffer with room for
  // at least the NUL.
  int Control(int command, char* result = nullptr, int size = 0, int language = 0) {
    return RAXONET_CONTROL("127.0.0.1", port_.c_str(), 5, 5, command, result, size, language);
  }
  // No descriptor but the fixture's is left in use.
  void ExpectOnlyTheFixturesDescriptor() {
    // Eight slots are enough to show a leak: successive INITs fill the table from slot 0 upward,
    // so a descriptor left behind would lie close to the fixture's.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(raxonet::_tnetdb[i].bUsed, i == d_ ? 1 : 0) << i;
  }
};

TEST_F(raxonet_control, StatReturnsTheServersStatus) {
  // Preset to a nonzero value, so the later check proves that a successful call clears errno.
  errno = 3;
  EXPECT_EQ(Control(RAXONET_CONTROL_STAT), 1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Last(), "STAT\r\nQUIT\r\n");
  // The status is the second token of the reply line, so "+OK 3" returns 3.
  sim_->AddFault(Fault::Raw("STAT", "+OK 3\r\n"));
  EXPECT_EQ(Control(RAXONET_CONTROL_STAT), 3);
  ExpectOnlyTheFixturesDescriptor();
}

TEST_F(raxonet_control, ServiceCommandsChangeTheServersState) {
  struct Case {
    int command;
    const char* line;
    Status status;
  } cases[] = {{RAXONET_CONTROL_STOP, "STOP\r\n", Status::kStopped},
               {RAXONET_CONTROL_START, "START\r\n", Status::kRunning},
               {RAXONET_CONTROL_EXIT, "EXIT\r\n", Status::kExited},
               {RAXONET_CONTROL_RESTART, "RESTART\r\n", Status::kRunning}};
  // The order matters: from the second case on, each expected status differs from the one left by
  // the case before, so a command without effect would be noticed.
  for (const Case& c : cases) {
    EXPECT_EQ(Control(c.command), 0) << c.line;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Last(), c.line);  // no QUIT after these
    EXPECT_EQ(sim_->status(), c.status) << c.line;
  }
  Control(RAXONET_CONTROL_STOP);
  // 2 is the status of a stopped service, against 1 for the running one in the STAT test.
  EXPECT_EQ(Control(RAXONET_CONTROL_STAT), 2);
  char* speech = nullptr;
  EXPECT_EQ(RAXONET_BUFFER_S(d_, "hi", &speech, 273), -1);  // a stopped service refuses work
  // RAXONET_ERROR gives 300 both for a server error held in errno as -300 and for the library code
  // 30015.
  EXPECT_EQ(RAXONET_ERROR(), 300);
  ExpectOnlyTheFixturesDescriptor();
}

TEST_F(raxonet_control, UsageTextIsCopiedAndTerminated) {
  char small[4];
  // The filler makes a missing terminator visible. With four bytes the call copies min(text
  // length, 3) characters, "0 l", and puts the NUL in small[3].
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(Control(RAXONET_CONTROL_USAGE, small, sizeof small, 1), 0);
  EXPECT_EQ(std::string(small), "0 l");
  EXPECT_EQ(Last(), "USAGE 1\r\nQUIT\r\n");

  char big[256];
  // The language check rewrites 1042 to 0 through its pointer before the line is formatted, hence
  // "USAGE 0". The copied text keeps its line end.
  EXPECT_EQ(Control(RAXONET_CONTROL_USAGE, big, sizeof big, 1042), 0);
  EXPECT_EQ(std::string(big), "0 lang=0 open=0 maxopen=1024\r\n");
  EXPECT_EQ(Last(), "USAGE 0\r\nQUIT\r\n");

  raxonet_test::LogCapture log;  // a refused language is logged, and the command still goes out
  EXPECT_EQ(Control(RAXONET_CONTROL_USAGE, big, sizeof big, 12), 0);
  EXPECT_EQ(Last(), "USAGE 12\r\nQUIT\r\n");
  EXPECT_TRUE(log.Contains("Invalid Language or Speaker argument"));
}

TEST_F(raxonet_control, ChannelListAndItsCount) {
  // Open a channel on the fixture's descriptor, so that the list has exactly one entry to report.
  int ch = RAXONET_OPEN_S(d_, "hello", 273);
  ASSERT_GE(ch, 0);
  char text[256];
  EXPECT_EQ(Control(RAXONET_CONTROL_CHANNEL, text, sizeof text), 1);
  // A prefix test: what follows "ch=" is left open.
  EXPECT_EQ(std::string(text).rfind("open=1\nch=", 0), 0u) << text;
  EXPECT_EQ(Last(), "CHANNEL\r\nQUIT\r\n");
  RAXONET_CLOSE_S(ch);

  // In this reply 10 is the byte count of the data and 2, the third token, is the channel count
  // that the call returns. Five bytes of buffer hold "0123" and the NUL.
  sim_->AddFault(Fault::Raw("CHANNEL", "+OK 10 2\r\n0123456789"));
  char small[5];
  EXPECT_EQ(Control(RAXONET_CONTROL_CHANNEL, small, sizeof small), 2);
  EXPECT_EQ(std::string(small), "0123");

  // A list without data is an error, not a count of 0: the call fails with 61 although the
  // exchange and the QUIT both succeeded.
  sim_->AddFault(Fault::Raw("CHANNEL", "+OK 0 0\r\n"));
  raxonet_test::LogCapture log;
  EXPECT_EQ(Control(RAXONET_CONTROL_CHANNEL, small, sizeof small), -1);
  EXPECT_EQ(errno, 61);
  EXPECT_TRUE(log.Contains("[-1] RAXONET_CONTROL: 61: buffer is NULL: No data available"));
  ExpectOnlyTheFixturesDescriptor();
}

TEST_F(raxonet_control, RefusedCommands) {
  std::size_t before = sim_->Connections();
  char text[8];
  // 8 and 0 lie just outside the command range 1..7. The third case has a size but no buffer, the
  // fourth a buffer but no room for a NUL.
  struct Case {
    int command;
    char* result;
    int size;
    const char* logged;
  } cases[] = {
      {8, nullptr, 0, "[-1] RAXONET_CONTROL: 22: Invalid request: Invalid argument"},
      {0, nullptr, 0, "RAXONET_CONTROL: 22: Invalid request"},
      {RAXONET_CONTROL_USAGE, nullptr, 8,
       "[-1] RAXONET_CONTROL: 22: Value is NULL: Invalid argument"},
      {RAXONET_CONTROL_CHANNEL, text, 0, "RAXONET_CONTROL: 22: Value is NULL"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so that a message from an earlier case cannot satisfy this
    // one.
    raxonet_test::LogCapture log;
    EXPECT_EQ(Control(c.command, c.result, c.size), -1) << c.logged;
    EXPECT_EQ(errno, 22);
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
  }
  EXPECT_EQ(RAXONET_CONTROL(nullptr, "1", 1, 1, RAXONET_CONTROL_STAT, nullptr, 0, 0), -1);
  EXPECT_EQ(errno, 22);
  // All of these refusals come before the connect, so the simulator must have seen no new
  // connection.
  EXPECT_EQ(sim_->Connections(), before);
  ExpectOnlyTheFixturesDescriptor();
}

TEST_F(raxonet_control, StartReachesAServerThatRefusesConnectionsByUdp) {
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, and getsockname below reads it back.
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));  // no TCP listener on it

  errno = 5;
  EXPECT_EQ(RAXONET_CONTROL("127.0.0.1", port.c_str(), 2, 2, RAXONET_CONTROL_START, nullptr, 0, 0),
            0);
  EXPECT_EQ(errno, 0);
  pollfd p{udp, POLLIN, 0};
  // Bounds the wait: without a datagram the test fails after two seconds instead of blocking in
  // recv.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char buf[64];
  ssize_t n = recv(udp, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "START\r\n");

  raxonet_test::LogCapture log;
  // Only START falls back to UDP; STOP on the same port reports the failed connect.
  EXPECT_EQ(RAXONET_CONTROL("127.0.0.1", port.c_str(), 2, 2, RAXONET_CONTROL_STOP, nullptr, 0, 0),
            -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  // On Linux ECONNREFUSED is 111, which the error table lists as a number but not as a code, so
  // the lookup by code gives 0 and the message carries no specific text.
  EXPECT_TRUE(log.Contains("[-1] RAXONET_CONTROL: 0: connect error: Unknown error")) << log.Text();
  close(udp);
  ExpectOnlyTheFixturesDescriptor();
}

TEST_F(raxonet_control, UdpStartWakesTheSimulator) {
  // Stop the service first, so that the running status awaited below can only come from the
  // datagram.
  ASSERT_EQ(Control(RAXONET_CONTROL_STOP), 0);
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(sim_->udpPort());
  ASSERT_NE(sim_->udpPort(), 0);
  sendto(udp, "START\r\n", 7, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(udp);
  // The simulator handles the datagram on its own time, so poll its status for up to two seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sim_->status() != Status::kRunning && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sim_->status(), Status::kRunning);
  EXPECT_EQ(sim_->Datagrams(), std::vector<std::string>{"START\r\n"});
}

TEST_F(raxonet_control, ExchangeFailures) {
  raxonet_test::LogCapture log;
  sim_->AddFault(Fault::Error("STAT", 300));
  EXPECT_EQ(Control(RAXONET_CONTROL_STAT), -1);
  // A server error stands negated in errno, while the log shows the positive number.
  EXPECT_EQ(errno, -300);
  EXPECT_TRUE(
      log.Contains("[-1] RAXONET_CONTROL: 300: command send error: Service stopped, Try again"));
  // Here the STAT exchange itself succeeds, yet a failed QUIT makes the whole call fail and the
  // status is lost.
  sim_->AddFault(Fault::Error("QUIT", 71));
  EXPECT_EQ(Control(RAXONET_CONTROL_STAT), -1);
  EXPECT_EQ(errno, -71);
  EXPECT_TRUE(log.Contains("[-1] RAXONET_CONTROL: 71: QUIT error: Protocol error"));
  ExpectOnlyTheFixturesDescriptor();
}

}  // namespace
