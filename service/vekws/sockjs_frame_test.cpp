// What the client makes of the server's SockJS frames.
#include "vekws/sockjs_frame.h"

#include <gtest/gtest.h>

#include "vekws/ws_client.h"

namespace vek {
namespace {

using Kind = ServerFrame::Kind;

// Each row pairs one websocket text with the kind, CONNECTED flag and interval it must give;
// refused rows expect the defaults of a fresh ServerFrame.
TEST(SockJSFrame, ServerFrames) {
  struct Case {
    std::string text;
    Kind kind;
    bool connected;
    int64_t heartBeat;
  };
  const std::vector<Case> cases = {
      {"o", Kind::Open, false, 0},
      {"h", Kind::HeartBeat, false, 0},
      {R"(a["CONNECTED\nversion:1.1\nheart-beat:0,300\n\n\u0000"])", Kind::Messages, true, 300},
      {R"(a["CONNECTED\r\nheart-beat:5000,0\r\n\r\n\u0000"])", Kind::Messages, true, 0},
      {R"(a["MESSAGE\ndestination:/x\nheart-beat:0,300\n\nhi\u0000"])", Kind::Messages, false, 0},
      {R"(a["\n","CONNECTED\nheart-beat:0,700\n\n\u0000"])", Kind::Messages, true, 700},
      {R"(a["CONNECTED\n\nheart-beat:0,300\u0000"])", Kind::Messages, true, 0},  // in the body
      {R"(a["CONNECTED\nheart-beat:0,-5\n\n\u0000"])", Kind::Messages, true, 0},
      {R"(a["CONNECTED\nheart-beat:0,99999999999999999999\n\n\u0000"])", Kind::Messages, true, 0},
      {R"(a["CONNECTED\nheart-beat:0,400\nheart-beat:0,900\n\n\u0000"])", Kind::Messages, true,
       400},
      {std::string("CONNECTED\nheart-beat:0,500\n\n\0", 29), Kind::Messages, true, 500},  // raw
      {R"(c[3000,"Go away!"])", Kind::Close, false, 0},
      {"a[1]", Kind::Unknown, false, 0},
      {"a[", Kind::Unknown, false, 0},
      {"a{}", Kind::Unknown, false, 0},
      {"oo", Kind::Unknown, false, 0},
      {"", Kind::Unknown, false, 0},
      {"x", Kind::Unknown, false, 0},
  };
  for (const auto& c : cases) {
    ServerFrame f = ReadServerFrame(c.text);
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.connected, c.connected) << c.text;
    EXPECT_EQ(f.clientHeartBeatMs, c.heartBeat) << c.text;
  }
  EXPECT_EQ(ReadServerFrame(R"(c[3000,"Go away!"])").closeCode, 3000);
  // With both a message header and a body present, the header wins over "details".
  ServerFrame err = ReadServerFrame(R"(a["ERROR\nmessage:bad frame\n\ndetails\u0000"])");
  EXPECT_TRUE(err.stompError);
  EXPECT_EQ(err.errorText, "bad frame");
}

TEST(SockJSFrame, HeartBeatIntervalIsTheServersAskCappedAtTenSeconds) {
  WSClientOptions o;
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0}, {-1, 0}, {300, 300}, {10000, 10000}, {30000, 10000}, {20, 100}};
  // With the default options 20 is raised to the floor of 100, 30000 is cut to the cap of 10000,
  // and -1 counts as no heart-beat instead of being raised.
  for (auto [asked, every] : cases) {
    EXPECT_EQ(HeartBeatInterval(asked, o).count(), every) << asked;
  }
}

}  // namespace
}  // namespace vek
