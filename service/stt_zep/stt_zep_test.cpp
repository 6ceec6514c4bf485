// The "ZEP" recogniser against the streaming recognition server simulator on loopback.
#include "stt_zep/stt_zep.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "refusing_port.h"
#include "zepsim.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // bound on waiting for the simulator to record an exchange

// A pattern that shows lost, repeated or swapped blocks: the i / 1600 term adds the block number,
// so byte 0 is 0 while byte 1600 is (20800 + 1) % 253 = 55.
std::vector<uint8_t> Audio(size_t n) {
  std::vector<uint8_t> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>((i * 13 + i / 1600) % 253);
  return a;
}

// Low byte first, whatever the host's byte order: 50 becomes 0x32 0x00.
std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Le32(int32_t v) {
  // Split as unsigned, so -1 becomes 0xFFFFFFFF and goes out as four 0xFF bytes.
  const auto u = static_cast<uint32_t>(v);
  return Le16(static_cast<int>(u & 0xFFFF)) + Le16(static_cast<int>(u >> 16));
}

// What the client must have sent for `audio`: header, blocks of 1600 bytes at most, final block.
std::string ExpectedRequest(const std::vector<uint8_t>& audio) {
  const std::string header = "SLANG=UTF-8&FTYPE=PCM&USER=callbotd&PARTIAL=FALSE";
  // The length prefix counts the header text alone, 49 bytes, not its own two.
  std::string out = Le16(static_cast<int>(header.size())) + header;
  // 1601 bytes give a block of 1600 and one of 1; empty audio skips the loop and leaves header and
  // final block.
  for (size_t at = 0; at < audio.size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, audio.size() - at);
    out += Le32(static_cast<int32_t>(n)) + Le16(50);
    out.append(reinterpret_cast<const char*>(audio.data() + at), n);
  }
  out += Le32(-1) + Le16(50) + std::string(16000, '\0');
  return out;
}

// The iterator's own descriptor is counted too, but equally in every call, so two counts can be
// compared.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using vektest::RefusingPort;

class SttZep : public ::testing::Test {
 protected:
  // Replaces the simulator of an earlier case, so a loop may call it once per case. Port 0 lets
  // the system pick a free port, which Settings then reads back.
  void Start(zepsim::Script script) {
    sim_ = std::make_unique<zepsim::Server>(std::move(script));
    std::string why;
    ASSERT_TRUE(sim_->Start("127.0.0.1", 0, &why)) << why;
  }
  ZepSettings Settings(std::chrono::milliseconds io = 2000ms) const {
    // Before Start there is no simulator and the port is 0, which RecognizeZep refuses.
    return ZepSettings{"127.0.0.1", sim_ ? sim_->port() : 0, io};
  }
  zepsim::Exchange OnlyExchange() const {
    // The simulator records the exchange on its own side, possibly after the client already has
    // its text, hence the wait before reading.
    EXPECT_TRUE(sim_->WaitForExchanges(1, kWait));
    const auto all = sim_->Exchanges();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? zepsim::Exchange{} : all[0];
  }

  std::unique_ptr<zepsim::Server> sim_;
};

TEST_F(SttZep, SendsTheWholeUtteranceInBlocksThenTheFinalBlockAndReadsTheText) {
  // The sizes cover a short last block (five full ones and 1280 bytes), exactly one full block, a
  // tail of a single byte, and no audio at all.
  for (size_t bytes : {size_t{9280}, size_t{1600}, size_t{1601}, size_t{0}}) {
    SCOPED_TRACE(bytes);
    // Taken before the simulator opens its sockets and compared after Stop, so both sides must
    // have closed theirs.
    const size_t fds = OpenDescriptors();
    Start({.code = 1, .text = "안녕하세요 상담원 연결"});
    const std::vector<uint8_t> audio = Audio(bytes);

    STTEngineResult r = RecognizeZep(audio, Settings());
    EXPECT_EQ(r.err, VEKERRSTTOK);
    EXPECT_EQ(r.text, "안녕하세요 상담원 연결");

    const zepsim::Exchange ex = OnlyExchange();
    EXPECT_EQ(ex.error, "");
    EXPECT_EQ(ex.user, "callbotd");
    EXPECT_EQ(ex.type, "PCM");
    EXPECT_EQ(ex.audioBlocks, (bytes + 1599) / 1600);
    EXPECT_EQ(ex.audioBytes, bytes);  // no tail is left out
    EXPECT_TRUE(ex.finalSeen);
    EXPECT_EQ(ex.speechFrame, 50);
    EXPECT_EQ(ex.finalBytes, 16000u);
    // Compared as a plain condition, so a mismatch prints the short message instead of thousands
    // of binary bytes.
    EXPECT_TRUE(ex.raw == ExpectedRequest(audio)) << "request bytes differ";
    sim_->Stop();
    EXPECT_EQ(OpenDescriptors(), fds);  // our connection is closed, the simulator's too
  }
}

TEST_F(SttZep, AssemblesAReplyThatArrivesInPieces) {
  // None of the listed pieces holds the ten-byte text, so the client has to join several reads.
  Start({.text = "0123456789", .pieces = {3, 4, 2}, .pieceGap = 20ms});
  STTEngineResult r = RecognizeZep(Audio(4000), Settings());
  EXPECT_EQ(r.err, VEKERRSTTOK);
  EXPECT_EQ(r.text, "0123456789");
}

TEST_F(SttZep, TheCaptureReachesTheServerOfTheSTTElement) {
  RegisterSTTEngine("ZEP", MakeZepEngine(2000ms));
  Start({.text = "네 맞습니다"});
  STTConfig conf;
  conf.Name = "ZEP";
  conf.SrcIP = "127.0.0.1";
  conf.Port = sim_->port();
  STTEngineResult r = RecognizeWith("ZEP", Audio(8000), conf);
  EXPECT_EQ(r.err, VEKERRSTTOK);
  EXPECT_EQ(r.text, "네 맞습니다");
  EXPECT_EQ(OnlyExchange().audioBytes, 8000u);

  // The engine is not registered again: the port is read from the configuration on each call, so
  // the change takes effect at once.
  conf.Port = 0;
  r = RecognizeWith("ZEP", Audio(8000), conf);
  EXPECT_EQ(r.err, VEKERRSTTFail);
  EXPECT_EQ(r.text, "");
}

// Every failure: an empty text, VEKERRSTTFail with a cause that says what went wrong, and no
// descriptor left open (counted once the in-process simulator has closed its own).
TEST_F(SttZep, FailuresEndTheUtteranceWithACause) {
  // The announced size 40000 does not fit the signed 16-bit field of the reply head and arrives as
  // 40000 - 65536 = -25536, while 3000 arrives unchanged and is over the limit.
  const struct {
    const char* name;
    zepsim::Script script;
    // The client's time-out: 200 ms against a reply delay of 3000 ms makes the silent case fail by
    // waiting.
    std::chrono::milliseconds io;
    const char* cause;  // a part of the cause; "" when it depends on where the hang-up lands
  } cases[] = {
      {"no reply head", {.closeAfterReplyBytes = 0}, 2000ms, "no reply"},
      {"silent past the time-out", {.replyDelay = 3000ms}, 200ms, "silent for 200 ms"},
      {"text cut short",
       {.text = "0123456789", .closeAfterReplyBytes = 8},
       2000ms,
       "did not arrive whole"},
      {"size over 2048", {.announcedSize = 3000}, 2000ms, "size 3000"},
      {"negative size", {.announcedSize = 40000}, 2000ms, "size -25536"},
      {"refusal", {.code = -3, .text = "busy"}, 2000ms, "code -3, busy"},
      {"nothing recognised", {.code = 0, .text = ""}, 2000ms, "recognised nothing"},
      {"hang-up after the header", {.hangUpAfterHeader = true}, 2000ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t fds = OpenDescriptors();
    Start(c.script);
    // 96000 bytes are 60 blocks, so a server that hangs up after the header may be noticed during
    // any send or only at the reply.
    STTEngineResult r = RecognizeZep(Audio(96000), Settings(c.io));
    EXPECT_EQ(r.err, VEKERRSTTFail);
    EXPECT_EQ(r.text, "");
    const std::string cause = r.err.Cause();
    // An empty part is found in any string, so the hang-up case checks just the error code and the
    // empty text.
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    sim_->Stop();
    EXPECT_EQ(OpenDescriptors(), fds);
  }
}

TEST_F(SttZep, BadSettingsAndAServerThatIsDownFailWithoutWaiting) {
  RefusingPort down;
  ASSERT_NE(down.port, 0);
  // The first three rows fail in the settings checks, before a socket exists; 65536 is the first
  // port past the range. Only the last row gets as far as connecting.
  const struct {
    ZepSettings settings;
    const char* cause;
  } cases[] = {
      {{"", 7000}, "srcIP"},
      {{"127.0.0.1", 0}, "port"},
      {{"127.0.0.1", 65536}, "port"},
      {{"127.0.0.1", down.port}, "cannot connect"},
  };
  for (const auto& c : cases) {
    const size_t fds = OpenDescriptors();
    STTEngineResult r = RecognizeZep(Audio(3200), c.settings);
    EXPECT_EQ(r.err, VEKERRSTTFail);
    EXPECT_NE(r.err.Cause().find(c.cause), std::string::npos) << r.err.Cause();
    EXPECT_EQ(OpenDescriptors(), fds);
  }
}

}  // namespace
}  // namespace vek
