/*
 * Runs a real CommandReceiver on a free loopback port and talks to it through a small client
 * socket. The records come from the service's own NewResponse, so the receiver's reading of the
 * layout is checked against the code that writes it. The tests cover pieces, cut and silent links,
 * early hand-over, parallel connections and shutdown; their 5 s waits are upper limits, not
 * expected durations.
 */
#include "command_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <thread>
#include <vector>

#include "recorddata/responsecs.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// A plain client socket, the way the service's command link reaches the gateway.
class Client {
 public:
  // A failed connect is recorded with EXPECT, as gtest's ASSERT macros cannot be used in a
  // constructor.
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without Nagle's algorithm a small piece goes out at once instead of waiting to be merged
    // with the next.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~Client() { Close(); }
  void Send(std::span<const uint8_t> b) {
    // MSG_NOSIGNAL turns a link closed by the receiver into a failed check; SIGPIPE would end the
    // whole test program.
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Reset so that the destructor does not close the number again after an explicit Close; it may
    // belong to another socket by then.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::vector<uint8_t> Audio(std::size_t n) {
  std::vector<uint8_t> a(n);
  // The pattern repeats every 251 bytes, which divides neither the 5000-byte pieces nor a 64 KiB
  // buffer, so a lost or swapped piece shows up in the comparison.
  for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(i % 251);
  return a;
}

TEST(CommandReceiver, ReceivesRecordAndAudioSentInPieces) {
  auto rx = CommandReceiver::Start();
  ASSERT_TRUE(rx);
  auto audio = Audio(16000);
  auto record = vek::NewResponse("agent-7", "0212345678", vek::TTS_COMMAND, vek::RC_SUCCESS,
                                 static_cast<int64_t>(audio.size()))
                    .GetData();
  {
    // The block's end closes the link, which is what triggers the hand-over with the default
    // options.
    Client c(rx->Port());
    c.Send(std::span(record).first(30));
    // The pause makes it likely that the record is read in two parts, 30 and 56 bytes.
    std::this_thread::sleep_for(5ms);
    c.Send(std::span(record).subspan(30));
    // 16000 bytes go out as three pieces of 5000 and one of 1000.
    for (std::size_t at = 0; at < audio.size(); at += 5000) {
      c.Send(std::span(audio).subspan(at, std::min<std::size_t>(5000, audio.size() - at)));
    }
  }
  auto cmd = rx->Next(5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->command, vek::TTS_COMMAND);
  EXPECT_EQ(cmd->resultCode, vek::RC_SUCCESS);
  EXPECT_EQ(cmd->payloadLen, 16000u);
  EXPECT_EQ(cmd->agentName, "agent-7");
  EXPECT_EQ(cmd->telNo, "0212345678");
  EXPECT_EQ(cmd->audio, audio);
  EXPECT_EQ(cmd->record, record);
  EXPECT_TRUE(cmd->peerClosed);
  EXPECT_FALSE(cmd->timedOut);
  EXPECT_TRUE(cmd->Complete());
  EXPECT_EQ(rx->Accepted(), 1u);
}

TEST(CommandReceiver, ShortOrSilentConnectionsAreReportedNotLost) {
  CommandReceiver::Options o;
  // Short, so that the silent connection below is reported well within the 5 s wait.
  o.idleTimeout = 200ms;
  auto rx = CommandReceiver::Start(o);
  ASSERT_TRUE(rx);
  auto record = vek::NewResponse("a", "", vek::BYE_COMMAND, vek::RC_SUCCESS, 100).GetData();

  Client cut(rx->Port());
  cut.Send(std::span(record).first(40));
  cut.Close();
  auto c1 = rx->Next(5s);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->recordBytes, 40u);
  EXPECT_TRUE(c1->peerClosed);
  EXPECT_FALSE(c1->Complete());

  // Stays open to the end of the test, so only the idle time-out can end its wait.
  Client silent(rx->Port());
  silent.Send(record);  // announces 100 bytes of audio that never come
  auto c2 = rx->Next(5s);
  ASSERT_TRUE(c2);
  EXPECT_TRUE(c2->timedOut);
  EXPECT_EQ(c2->command, vek::BYE_COMMAND);
  EXPECT_TRUE(c2->audio.empty());
  EXPECT_FALSE(c2->Complete());

  // Neither connection is reported a second time.
  EXPECT_FALSE(rx->Next(50ms));
}

TEST(CommandReceiver, HandsOverAsSoonAsTheAudioIsInWhenAsked) {
  CommandReceiver::Options o;
  o.handOverWhenComplete = true;
  auto rx = CommandReceiver::Start(o);
  ASSERT_TRUE(rx);
  auto audio = Audio(640);
  auto record = vek::NewResponse("a", "1", vek::DTMF_COMMAND, vek::RC_SUCCESS, 640).GetData();
  Client c(rx->Port());
  c.Send(record);
  c.Send(audio);
  auto cmd = rx->Next(5s);  // the link is still open
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->command, vek::DTMF_COMMAND);
  EXPECT_EQ(cmd->audio, audio);
  EXPECT_FALSE(cmd->peerClosed);
  EXPECT_TRUE(cmd->Complete());

  std::vector<uint8_t> extra(10, 1);
  c.Send(extra);
  c.Close();
  // The surplus is counted on the connection's thread, so the test polls for it, for about 5 s at
  // most.
  for (int i = 0; i < 500 && rx->SurplusBytes() < 10; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rx->SurplusBytes(), 10u);
}

TEST(CommandReceiver, ConnectionsAreServedSideBySide) {
  auto rx = CommandReceiver::Start();
  ASSERT_TRUE(rx);
  auto tts = vek::NewResponse("a", "", vek::TTS_COMMAND, vek::RC_SUCCESS, 4).GetData();
  auto bye = vek::NewResponse("a", "", vek::BYE_COMMAND, vek::RC_SUCCESS, 0).GetData();
  Client first(rx->Port());
  // Its audio is still due. If connections were served in turn, the second would wait behind it
  // for the default idle time-out of 10 s and the 5 s wait below would fail.
  first.Send(tts);  // stays open
  {
    Client second(rx->Port());
    second.Send(bye);
  }
  auto c1 = rx->Next(5s);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->command, vek::BYE_COMMAND);
  first.Send(std::vector<uint8_t>{1, 2, 3, 4});
  first.Close();
  auto c2 = rx->Next(5s);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->command, vek::TTS_COMMAND);
  EXPECT_EQ(c2->audio, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(CommandReceiver, StopsWhileConnectionsAreOpen) {
  auto rx = CommandReceiver::Start();
  ASSERT_TRUE(rx);
  Client idle(rx->Port());
  // The count rises under the same lock that adds the connection's task, so once it is 1 the
  // destructor has an open connection to end.
  for (int i = 0; i < 500 && rx->Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  rx.reset();  // must not wait for the idle time-out or the peer
  SUCCEED();
}

}  // namespace
}  // namespace callsim
