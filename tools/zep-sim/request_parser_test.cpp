// The simulator's request decoder, fed from byte strings.
#include "request_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Shifting the unsigned value keeps the two's complement bytes, so -1 becomes FF FF FF FF, the
// final block's count.
std::string Le32(long v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((static_cast<unsigned long>(v) >> (8 * i)) & 0xFF));
  return s;
}

std::string Header(const std::string& text) { return Le16(static_cast<int>(text.size())) + text; }

// Returns what the last Feed said, not whether all succeeded. Empty input makes no call and gives
// true.
bool FeedAll(zepsim::RequestParser& p, const std::string& bytes, std::size_t piece) {
  bool ok = true;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string part = bytes.substr(at, piece);
    ok = p.Feed(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
  }
  return ok;
}

TEST(zepsimParser, SameResultWhateverThePieces) {
  // The second audio block is empty: it raises audioBlocks to 2 but leaves audioBytes at 3.
  const std::string request = Header("SLANG=UTF-8&FTYPE=PCM&USER=ab&PARTIAL=FALSE") + Le32(3) +
                              Le16(50) + "abc" + Le32(0) + Le16(50) + Le32(-1) + Le16(100) +
                              std::string(25600, 'z');
  // One-byte pieces split every field. The 4096-byte piece carries the header, both audio blocks
  // and the final head in a single Feed, so one call must pass through several stages.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7},
                            std::size_t{4096}, request.size()}) {
    SCOPED_TRACE(piece);
    zepsim::RequestParser p;
    EXPECT_TRUE(FeedAll(p, request, piece));
    EXPECT_EQ(p.header(), "SLANG=UTF-8&FTYPE=PCM&USER=ab&PARTIAL=FALSE");
    EXPECT_EQ(p.Field("USER"), "ab");
    EXPECT_EQ(p.Field("FTYPE"), "PCM");
    EXPECT_EQ(p.Field("PARTIAL"), "FALSE");
    EXPECT_EQ(p.Field("NOPE"), "");
    EXPECT_EQ(p.audioBlocks(), 2u);
    EXPECT_EQ(p.audioBytes(), 3u);
    EXPECT_TRUE(p.finalComplete());
    EXPECT_EQ(p.speechFrame(), 100);
    EXPECT_EQ(p.finalBytes(), 25600u);
  }
}

TEST(zepsimParser, StagesOfAnUnfinishedRequest) {
  struct Case {
    std::string bytes;
    zepsim::RequestParser::Stage stage;
    bool finalComplete;
  };
  using Stage = zepsim::RequestParser::Stage;
  const std::string h = Header("USER=a");
  // The second case announces six header bytes and brings three. The last two sit on either side
  // of kMinFinalBytes: 15999 bytes are not enough for an answer, 16000 are.
  const std::vector<Case> cases = {
      {"", Stage::kHeaderLength, false},
      {Le16(6) + "USE", Stage::kHeaderText, false},
      {h, Stage::kBlockHead, false},
      {h + Le32(10) + Le16(50) + "12345", Stage::kAudio, false},
      {h + Le32(-1) + Le16(50) + std::string(15999, 0), Stage::kFinal, false},
      {h + Le32(-1) + Le16(50) + std::string(16000, 0), Stage::kFinal, true},
  };
  for (const Case& c : cases) {
    zepsim::RequestParser p;
    EXPECT_TRUE(FeedAll(p, c.bytes, 3));
    EXPECT_EQ(p.stage(), c.stage);
    EXPECT_EQ(p.finalComplete(), c.finalComplete);
  }
}

TEST(zepsimParser, MalformedStreamsAreRefused) {
  const std::string h = Header("USER=a");
  // The limits are tested one step outside: 1023 against 1022, 32768 against 32767, and -2 next to
  // the valid -1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Le16(0), "bad header length 0"},
      {Le16(-5), "bad header length -5"},
      {Le16(1023), "bad header length 1023"},
      {h + Le32(-2) + Le16(0), "bad block head: count -2"},
      {h + Le32(32768) + Le16(0), "bad block head: count 32768"},
  };
  for (const auto& [bytes, why] : cases) {
    zepsim::RequestParser p;
    // The extra bytes arrive after the failure. Since FeedAll reports the last call, false here
    // shows that the parser stays broken, and the checks below that the first error is kept.
    EXPECT_FALSE(FeedAll(p, bytes + "more bytes", 1));
    EXPECT_EQ(p.stage(), zepsim::RequestParser::Stage::kBroken);
    EXPECT_EQ(p.error(), why);
  }
}

}  // namespace
