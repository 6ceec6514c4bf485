// "RAXONET": synthesis by a TTS server through the raxonet library, against the in-process
// simulator on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"  // the simulator's tone, to compare what came back byte for byte
#include "audio_measure.h"
#include "speech_options.h"
#include "tts/tts.h"
#include "ttssim.h"

namespace vek {
namespace {

using vektest::Seconds;
using vektest::TtsConf;
using Kind = ttssim::Fault::Kind;

// Drives the RAXONET engine through TTS() against a simulator that the fixture starts for each
// test. Faults tied to a protocol step make the simulator answer with an error, raw bytes or a
// broken connection, and the tests compare the cause text that comes out. Successful speech is
// compared with a tone computed here from the text's length, and the transcript and connection
// count show what the server was sent.
ttssim::Fault MakeFault(const char* step, Kind kind, std::string raw = "", int code = 0) {
  ttssim::Fault f;
  f.step = step;
  f.kind = kind;
  f.raw = std::move(raw);
  f.code = code;
  return f;
}

class TtsRaxonet : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
    // server.
    ASSERT_TRUE(server_.Start(&error)) << error;
  }
  TTSConfig Conf() const { return TtsConf("RAXONET", "", "127.0.0.1", server_.port()); }
  // What the simulator speaks for `text` with its default settings (a 440 Hz tone of 60 ms per
  // byte, at least 200 ms).
  static std::vector<uint8_t> ToneFor(const std::string& text) {
    // The length counts UTF-8 bytes, not characters: "hello" gives 5 * 60 = 300 ms, while a 3-byte
    // text would give 180 and is raised to 200.
    int ms = std::max(200, 60 * static_cast<int>(text.size()));
    std::string pcm = ttssim::Tone(440, ms, 8000, -1);
    return {pcm.begin(), pcm.end()};
  }

  ttssim::Server server_;
};

TEST_F(TtsRaxonet, ReturnsTheServersSpeechUnchanged) {
  const std::string text = "<speak>안녕하세요 & <break time=\"1s\"/> 반갑습니다</speak>";
  TTSResult r = TTS(Conf(), text, 8000);
  const std::string cause = r.err.Cause();
  ASSERT_EQ(r.err, nullptr) << cause;
  EXPECT_EQ(r.audio, ToneFor(text));
  EXPECT_TRUE(cause.empty());
  // One BUFFER request for 8 kHz 16-bit PCM (format 273) with the server's default voice
  // settings (-1) and no side data, then the announcement exactly as given.
  ASSERT_EQ(server_.Connections(), 1u);
  // The size field counts bytes too: the five syllables of "안녕하세요" alone make 15.
  EXPECT_EQ(server_.LastTranscript(), "BUFFER 0 0 273 -1 -1 -1 -1 -1 -1 -1 0 0 0 " +
                                          std::to_string(text.size()) + " 0 0 0\r\n" + text);
}

TEST_F(TtsRaxonet, OtherRatesAreResampledFromTheServers8kHz) {
  TTSResult r = TTS(Conf(), "hello there", 16000);
  ASSERT_EQ(r.err, nullptr);
  // The 11 bytes of text give a 660 ms tone, about 10,560 samples at 16 kHz; the tolerance of 5 ms
  // is 80 samples.
  EXPECT_NEAR(Seconds(r.audio, 16000), Seconds(ToneFor("hello there"), 8000), 0.005);
}

// The cases cover the forms a reason can take: a server code arrives as a negative errno (-300
// becomes "-ERR 300"), a system or library error as a positive one, and an "-ERR" without a number
// as 0.
TEST_F(TtsRaxonet, ServerFailuresCarryTheirCause) {
  struct Case {
    ttssim::Fault fault;
    const char* cause;
  } cases[] = {
      {MakeFault("BUFFER", Kind::kError, "", 300), ": -ERR 300 (Service stopped, Try again)"},
      {MakeFault("PAYLOAD", Kind::kError, "", 304),
       ": -ERR 304 (Channel not opened, or Channel closed)"},
      {MakeFault("PAYLOAD", Kind::kCloseMidData), ": error 104 (Connection reset by peer)"},
      {MakeFault("PAYLOAD", Kind::kRaw, "HELLO\r\n"), ": error 71 (Protocol error)"},
      {MakeFault("PAYLOAD", Kind::kRaw, "-ERR busy\r\n"), ": failed without an error code"},
  };
  const std::string where = "TTS server 127.0.0.1:" + std::to_string(server_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // A fault left over from the previous case could otherwise answer this request.
    server_.ClearFaults();
    server_.AddFault(c.fault);
    TTSResult r = TTS(Conf(), "hello", 8000);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, where + c.cause);
  }
}

TEST_F(TtsRaxonet, NoSpeechFromTheServerIsNoVoice) {
  // A success reply announcing zero bytes is not a failed call: the engine returns ok without
  // audio, and that becomes the "empty" error.
  server_.AddFault(MakeFault("PAYLOAD", Kind::kRaw, "+OK 0 0.010\r\n"));
  TTSResult r = TTS(Conf(), "hello", 8000);
  EXPECT_EQ(r.err, VEKERRTTSFailEmpty);
  EXPECT_TRUE(r.audio.empty());
}

TEST_F(TtsRaxonet, ServerDownOrNotConfigured) {
  // Noted before the stop, so that the first case connects to a port where nothing listens any
  // more. The other cases are refused by the configuration checks before any connection.
  const int port = server_.port();
  server_.Stop();
  struct Case {
    TTSConfig conf;
    std::string cause;
  } cases[] = {
      {TtsConf("RAXONET", "", "127.0.0.1", port),
       "TTS server 127.0.0.1:" + std::to_string(port) + ": error 111 (Connection refused)"},
      {TtsConf("RAXONET", "", "", port), "TTS server: no srcIP configured"},
      {TtsConf("RAXONET", "", "127.0.0.1", 0), "TTS server: invalid port 0"},
      {TtsConf("RAXONET", "", "127.0.0.1", 70000), "TTS server: invalid port 70000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    TTSResult r = TTS(c.conf, "hello", 8000);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, c.cause);
  }
}

TEST_F(TtsRaxonet, ManySessionsAtOnce) {
  constexpr int kThreads = 16;
  // Sized in advance: each thread writes only its own element, so no lock is needed.
  std::vector<TTSResult> results(kThreads);
  {
    // The jthreads join when this block ends, so all results are written before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        results[static_cast<std::size_t>(t)] = TTS(Conf(), "caller " + std::to_string(t), 8000);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(results[static_cast<std::size_t>(t)].err, nullptr);
    // "caller 0" to "caller 9" have 8 bytes and expect 480 ms; "caller 10" to "caller 15" have 9
    // and expect 540 ms.
    EXPECT_EQ(results[static_cast<std::size_t>(t)].audio, ToneFor("caller " + std::to_string(t)));
  }
  EXPECT_EQ(server_.Connections(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace vek
