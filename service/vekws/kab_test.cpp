// The agent-assist messages, byte for byte, and what a server decodes from them.
#include "vekws/kab.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vek {
namespace {

constexpr int64_t kNow = 1700000000123;

// A fixed clock makes the bodies with a time stamp repeatable.
KAB Builder() {
  return KAB([] { return kNow; });
}

// Texts in the notation the server's documentation uses: \" is one quote, \\ one backslash, \n the
// two characters of the JSON escape.
TEST(KAB, TextsAreByteExact) {
  struct Case {
    const char* name;
    std::function<std::string(KAB&)> build;
    std::string expected;
  };
  // The lengths count the body before the outer escaping: IN gives 53 bytes and OUT 54, START 64
  // and END 62. Leaving out the message key with hello saves 18 bytes, from 80 to 62. The raw
  // literals hold the backslashes as they go over the wire.
  const std::vector<Case> cases = {
      {"Connect", [](KAB& k) { return k.Connect(); },
       R"(["CONNECT\naccept-version:1.1,1.0\nheart-beat:10000,10000\n\n\u0000"])"},
      {"Disconnect", [](KAB& k) { return k.Disconnect(); }, R"(["DISCONNECT\n\n\u0000"])"},
      {"Subscribe", [](KAB& k) { return k.Subscribe("A7"); },
       R"(["SUBSCRIBE\nid:sub-0\ndestination:/call-botd/command/A7\n\n\u0000"])"},
      {"RoomIn", [](KAB& k) { return k.RoomIn("R1", "A7"); },
       R"(["SEND\ndestination:/set/room\ncontent-length:53\n\n{\"room_id\":\"R1\",\"room_status\":\"IN\",\"counsellor\":\"A7\"}\u0000"])"},
      {"RoomOut", [](KAB& k) { return k.RoomOut("R1", "A7"); },
       R"(["SEND\ndestination:/set/room\ncontent-length:54\n\n{\"room_id\":\"R1\",\"room_status\":\"OUT\",\"counsellor\":\"A7\"}\u0000"])"},
      {"CallStart", [](KAB& k) { return k.CallStart("R1", "01012345678"); },
       R"(["SEND\ndestination:/set/call\ncontent-length:64\n\n{\"timestamp\":1700000000123,\"room_id\":\"R1\",\"call_status\":\"START\"}\u0000"])"},
      {"CallEnd", [](KAB& k) { return k.CallEnd("R1", "01012345678"); },
       R"(["SEND\ndestination:/set/call\ncontent-length:62\n\n{\"timestamp\":1700000000123,\"room_id\":\"R1\",\"call_status\":\"END\"}\u0000"])"},
      {"SendMessage", [](KAB& k) { return k.SendMessage("RX", "R1", "hello", 3); },
       R"(["SEND\ndestination:/set/counseling/message\ncontent-length:80\n\n{\"timestamp\":1700000000123,\"room_id\":\"R1\",\"seq\":3,\"txrx\":\"RX\",\"message\":\"hello\"}\u0000"])"},
      {"SendMessage, empty message", [](KAB& k) { return k.SendMessage("TX", "R1", "", 0); },
       R"(["SEND\ndestination:/set/counseling/message\ncontent-length:62\n\n{\"timestamp\":1700000000123,\"room_id\":\"R1\",\"seq\":0,\"txrx\":\"TX\"}\u0000"])"},
  };
  for (const auto& c : cases) {
    // A fresh builder for each case, so no text left by an earlier one can satisfy the checks.
    KAB k = Builder();
    std::string text = c.build(k);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(k.String(), text) << c.name;
    EXPECT_EQ(k.message, text) << c.name;
  }
  KAB k = Builder();
  EXPECT_EQ(k.Connect().size(), 69u);
  EXPECT_EQ(k.Disconnect().size(), 24u);
}

// The frame a server gets after decoding the outer JSON array, split into its parts.
struct Decoded {
  std::string command;
  std::map<std::string, std::string> headers;
  std::string body;
  bool nulAfterBody = false;
};

// Works only on frames with a content-length header, which Send writes: for a missing one the
// lookup yields an empty text and std::stoul throws. Command and headers are read line by line up
// to the empty line, and the body is then cut by length, not by searching for the NUL.
Decoded Decode(const std::string& text) {
  auto array = nlohmann::json::parse(text);
  EXPECT_TRUE(array.is_array() && array.size() == 1 && array[0].is_string()) << text;
  std::string frame = array[0].get<std::string>();
  Decoded d;
  std::size_t pos = frame.find('\n');
  d.command = frame.substr(0, pos);
  ++pos;
  for (;;) {
    std::size_t lf = frame.find('\n', pos);
    std::string line = frame.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.empty()) break;
    auto colon = line.find(':');
    d.headers.emplace(line.substr(0, colon), line.substr(colon + 1));
  }
  std::size_t length = std::stoul(d.headers["content-length"]);
  d.body = frame.substr(pos, length);
  // The body must be followed by exactly one NUL and then the end. A length counted after the
  // outer escaping would be too large and fail here.
  d.nulAfterBody = pos + length + 1 == frame.size() && frame[pos + length] == '\0';
  return d;
}

// Texts that JSON must escape reach the server exactly as they were, and content-length counts the
// body the server sees, in UTF-8 bytes.
TEST(KAB, InsertedTextsReachTheServerUnchanged) {
  const std::vector<std::string> texts = {
      "plain words",
      "she said \"yes\"",
      "a back\\slash and \\\" both",
      "통화내용이 녹음됩니다",
      "tab\there, line\nend, bell\x07, nul-free \x1f",
      "{\"looks\":\"like json\"}",
  };
  for (const auto& t : texts) {
    KAB k = Builder();
    Decoded d = Decode(k.SendMessage("RX", t, t, 7));
    EXPECT_EQ(d.command, "SEND");
    EXPECT_EQ(d.headers["destination"], "/set/counseling/message");
    EXPECT_TRUE(d.nulAfterBody) << t;
    auto body = nlohmann::json::parse(d.body);
    EXPECT_EQ(body["message"], t);
    EXPECT_EQ(body["room_id"], t);
    EXPECT_EQ(body["seq"], 7);
    EXPECT_EQ(body["txrx"], "RX");

    // Reuses the builder; `d` holds its own copies, so overwriting `message` does not touch it.
    Decoded room = Decode(k.RoomIn(t, t));
    EXPECT_TRUE(room.nulAfterBody) << t;
    auto roomBody = nlohmann::json::parse(room.body);
    EXPECT_EQ(roomBody["room_id"], t);
    EXPECT_EQ(roomBody["counsellor"], t);
  }
}

TEST(KAB, QuotesAndNonAsciiAreEscapedOnceInTheBodyAndAgainOutside) {
  KAB k = Builder();
  // Body: {"timestamp":...,"room_id":"R1","seq":1,"txrx":"TX","message":"a\"b\\c 한"}
  const std::string text = k.SendMessage("TX", "R1", "a\"b\\c 한", 1);
  // Here the body is 86 bytes: the last character of the message takes three bytes in UTF-8, each
  // escaped quote or backslash two.
  const std::string body =
      R"({"timestamp":1700000000123,"room_id":"R1","seq":1,"txrx":"TX","message":"a\"b\\c 한"})";
  // The \n written out after the number keeps a longer number with the same start from matching.
  EXPECT_NE(text.find("content-length:" + std::to_string(body.size()) + "\\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(\"message\":\"a\\\"b\\\\c 한\"})"), std::string::npos) << text;
}

TEST(KAB, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"cut \xEA\xB0", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
  };
  for (const auto& [in, out] : cases) {
    KAB kab([] { return 0; });
    const std::string& frame = kab.SendMessage("rx", "room", "<" + in + ">", 1);
    EXPECT_NE(frame.find("<" + out + ">"), std::string::npos) << frame;
  }
}

}  // namespace
}  // namespace vek
