// The capture with its end-pointer: the outcome values, the pre-roll kept at an onset, the turn
// limits and the buffer cap in vad mode.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech_options.h"
#include "stdout_capture.h"
#include "stt/stt.h"
#include "voice_packets.h"

namespace vek {
namespace {

using vektest::CaptureOptions;

STTOptions VadOptions(int silenceMs = 300) {
  STTOptions o = CaptureOptions("TEST");
  o.endpoint.mode = EndPointMode::kVad;
  o.endpoint.silenceMs = silenceMs;
  o.endpoint.onsetMs = 200;
  o.endpoint.preRollMs = 200;
  return o;
}

// One packet of a voiced sound (200 Hz with harmonics), phase running on across packets; frame
// number `n` is written into its first sample so the stored audio can be told apart.
struct VoicePacket {
  std::vector<uint8_t> payload = std::vector<uint8_t>(320);
  VoiceDataHDR hdr;
  VoicePacket(double amp, int64_t n) {
    for (int i = 0; i < 160; ++i) {
      double t = static_cast<double>(n * 160 + i) / 8000.0;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 200 * h * t) / h;
      auto s = static_cast<int16_t>(amp * v / 2);
      payload[2 * i] = static_cast<uint8_t>(s & 0xFF);
      payload[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF);
    }
    hdr.Payload = payload;
  }
};

TEST(STTEndPoint, EnergyOutcomesCarryTheirStatusAndCause) {
  STT stt(CaptureOptions("TEST"));
  vektest::StdoutCapture quiet;
  vektest::ConstantPacket loud(1000), silent(0);
  STTOutcome o;
  for (int i = 0; i < 15; ++i) o = stt.Feed(loud.hdr);
  EXPECT_EQ(o.status, UtteranceStatus::kCollecting);
  EXPECT_EQ(o.event, EndPointEvent::kSpeechStart);
  for (int i = 0; i < 15; ++i) o = stt.Feed(silent.hdr);
  EXPECT_EQ(o.status, UtteranceStatus::kRecognised);
  EXPECT_EQ(o.cause, EndCause::kSilence);
  EXPECT_EQ(o.err, VEKERRSTTOK);
  stt.Close();
  vektest::ConstantPacket soft(201);
  for (int i = 0; i < 15; ++i) o = stt.Feed(soft.hdr);
  for (int i = 0; i < 15; ++i) o = stt.Feed(silent.hdr);
  EXPECT_EQ(o.status, UtteranceStatus::kEmpty);
  EXPECT_EQ(o.err, VEKERRSTTFailEmpty);
}

TEST(STTEndPoint, VadKeepsThePreRollAndEndsAfterTheHangover) {
  STT stt(VadOptions(300));
  vektest::StdoutCapture quiet;
  vektest::ConstantPacket silent(0);
  STTOutcome o;
  for (int i = 0; i < 100; ++i) {
    o = stt.Feed(silent.hdr);
    ASSERT_EQ(o.status, UtteranceStatus::kCollecting);
  }
  int started = 0;
  for (int64_t n = 0; n < 40; ++n) {
    VoicePacket v(2000, n);
    o = stt.Feed(v.hdr);
    if (o.event == EndPointEvent::kSpeechStart) started = static_cast<int>(n) + 1;
  }
  EXPECT_EQ(started, 10);
  // 10 packets of pre-roll (silence) then the 40 voiced ones.
  EXPECT_EQ(stt.GetVoiceBufCur(), 50 * 320);
  VoicePacket first(2000, 0);
  EXPECT_TRUE(
      std::equal(first.payload.begin(), first.payload.end(), stt.Utterance().begin() + 3200));
  int ended = 0;
  for (int i = 0; i < 20 && ended == 0; ++i) {
    o = stt.Feed(silent.hdr);
    if (o.status != UtteranceStatus::kCollecting) ended = i + 1;
  }
  EXPECT_EQ(ended, 15);
  EXPECT_EQ(o.status, UtteranceStatus::kRecognised);
  EXPECT_EQ(o.cause, EndCause::kSilence);
  EXPECT_EQ(o.err, VEKERRSTTOK);
  EXPECT_EQ(o.text, kTestSttText);
  EXPECT_EQ(stt.GetVoiceBufCur(), (50 + 14) * 320);
}

TEST(STTEndPoint, VadNeverCallsASoftUtteranceEmpty) {
  STT stt(VadOptions(300));
  vektest::StdoutCapture quiet;
  vektest::ConstantPacket silent(0);
  STTOutcome o;
  for (int i = 0; i < 50; ++i) stt.Feed(silent.hdr);
  for (int64_t n = 0; n < 50; ++n) o = stt.Feed(VoicePacket(150, n).hdr);  // about -47 dBFS
  for (int i = 0; i < 15; ++i) o = stt.Feed(silent.hdr);
  EXPECT_EQ(o.status, UtteranceStatus::kRecognised);
  EXPECT_EQ(o.err, VEKERRSTTOK);
}

TEST(STTEndPoint, NoInputAndMaxSpeechLimits) {
  STT stt(VadOptions(300));
  vektest::StdoutCapture quiet;
  vektest::ConstantPacket silent(0);
  TurnLimits noInput;
  noInput.noInputFrames = 250;  // 5 s
  stt.Close(noInput);
  STTOutcome o;
  int at = 0;
  for (int i = 0; i < 300 && at == 0; ++i) {
    o = stt.Feed(silent.hdr);
    if (o.status != UtteranceStatus::kCollecting) at = i + 1;
  }
  EXPECT_EQ(at, 250);
  EXPECT_EQ(o.status, UtteranceStatus::kNoInput);
  EXPECT_EQ(o.cause, EndCause::kNoInput);
  EXPECT_EQ(o.err, nullptr);

  TurnLimits maxSpeech;
  maxSpeech.maxSpeechFrames = 100;
  stt.Close(maxSpeech);
  at = 0;
  for (int64_t n = 0; n < 300 && at == 0; ++n) {
    o = stt.Feed(VoicePacket(2000, n).hdr);
    if (o.status != UtteranceStatus::kCollecting) at = static_cast<int>(n) + 1;
  }
  EXPECT_EQ(at, 100);
  EXPECT_EQ(o.status, UtteranceStatus::kRecognised);
  EXPECT_EQ(o.cause, EndCause::kMaxSpeech);
  EXPECT_EQ(stt.GetVoiceBufCur(), 100 * 320);
}

TEST(STTEndPoint, VadEndsAnUtteranceAtTheBufferCap) {
  STT stt(VadOptions(300));
  STTOutcome o;
  int at = 0;
  {
    vektest::StdoutCapture quiet;
    vektest::ConstantPacket silent(0);
    for (int i = 0; i < 50; ++i) stt.Feed(silent.hdr);
    // A talker who never pauses long: 240 ms syllables, 60 ms gaps, for over a minute.
    bool fullBefore = false;
    for (int64_t n = 0; n < 4000 && at == 0; ++n) {
      fullBefore = stt.GetVoiceBufCur() == kAppendLimit;
      o = stt.Feed(VoicePacket(n % 15 < 12 ? 2000 : 0, n).hdr);
      if (o.status != UtteranceStatus::kCollecting) at = static_cast<int>(n) + 1;
    }
    EXPECT_TRUE(fullBefore);  // the first packet that no longer fits ends it
  }
  EXPECT_EQ(at, 2990);  // 10 pre-roll packets and 2,989 voiced ones fill 959,680 bytes
  EXPECT_EQ(o.cause, EndCause::kFullBuffer);
  EXPECT_EQ(o.status, UtteranceStatus::kRecognised);
  EXPECT_EQ(stt.GetVoiceBufCur(), kAppendLimit);
}

}  // namespace
}  // namespace vek
