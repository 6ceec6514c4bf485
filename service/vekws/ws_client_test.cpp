// The websocket client against the test agent-assist server (node-sockjs with a strict STOMP
// decoder) over loopback.
#include "vekws/ws_client.h"

#include <gtest/gtest.h>

#include "kab_peer.h"
#include "log_capture.h"
#include "loopback_peer.h"
#include "refusing_port.h"
#include "vekws/kab.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using State = WSClient::State;
using Records = std::vector<nlohmann::json>;

// The path has no "/websocket" ending, so the client builds the full SockJS URL, with `session` as
// its server number.
WSClientOptions To(uint16_t port, int session = 0) {
  WSClientOptions o;
  o.ip = "127.0.0.1";
  o.port = port;
  o.path = "/kab";
  o.sessionID = session;
  return o;
}

// The frames of the connection numbered `conn` (0: all).
Records Frames(const Records& all, int conn = 0) {
  Records out;
  for (const auto& r : vektest::FramesOf(all)) {
    if (conn == 0 || r["conn"] == conn) out.push_back(r);
  }
  return out;
}

// Counts the records with an "error" key; the tests expect zero to show that the server accepted
// all that was sent.
std::size_t Errors(const Records& all) {
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& r) { return r.contains("error"); }));
}

// The "seq" of every utterance message, in arrival order.
std::vector<int64_t> Seqs(const Records& frames) {
  std::vector<int64_t> out;
  for (const auto& f : frames) {
    // The default "" lets frames without a destination, such as CONNECT, be skipped instead of
    // throwing.
    if (f["headers"].value("destination", "") == "/set/counseling/message") {
      out.push_back(f["json"]["seq"].get<int64_t>());
    }
  }
  return out;
}

// The order matters: the reconnection test expects these four, in this sequence, at the start of
// the new connection.
std::vector<std::string> Greeting(KAB& k) {
  return {k.Connect(), k.Subscribe("agent7"), k.RoomIn("agent7", "A7"),
          k.CallStart("agent7", "0101")};
}

// Sends one message of each KAB builder over a real connection and compares what the server
// decoded, field by field, in the order of writing.
TEST(WSClient, EveryMessageDecodesAtTheServerAsBuilt) {
  vektest::KabPeer peer;
  WSClient client(To(peer.port()));
  client.Start({});
  ASSERT_TRUE(client.WaitFor(State::Connected, 5s));

  struct Case {
    std::string name;
    std::string text;
    std::string command;
    std::map<std::string, std::string> headers;
    nlohmann::json body;  // null: no body
  };
  KAB k;
  // The text passes through a JSON body inside a JSON string, so quotes, backslash and tab need
  // escaping twice. The Korean letters test multi-byte text, and {} would be taken for a
  // placeholder if the text were ever used as a format string.
  const std::string odd = "quote \" backslash \\ tab\t 한국어 {}";
  // The content-length of 53 is the size in bytes of
  // {"room_id":"R1","room_status":"IN","counsellor":"A7"}. For an empty utterance the expected
  // body has no "message" key at all.
  std::vector<Case> cases = {
      {"Connect",
       k.Connect(),
       "CONNECT",
       {{"accept-version", "1.1,1.0"}, {"heart-beat", "10000,10000"}},
       nullptr},
      {"Subscribe",
       k.Subscribe("agent7"),
       "SUBSCRIBE",
       {{"id", "sub-0"}, {"destination", "/call-botd/command/agent7"}},
       nullptr},
      {"RoomIn",
       k.RoomIn("R1", "A7"),
       "SEND",
       {{"destination", "/set/room"}, {"content-length", "53"}},
       {{"room_id", "R1"}, {"room_status", "IN"}, {"counsellor", "A7"}}},
      {"RoomOut with odd ids",
       k.RoomOut(odd, odd),
       "SEND",
       {{"destination", "/set/room"}},
       {{"room_id", odd}, {"room_status", "OUT"}, {"counsellor", odd}}},
      {"CallStart",
       k.CallStart("R1", "0101"),
       "SEND",
       {{"destination", "/set/call"}},
       {{"room_id", "R1"}, {"call_status", "START"}}},
      {"CallEnd",
       k.CallEnd("R1", "0101"),
       "SEND",
       {{"destination", "/set/call"}},
       {{"room_id", "R1"}, {"call_status", "END"}}},
      {"SendMessage",
       k.SendMessage("RX", "R1", odd, 4),
       "SEND",
       {{"destination", "/set/counseling/message"}},
       {{"room_id", "R1"}, {"seq", 4}, {"txrx", "RX"}, {"message", odd}}},
      {"SendMessage, empty",
       k.SendMessage("TX", "R1", "", 0),
       "SEND",
       {{"destination", "/set/counseling/message"}},
       {{"room_id", "R1"}, {"seq", 0}, {"txrx", "TX"}}},
      {"Disconnect", k.Disconnect(), "DISCONNECT", {}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(client.Write(c.text), nullptr) << c.name;
  // Errors count towards the total, so a frame the server refuses ends the wait and shows up in
  // the next check instead of running into the time-out.
  ASSERT_TRUE(peer.WaitUntil(
      [&](const Records& r) { return Frames(r).size() + Errors(r) >= cases.size(); }));
  Records all = peer.Records();
  EXPECT_EQ(Errors(all), 0u) << nlohmann::json(all).dump(1);
  Records frames = Frames(all);
  ASSERT_EQ(frames.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& f = frames[i];
    EXPECT_EQ(f["command"], c.command) << c.name;
    // Only the listed headers are compared; a frame may carry others.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(f["headers"][name], value) << c.name;
    if (c.body.is_null()) {
      EXPECT_EQ(f["body"], "") << c.name;
      continue;
    }
    // Only the keys of the body as built, in their order; the time stamp is the clock's.
    auto json = f["json"];
    if (json.contains("timestamp")) {
      EXPECT_GT(json["timestamp"].get<int64_t>(), 1600000000000) << c.name;
      json.erase("timestamp");
    }
    // Compares whole objects, so an unexpected extra key fails just as a missing one does.
    EXPECT_EQ(json, c.body) << c.name;
  }
  client.Close();
  EXPECT_EQ(client.GetState(), State::Closed);
}

TEST(WSClient, UrlHasTheSessionsServerIdAndAFreshSessionIdPerConnection) {
  vektest::KabPeer peer;
  // 1234 modulo 1000 gives the 234 in the expected prefix.
  WSClient client(To(peer.port(), 1234));
  client.Start({});
  ASSERT_TRUE(client.WaitFor(State::Connected, 5s));
  const std::string first = client.URL();
  // ws://127.0.0.1:PORT/kab/234/<8 of a-z0-9>/websocket (no std::regex: g++ 12 reports a false
  // maybe-uninitialized inside <regex> under AddressSanitizer)
  const std::string prefix = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/kab/234/";
  auto shaped = [&](const std::string& url) {
    // 8 is the length of the session id and 10 that of "/websocket". The length is tested first,
    // so the iterators below stay inside the string.
    if (url.size() != prefix.size() + 8 + 10 || !url.starts_with(prefix) ||
        !url.ends_with("/websocket")) {
      return false;
    }
    return std::all_of(url.begin() + static_cast<long>(prefix.size()),
                       url.begin() + static_cast<long>(prefix.size()) + 8,
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  };
  EXPECT_TRUE(shaped(first)) << first;
  ASSERT_TRUE(peer.Command("drop"));
  // The predicate ignores the server's records and uses the wait only to poll the client. The
  // count of 2 shows that the second handshake is complete, so URL() belongs to the new
  // connection.
  ASSERT_TRUE(peer.WaitUntil([&](const Records&) { return client.Connections() == 2; }));
  EXPECT_TRUE(shaped(client.URL())) << client.URL();
  EXPECT_NE(client.URL(), first);
  client.Close();

  // Session 5 must leave no trace in the URL, because this path takes no server number.
  WSClientOptions raw = To(peer.port(), 5);
  raw.path = "/kab/websocket";  // a raw websocket endpoint is used as it stands
  WSClient rawClient(raw);
  rawClient.Start({});
  ASSERT_TRUE(rawClient.WaitFor(State::Connected, 5s));
  EXPECT_EQ(rawClient.URL(), "ws://127.0.0.1:" + std::to_string(peer.port()) + "/kab/websocket");
}

TEST(WSClient, WriteWithoutConnectionOrEmptyIsRefused) {
  vektest::LogCapture log;
  vektest::RefusingPort refusing;
  WSClient down(To(static_cast<uint16_t>(refusing.port), 3));
  // The state is already Connecting here, so it is the missing Start that refuses the message.
  EXPECT_EQ(down.Write("[\"x\"]"), VEKERRWEBSOCKETNotConnectError);  // not started
  down.Start({});
  ASSERT_TRUE(down.WaitFor(State::Failed, 5s));
  EXPECT_EQ(down.Write("[\"x\"]"), VEKERRWEBSOCKETNotConnectError);
  down.Close();
  // Session 3 is padded to three digits, hence "/kab/003/". The random id follows, so the search
  // stops before it.
  EXPECT_NE(log.Text().find("vekws: Failed to Connect to host - ws://127.0.0.1:" +
                            std::to_string(refusing.port) + "/kab/003/"),
            std::string::npos)
      << log.Text();

  vektest::KabPeer peer;
  WSClient up(To(peer.port()));
  up.Start({});
  ASSERT_TRUE(up.WaitFor(State::Connected, 5s));
  EXPECT_EQ(up.Write(""), VEKERRInvalidParam);
  EXPECT_EQ(up.Write("[\"DISCONNECT\\n\\n\\u0000\"]"), nullptr);
  ASSERT_TRUE(peer.WaitUntil([](const Records& r) { return Frames(r).size() == 1; }));
  up.Close();
  EXPECT_EQ(up.Write("[\"x\"]"), VEKERRWEBSOCKETNotConnectError);  // after the call
  EXPECT_EQ(Errors(peer.Records()), 0u);
}

// A server that takes the TCP connection but never answers the websocket handshake.
TEST(WSClient, ConnectTimeOutCoversTheHandshake) {
  vektest::LogCapture log;
  vektest::LoopbackPeer silent;
  WSClientOptions o = To(silent.port());
  // Shorter than the default 3000 ms, to keep the test quick and well inside the 5 s wait.
  o.connectTimeout = 300ms;
  WSClient client(o);
  client.Start({});
  // Shows that the TCP connect went through, so the time-out below must have struck during the
  // handshake.
  EXPECT_TRUE(silent.Accept());
  ASSERT_TRUE(client.WaitFor(State::Failed, 5s));
  EXPECT_NE(log.Text().find("vekws: Failed to Connect to host - ws://"), std::string::npos);
  // This wording comes from the `timedOut` flag; without it the log would show the error of the
  // socket that the deadline closed.
  EXPECT_NE(log.Text().find("timed out"), std::string::npos) << log.Text();
}

TEST(WSClient, HeartBeatsAtTheIntervalTheServerAsks) {
  vektest::KabPeer peer(200);
  KAB k;
  WSClient client(To(peer.port()));
  // The CONNECT frame has to be sent, because the interval arrives in the CONNECTED frame that
  // answers it.
  client.Start({k.Connect()});
  auto beats = [](const Records& r) {
    std::vector<int64_t> at;
    for (const auto& e : r) {
      if (e.value("kind", "") == "heartbeat") at.push_back(e["t"].get<int64_t>());
    }
    return at;
  };
  // Four heart-beats give three gaps, enough for a median that one late read does not shift much.
  ASSERT_TRUE(peer.WaitUntil([&](const Records& r) { return beats(r).size() >= 4; }));
  std::vector<int64_t> at = beats(peer.Records());
  // Not more often than asked (give or take the server's timer resolution). The server stamps
  // each when it reads it, so one read late makes one gap long and the next short: the median.
  EXPECT_GE(vektest::MedianGap(at), 180) << ::testing::PrintToString(at);
  client.Close();
  EXPECT_EQ(Errors(peer.Records()), 0u);

  // A server that asks for none gets none.
  vektest::KabPeer quiet(0);
  WSClient other(To(quiet.port()));
  other.Start({k.Connect()});
  ASSERT_TRUE(quiet.WaitUntil([](const Records& r) { return Frames(r).size() == 1; }));
  other.Close();
  EXPECT_TRUE(beats(quiet.Records()).empty());
}

TEST(WSClient, ADroppedConnectionIsMadeAgainAndWhatWasHeldFollowsTheGreeting) {
  vektest::LogCapture log;
  vektest::KabPeer peer;
  KAB k;
  WSClient client(To(peer.port()));
  client.Start(Greeting(k));
  ASSERT_TRUE(client.WaitFor(State::Connected, 5s));
  EXPECT_EQ(client.Write(k.SendMessage("RX", "agent7", "one", 1)), nullptr);
  // Waits until the first utterance has arrived, so it cannot still be in flight when the server
  // goes down and be sent twice.
  ASSERT_TRUE(peer.WaitUntil([](const Records& r) { return Seqs(Frames(r)).size() == 1; }));

  ASSERT_TRUE(peer.Command("down"));
  // From this state on nothing can be written, so utterances 2 to 5 are sure to go through the
  // hold.
  ASSERT_TRUE(client.WaitFor(State::Reconnecting, 5s));
  for (int seq = 2; seq <= 5; ++seq) {
    EXPECT_EQ(client.Write(k.SendMessage("RX", "agent7", "held " + std::to_string(seq), seq)),
              nullptr);
  }
  ASSERT_TRUE(peer.Command("up"));
  // The longer limit leaves room for the backoff, which grows to 5 s between attempts.
  ASSERT_TRUE(peer.WaitUntil([](const Records& r) { return Seqs(Frames(r)).size() == 5; }, 15s));
  client.Close({k.CallEnd("agent7", ""), k.RoomOut("agent7", "A7"), k.Disconnect()});

  Records all = peer.Records();
  EXPECT_EQ(Errors(all), 0u);
  // Each number once and in order across both connections: nothing lost, repeated or overtaken.
  EXPECT_EQ(Seqs(Frames(all)), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // The new connection: the greeting again, then the held messages in order, then the end.
  Records second = Frames(all, Frames(all).back()["conn"].get<int>());
  // Reduces each frame to a short label so the whole sequence can be compared at once. The
  // connection number is taken from the last frame received, not assumed to be 2.
  std::vector<std::string> shape;
  for (const auto& f : second) {
    std::string what = f["command"];
    if (f.contains("json")) {
      const auto& j = f["json"];
      // Utterances are told by "seq", room messages by "room_status", and what is left must be a
      // call message.
      what += j.contains("seq")           ? " " + std::to_string(j["seq"].get<int>())
              : j.contains("room_status") ? " room " + j["room_status"].get<std::string>()
                                          : " call " + j["call_status"].get<std::string>();
    }
    shape.push_back(what);
  }
  EXPECT_EQ(shape,
            (std::vector<std::string>{"CONNECT", "SUBSCRIBE", "SEND room IN", "SEND call START",
                                      "SEND 2", "SEND 3", "SEND 4", "SEND 5", "SEND call END",
                                      "SEND room OUT", "DISCONNECT"}));
  EXPECT_GE(client.Connections(), 2);
  EXPECT_NE(log.Text().find("Agent-assist connection lost"), std::string::npos);
  EXPECT_EQ(log.Text().find("lost at call end"), std::string::npos);
}

// While the server is away the client holds at most 256 messages or 1 MiB, dropping the oldest
// with one WARN line that counts them.
TEST(WSClient, TheHoldKeepsTheNewestWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t textBytes;  // size of each recognised text
    int messages;
  };
  // The first row reaches the limit of 256 messages with small texts. The second reaches the byte
  // limit first: 300 texts of 6000 bytes come to 1.8 million, over the 1048576 allowed.
  const std::vector<Case> cases = {{"message count", 10, 300}, {"bytes", 6000, 300}};
  for (const auto& c : cases) {
    vektest::LogCapture log;
    vektest::KabPeer peer;
    KAB k;
    WSClient client(To(peer.port()));
    client.Start({k.Connect()});
    ASSERT_TRUE(client.WaitFor(State::Connected, 5s)) << c.name;
    ASSERT_TRUE(peer.Command("down"));
    ASSERT_TRUE(client.WaitFor(State::Reconnecting, 5s)) << c.name;
    std::size_t size = 0;
    for (int seq = 1; seq <= c.messages; ++seq) {
      const std::string& m = k.SendMessage("TX", "agent7", std::string(c.textBytes, 'x'), seq);
      // The last size can stand for all that are kept. In the bytes case at most 1048576 / 6000 =
      // 174 fit, so the kept numbers start at 127 or later and all have three digits.
      size = m.size();
      EXPECT_EQ(client.Write(m), nullptr);
    }
    // Whichever limit is tighter decides. In the first case that is 256, so 300 - 256 = 44
    // messages are dropped.
    const std::size_t kept = std::min<std::size_t>(256, (1024 * 1024) / size);
    ASSERT_TRUE(peer.Command("up"));
    ASSERT_TRUE(
        peer.WaitUntil([&](const Records& r) { return Seqs(Frames(r)).size() == kept; }, 15s))
        << c.name;
    client.Close();
    std::vector<int64_t> expected;
    // The newest ones survive: with 256 kept, the list runs from 300 - 256 + 1 = 45 to 300.
    for (int seq = c.messages - static_cast<int>(kept) + 1; seq <= c.messages; ++seq) {
      expected.push_back(seq);
    }
    EXPECT_EQ(Seqs(Frames(peer.Records())), expected) << c.name;
    const std::string dropped =
        std::to_string(c.messages - static_cast<int>(kept)) + " oldest messages dropped";
    const std::string text = log.Text();
    EXPECT_NE(text.find(dropped), std::string::npos) << c.name << "\n" << text;
    // The first and last match being the same position proves that there is a single WARN line,
    // not one per dropped message.
    EXPECT_EQ(text.find("oldest messages dropped"), text.rfind("oldest messages dropped"));
  }
}

TEST(WSClient, MessagesStillHeldAtCallEndAreCountedAsLost) {
  vektest::LogCapture log;
  vektest::KabPeer peer;
  KAB k;
  WSClientOptions o = To(peer.port());
  // Close makes one last connection attempt, and this bounds how long the test waits for it.
  o.connectTimeout = 500ms;
  WSClient client(o);
  client.Start({k.Connect()});
  ASSERT_TRUE(client.WaitFor(State::Connected, 5s));
  ASSERT_TRUE(peer.Command("down"));
  ASSERT_TRUE(client.WaitFor(State::Reconnecting, 5s));
  for (int seq = 1; seq <= 5; ++seq) {
    (void)client.Write(k.SendMessage("RX", "agent7", "late", seq));  // held while reconnecting
  }
  // The farewell is queued as a sixth message but is not an utterance, so the log line must still
  // say 5.
  client.Close({k.Disconnect()});
  EXPECT_EQ(client.GetState(), State::Closed);
  EXPECT_NE(log.Text().find("Agent-assist: 5 messages lost at call end"), std::string::npos)
      << log.Text();
}

}  // namespace
}  // namespace vek
