// The shared test helpers hold what the tests that use them rely on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "log_capture.h"
#include "loopback_peer.h"
#include "refusing_port.h"

namespace {

// A test that runs across midnight still sees the lines written before and after the log moved
// to the new day's file.
TEST(LogCapture, ReadsEveryDaysFile) {
  vektest::LogCapture log;
  vek::Log().Print(vek::LOG_LEVEL_INFO, -1, "before midnight");
  ASSERT_EQ(vek::gVekLog.load()->ChangeDate(std::time(nullptr) + 24 * 60 * 60), nullptr);
  vek::Log().Print(vek::LOG_LEVEL_INFO, -1, "after midnight");
  const std::string text = log.Text();
  const auto before = text.find("before midnight");
  const auto after = text.find("after midnight");
  ASSERT_NE(before, std::string::npos) << text;
  ASSERT_NE(after, std::string::npos) << text;
  EXPECT_LT(before, after);
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int err = errno;
  close(fd);
  return r == 0 ? 0 : err;
}

// Binds `port` on every address the way our servers do (SO_REUSEADDR) and listens; 0 or errno.
int ServeOn(int fd, int port) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return errno;
  return 0;
}

TEST(HeldPorts, RefuseConnectionsAndOnlyAReservedOneCanBeServed) {
  vektest::RefusingPort refusing;
  vektest::ReservedPort reserved;
  ASSERT_NE(refusing.port, 0);
  ASSERT_NE(reserved.port, 0);
  EXPECT_EQ(ConnectTo(refusing.port), ECONNREFUSED);
  EXPECT_EQ(ConnectTo(reserved.port), ECONNREFUSED);

  int server = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ServeOn(server, refusing.port), EADDRINUSE);
  close(server);
  server = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ServeOn(server, reserved.port), 0);
  EXPECT_EQ(ConnectTo(reserved.port), 0);
  close(server);
}

TEST(LoopbackPeer, ExchangesBytesAndSeesTheClientLeave) {
  vektest::LoopbackPeer peer;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(peer.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(send(client, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(peer.Received(), "ping");
  peer.Send("pong");
  char buf[8] = {};
  EXPECT_EQ(recv(client, buf, sizeof buf - 1, 0), 4);
  EXPECT_STREQ(buf, "pong");
  EXPECT_FALSE(peer.ClientClosed(100));
  close(client);
  EXPECT_TRUE(peer.ClientClosed());
  EXPECT_FALSE(peer.Accept(50));  // nobody else connects: the wait ends
}

}  // namespace
