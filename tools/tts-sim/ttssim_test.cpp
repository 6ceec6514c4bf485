// The simulator on its own, spoken to over raw loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ttssim.h"

namespace {

using ttssim::Fault;
using ttssim::Server;

// A plain blocking client with bounded reads.
class Client {
 public:
  // A failed connect is only noted, because one test expects to be refused.
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the test program.
  void Send(const std::string& s) const { send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until `n` bytes arrived, the peer closed, or 2 s passed.
  std::string Read(std::size_t n) const {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buf[65536];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 50 ms so that the 2 s limit is checked again even when nothing arrives.
      if (poll(&p, 1, 50) != 1) continue;
      // Asks for no more than is still missing, so the bytes of a following reply stay in the
      // socket for the next call.
      ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Reads one byte at a time so that data after the line is left for Read. If the peer closes or
  // stays silent for 2 s, the result is a partial or empty line without '\n'.
  std::string Line() const {
    std::string out;
    while (out.empty() || out.back() != '\n') {
      std::string c = Read(1);
      if (c.empty()) break;
      out += c;
    }
    return out;
  }
  // Both an orderly end and a reset count as closed. A byte still waiting gives false and is
  // consumed, so read the expected replies first.
  bool Closed() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(ttssim_server, AnswersInitWithItsFields) {
  ttssim::Config config;
  config.initFields = {"V2", "8", "1", "2", "3", "16000", "-1"};
  Server sim(config);
  ASSERT_TRUE(sim.Start());
  ASSERT_NE(sim.port(), 0);
  Client c(sim.port());
  c.Send("INIT 0 1\r\n");
  // 13 characters of field values plus 6 colons make 19.
  EXPECT_EQ(c.Line(), "+OK 19\r\n");
  EXPECT_EQ(c.Read(19), "V2:8:1:2:3:16000:-1");
  // No wait is needed: the server records received bytes before it feeds them to the session, so
  // they are there once the reply is.
  EXPECT_EQ(sim.LastTranscript(), "INIT 0 1\r\n");
}

TEST(ttssim_server, StreamsTheAudioOfAnOpenText) {
  Server sim;
  ASSERT_TRUE(sim.Start());
  Client c(sim.port());
  // The 14th number is the text length, here 2 for "hi"; the text itself follows after the first
  // reply.
  c.Send("OPEN 0 0 273 -1 -1 -1 0 0 0 0 0 0 0 2 0 0\r\n");
  EXPECT_EQ(c.Line(), "+OK 0\r\n");
  c.Send("hi");
  EXPECT_EQ(c.Line().rfind("+OK 0 ", 0), 0u);
  EXPECT_EQ(sim.OpenChannels(), 1);
  std::size_t total = 0;
  for (;;) {
    c.Send("READ 1000\r\n");
    std::string line = c.Line();
    ASSERT_EQ(line.rfind("+OK ", 0), 0u) << line;
    std::size_t n = std::stoul(line.substr(4));
    if (n == 0) break;
    EXPECT_EQ(c.Read(n).size(), n);
    total += n;
  }
  // Two bytes at 60 ms each give 120 ms, which minMs raises to 200. At 8000 samples per second
  // that is 1600 samples, or 3200 bytes.
  EXPECT_EQ(total, 3200u);  // at least 200 ms of 8 kHz 16-bit audio
  c.Send("CLOSE\r\n");
  EXPECT_EQ(c.Line().rfind("+OK 0 ", 0), 0u);
  EXPECT_EQ(sim.OpenChannels(), 0);
}

TEST(ttssim_server, ErrorReplies) {
  Server sim;
  ASSERT_TRUE(sim.Start());
  {
    Client c(sim.port());
    // Three requests in one send: replies come back in request order, and the first two errors
    // leave the connection open.
    c.Send("READ 10\r\nCLOSE\r\nBOGUS\r\n");
    EXPECT_EQ(c.Line(), "-ERR 304\r\n");
    EXPECT_EQ(c.Line(), "-ERR 304\r\n");
    EXPECT_EQ(c.Line(), "-ERR 71\r\n");
  }
  {
    Client c(sim.port());
    c.Send("BUFFER 0 0 273\r\n");  // too few fields: refused and closed
    EXPECT_EQ(c.Line(), "-ERR 71\r\n");
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(sim.port());
    c.Send(std::string(5000, 'x'));  // no line end in sight
    EXPECT_EQ(c.Line(), "-ERR 71\r\n");
    EXPECT_TRUE(c.Closed());
  }
}

TEST(ttssim_server, ControlCommandsAndUdpStart) {
  Server sim;
  ASSERT_TRUE(sim.Start());
  ASSERT_EQ(sim.udpPort(), sim.port());
  Client c(sim.port());
  c.Send("STOP\r\nINIT 0 0\r\nSTAT\r\n");
  EXPECT_EQ(c.Line(), "+OK 0\r\n");
  EXPECT_EQ(c.Line(), "-ERR 300\r\n");
  // 2 is Status::kStopped.
  EXPECT_EQ(c.Line(), "+OK 2\r\n");

  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(sim.udpPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(udp, "START\r\n", 7, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(udp);
  // The datagram gets no answer, so the test watches the status. Sending STAT at once could
  // overtake the datagram and still report 2.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sim.status() != ttssim::Status::kRunning && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c.Send("STAT\r\nUSAGE 3\r\nCHANNEL\r\nQUIT\r\n");
  EXPECT_EQ(c.Line(), "+OK 1\r\n");
  EXPECT_EQ(c.Line(), "+OK 0 lang=3 open=0 maxopen=1024\r\n");
  // The 7 announces the data that follows: "open=0" and its line feed.
  EXPECT_EQ(c.Line(), "+OK 7 0\r\n");
  EXPECT_EQ(c.Read(7), "open=0\n");
  EXPECT_EQ(c.Line(), "+OK 0\r\n");
}

TEST(ttssim_server, FaultsApplyToTheirStepAfterTheirSkip) {
  Server sim;
  ASSERT_TRUE(sim.Start());
  // The first STAT passes, the second and third get the raw reply, and the fourth is normal again
  // because the fault is used up.
  sim.AddFault(Fault::Raw("STAT", "+OK 9\r\n").Skip(1).Times(2));
  Client c(sim.port());
  c.Send("STAT\r\nSTAT\r\nSTAT\r\nSTAT\r\n");
  EXPECT_EQ(c.Line(), "+OK 1\r\n");
  EXPECT_EQ(c.Line(), "+OK 9\r\n");
  EXPECT_EQ(c.Line(), "+OK 9\r\n");
  EXPECT_EQ(c.Line(), "+OK 1\r\n");

  sim.AddFault(Fault::Delay("QUIT", 50));
  sim.AddFault(Fault::Close("STOP"));
  auto start = std::chrono::steady_clock::now();
  c.Send("QUIT\r\n");
  EXPECT_EQ(c.Line(), "+OK 0\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  c.Send("STOP\r\n");
  EXPECT_TRUE(c.Closed());
}

TEST(ttssim_server, SideDataFollowsTheSpeechInFlagOrder) {
  Server sim;
  ASSERT_TRUE(sim.Start());
  Client c(sim.port());
  // 112 is 16 + 32 + 64, asking for highlight, lip-sync and bookmark data together. The text
  // length of 5 covers both sends below, so the server has to join them before it speaks.
  c.Send("BUFFER 0 0 273 -1 -1 -1 0 0 0 0 112 0 0 5 0 0\r\n");
  EXPECT_EQ(c.Line(), "+OK 0\r\n");
  c.Send("a bc");
  c.Send("d");
  std::string line = c.Line();
  // Five bytes at 60 ms give 300 ms, and at 16 bytes per ms that is 4800 bytes.
  ASSERT_EQ(line.rfind("+OK 4800 ", 0), 0u) << line;
  EXPECT_EQ(c.Read(4800).size(), 4800u);
  std::string hl = ttssim::HighlightData("a bcd");
  // Word 0 starts at offset 0 with length 1; word 1 starts at offset 2, after the blank, with
  // length 3.
  EXPECT_EQ(hl, "0 0 1\n1 2 3\n");
  EXPECT_EQ(c.Line().rfind("+HIGHLIGHT_OK " + std::to_string(hl.size()) + " ", 0), 0u);
  EXPECT_EQ(c.Read(hl.size()), hl);
  std::string lip = ttssim::LipsyncData("a bcd", 300);
  EXPECT_EQ(c.Line().rfind("+LIPSYNC_OK " + std::to_string(lip.size()) + " ", 0), 0u);
  EXPECT_EQ(c.Read(lip.size()), lip);
  std::string bookmark = ttssim::BookmarkData(300);
  EXPECT_EQ(c.Line().rfind("+BOOKMARK_OK " + std::to_string(bookmark.size()) + " ", 0), 0u);
  EXPECT_EQ(c.Read(bookmark.size()), bookmark);
}

TEST(ttssim_server, StopClosesEveryConnection) {
  auto sim = std::make_unique<Server>();
  ASSERT_TRUE(sim->Start());
  uint16_t port = sim->port();
  Client idle(port);
  Client streaming(port);
  streaming.Send("OPEN 0 0 273 -1 -1 -1 0 0 0 0 0 0 0 1 0 0\r\nx");
  // Waiting for this reply proves the loop has accepted the connection before Stop is called.
  EXPECT_EQ(streaming.Line(), "+OK 0\r\n");
  sim->Stop();
  sim->Stop();  // twice is fine
  EXPECT_TRUE(idle.Closed());
  sim.reset();
  // The listening socket is closed by now, so the connect is refused.
  Client refused(port);
  EXPECT_FALSE(refused.connected());
}

TEST(ttssim_server, TwoServersRunSideBySide) {
  Server a;
  Server b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  EXPECT_NE(a.port(), b.port());
  ttssim::Config taken;
  // The port already has a listener, so the bind must fail in spite of SO_REUSEADDR.
  taken.port = a.port();
  Server c(taken);
  std::string error;
  EXPECT_FALSE(c.Start(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
