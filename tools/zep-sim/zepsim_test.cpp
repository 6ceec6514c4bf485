// The simulator served over loopback to a plain socket client: what it answers, and how it ends
// each exchange.
#include "zepsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// 43 is the length of the text and must change with it.
const std::string kHeader = Le16(43) + "SLANG=UTF-8&FTYPE=PCM&USER=ab&PARTIAL=FALSE";
// Four FF bytes are the count -1, and 16000 is the shortest payload that gets an answer.
const std::string kFinal = std::string(4, '\xFF') + Le16(50) + std::string(16000, '\0');

int Dial(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each recv, so a server that never answers fails the test instead of hanging it.
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Put(int fd, const std::string& bytes) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the server writes until it half-closes.
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // The half-close, an error and the time-out all end the reading alike, so callers judge by the
    // bytes they got.
    if (n <= 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

// `count` is the total since the server started, not the number of new exchanges. If the wait
// fails, the result may be an older exchange or an empty one.
zepsim::Exchange LastExchange(const zepsim::Server& sim, std::size_t count) {
  EXPECT_TRUE(sim.WaitForExchanges(count, 20s));
  const auto all = sim.Exchanges();
  return all.empty() ? zepsim::Exchange{} : all.back();
}

TEST(zepsimServer, ReportsItsPortAndStopsInTheMiddleOfASlowReply) {
  // One byte goes out at once and the other 13 wait behind the 60 s gap, so Stop has to interrupt
  // that pause.
  zepsim::Server sim({.text = "0123456789", .pieces = {1}, .pieceGap = 60s});
  std::string error;
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, &error)) << error;
  ASSERT_NE(sim.port(), 0);
  const int fd = Dial(sim.port());
  ASSERT_GE(fd, 0);
  Put(fd, kHeader + kFinal);
  char first = 'x';
  ASSERT_EQ(recv(fd, &first, 1, 0), 1);  // the reply has begun; the rest is a minute away
  sim.Stop();
  sim.Stop();
  EXPECT_EQ(ReadToEnd(fd), "");
  const auto ex = LastExchange(sim, 1);
  EXPECT_EQ(ex.error, "reply cut short after 1 bytes");
  EXPECT_EQ(ex.header, "SLANG=UTF-8&FTYPE=PCM&USER=ab&PARTIAL=FALSE");
  close(fd);
  // port() keeps its number after Stop, so this dials the old port and finds no listener.
  EXPECT_LT(Dial(sim.port()), 0);
}

TEST(zepsimServer, PortInUseIsReported) {
  zepsim::Server first;
  ASSERT_TRUE(first.Start());
  zepsim::Server second;
  std::string error;
  // Start sets SO_REUSEADDR, but Linux still refuses to bind a port that another socket is
  // listening on.
  EXPECT_FALSE(second.Start("127.0.0.1", first.port(), &error));
  EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
}

TEST(zepsimServer, ReplyFollowsTheScript) {
  struct Case {
    const char* why;
    zepsim::Script script;
    std::string reply;
    std::string error;
  };
  // The s suffix keeps the zero bytes that would otherwise end the string. Some literals are split
  // because a hex escape swallows following hex digits: "\x00" run together with "ab" would be
  // read as one escape. Cutting at 10 bytes leaves the 4-byte head and six characters of text.
  const std::vector<Case> cases = {
      {"code and text",
       {.code = 1, .text = "0123456789"},
       "\x01\x00\x0A\x00"
       "0123456789"s,
       ""},
      {"negative code", {.code = -2, .text = "hi"}, "\xFE\xFF\x02\x00hi"s, ""},
      {"announced size",
       {.text = "abc", .announcedSize = 10},
       "\x00\x00\x0A\x00"
       "abc"s,
       ""},
      {"echo",
       {.textFor = [](const zepsim::Exchange& ex) { return ex.user + "/" + ex.type; }},
       "\x00\x00\x06\x00"
       "ab/PCM"s,
       ""},
      {"in pieces",
       {.text = "0123456789", .pieces = {4, 6, 4}, .pieceGap = 5ms},
       "\x00\x00\x0A\x00"
       "0123456789"s,
       ""},
      {"hang-up mid text",
       {.text = "0123456789", .closeAfterReplyBytes = 10},
       "\x00\x00\x0A\x00"
       "012345"s,
       "hung up after 10 reply bytes, as scripted"},
      {"hang-up before the head",
       {.closeAfterReplyBytes = 0},
       "",
       "hung up after 0 reply bytes, as scripted"},
  };
  zepsim::Server sim;
  ASSERT_TRUE(sim.Start());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].why);
    sim.SetScript(cases[i].script);
    const int fd = Dial(sim.port());
    ASSERT_GE(fd, 0);
    Put(fd, kHeader + kFinal);
    EXPECT_EQ(ReadToEnd(fd), cases[i].reply);
    // Has to come before the wait: the server records an exchange only after draining, which lasts
    // until the client closes or the time-out passes.
    close(fd);
    const auto ex = LastExchange(sim, i + 1);
    EXPECT_EQ(ex.error, cases[i].error);
    EXPECT_EQ(ex.replyBytes, cases[i].reply.size());
    EXPECT_EQ(ex.finalBytes, 16000u);
  }
}

TEST(zepsimServer, BytesAfterTheShortFinalPayloadAreCounted) {
  zepsim::Server sim;
  ASSERT_TRUE(sim.Start());
  const int fd = Dial(sim.port());
  ASSERT_GE(fd, 0);
  Put(fd, kHeader + std::string(4, '\xFF') + Le16(100) + std::string(25600, 'x'));
  // The reply is due after 16000 payload bytes; any of the other 9600 not yet read by then are
  // counted while draining.
  EXPECT_EQ(ReadToEnd(fd), "\x00\x00\x0B\x00hello world"s);
  close(fd);
  const auto ex = LastExchange(sim, 1);
  EXPECT_EQ(ex.finalBytes, 25600u);
  EXPECT_EQ(ex.speechFrame, 100);
  // 25606 is the 6-byte final head plus the 25600-byte payload.
  EXPECT_EQ(ex.raw.size(), kHeader.size() + 25606);
}

TEST(zepsimServer, UnfinishedOrMalformedRequestsEndTheExchange) {
  struct Case {
    std::string sent;
    zepsim::Script script;
    std::string error;
  };
  // The bytes 05 00 01 00 are 0x00010005, or 65541; reading only the low 16 bits would give a
  // valid count of 5. The last case sends a complete request, yet the scripted hang-up comes
  // before any answer.
  const std::vector<Case> cases = {
      {kHeader, {}, "client closed before the final block"},
      {kHeader + kFinal.substr(0, 100), {}, "client closed inside the final block"},
      {Le16(0), {}, "malformed request: bad header length 0"},
      {kHeader + "\x05\x00\x01\x00\x00\x00"s, {}, "malformed request: bad block head: count 65541"},
      {kHeader + kFinal, {.hangUpAfterHeader = true}, "hung up after the header, as scripted"},
  };
  zepsim::Server sim;
  ASSERT_TRUE(sim.Start());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].error);
    sim.SetScript(cases[i].script);
    const int fd = Dial(sim.port());
    ASSERT_GE(fd, 0);
    Put(fd, cases[i].sent);
    // Ends the sending side, so the server sees a closed client at once instead of waiting for its
    // time-out.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToEnd(fd), "");
    close(fd);
    const auto ex = LastExchange(sim, i + 1);
    EXPECT_EQ(ex.error, cases[i].error);
    EXPECT_EQ(ex.replyBytes, 0u);
  }
}

TEST(zepsimServer, SilentClientIsDroppedAfterTheIoTimeout) {
  zepsim::Server sim;
  sim.SetIoTimeout(100ms);
  ASSERT_TRUE(sim.Start());
  const int fd = Dial(sim.port());
  ASSERT_GE(fd, 0);
  // The socket is still open and nothing was sent, so only the time-out can end this exchange.
  EXPECT_EQ(LastExchange(sim, 1).error, "timed out waiting for the client");
  close(fd);
}

}  // namespace
