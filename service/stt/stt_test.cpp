/*
 * Plays packets of constant level into the utterance capture and checks when an utterance ends,
 * which bytes are kept and what is printed and logged. Feed turns a list of Step entries into
 * packets and returns a FeedRun, so each table can name the exact packet that ends the utterance.
 * The engine name "TEST" yields the fixed kTestSttText, so no recognition server takes part. A
 * capture keeps its buffer and counters until Close, which is why most tests build a new STT and
 * the others check what Close, or its absence, does.
 */
#include "stt/stt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "endpoint/rms.h"
#include "log_capture.h"
#include "speech_options.h"
#include "stdout_capture.h"
#include "voice_packets.h"

namespace vek {
namespace {

using vektest::CaptureOptions;
using vektest::ConstantPacket;

// A run of `count` equal packets. The default 320 bytes are 160 samples of 16 bits.
struct Step {
  int16_t level;
  int count;
  std::size_t payloadBytes = 320;
};

// continueUntilThen turns false if a Continue outcome carries text, since text belongs only to the
// outcome that ends an utterance.
struct FeedRun {
  int endedAt = 0;  // 1-based packet that gave the first outcome other than Continue; 0: none
  STTOutcome last;
  bool continueUntilThen = true;
};

// Feeds the steps in order and stops at the first outcome other than VEKERRSTTContinue.
FeedRun Feed(STT& stt, const std::vector<Step>& steps) {
  FeedRun run;
  int n = 0;
  for (const Step& s : steps) {
    // One packet serves the whole step. It has to outlive the inner loop because its header refers
    // to its payload.
    ConstantPacket p(s.level, s.payloadBytes);
    for (int i = 0; i < s.count; ++i) {
      ++n;
      run.last = stt.Feed(p.hdr);
      if (run.last.err != VEKERRSTTContinue) {
        run.endedAt = n;
        return run;
      }
      if (!run.last.text.empty()) run.continueUntilThen = false;
    }
  }
  return run;
}

// Worked example: 15 loud packets and 14 quiet ones are stored, 29 * 320 = 9280 bytes, and the
// 15th quiet packet, number 30, ends the utterance without being stored. Two energies matter: each
// packet's own, where 200 is quiet and 201 loud, and that of the whole utterance. Level 300
// averages 300 * sqrt(15/29), about 216, and is recognised; level 201 averages about 145 and gives
// VEKERRSTTFailEmpty.
TEST(STTCapture, EndOfSpeechCountersAndStoredBytes) {
  // An endedAt of 0 means that every packet gave Continue. In the long stream 959,680 bytes are
  // 2,999 packets of 320; later packets are no longer stored, but quiet ones still count, so the
  // end comes at 3100 + 15 = 3115.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int endedAt;
    VekErr status;
    int64_t bufCur;
  } cases[] = {
      {"14 loud then 100 quiet never end: 14 loud and 14 quiet stored",
       {{1000, 14}, {0, 100}},
       0,
       VEKERRSTTContinue,
       28 * 320},
      {"15 loud then quiet end at the 15th quiet, which is not stored",
       {{1000, 15}, {0, 100}},
       30,
       VEKERRSTTOK,
       29 * 320},
      {"energy 300 is loud", {{300, 15}, {0, 15}}, 30, VEKERRSTTOK, 29 * 320},
      {"energy 200 is quiet: nothing is ever loud",
       {{200, 15}, {0, 100}},
       0,
       VEKERRSTTContinue,
       14 * 320},
      {"loud packets but a quiet utterance overall",
       {{201, 15}, {0, 15}},
       30,
       VEKERRSTTFailEmpty,
       29 * 320},
      {"leading silence: 14 quiet kept, then dropped until speech",
       {{0, 100}, {1000, 15}, {0, 15}},
       130,
       VEKERRSTTOK,
       (14 + 15 + 14) * 320},
      {"a pause shorter than 15 packets does not end the utterance",
       {{1000, 20}, {0, 14}, {1000, 5}, {0, 15}},
       54,
       VEKERRSTTOK,
       (20 + 14 + 5 + 14) * 320},
      {"loud packets count across a long pause",
       {{1000, 10}, {0, 20}, {1000, 5}, {0, 15}},
       50,
       VEKERRSTTOK,
       (10 + 14 + 5 + 14) * 320},
      {"800 bytes or less is never recognised",
       {{1000, 15, 2}, {0, 100, 2}},
       0,
       VEKERRSTTContinue,
       15 * 2 + 14 * 2},
      {"a continuous loud stream stops growing at 959,680 bytes",
       {{1000, 3100}, {0, 14}},
       0,
       VEKERRSTTContinue,
       959680},
      {"and ends at the 15th quiet packet", {{1000, 3100}, {0, 15}}, 3115, VEKERRSTTOK, 959680},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own capture, because counters and stored bytes would carry over from the
    // case before.
    STT stt(CaptureOptions("TEST"));
    vektest::StdoutCapture quiet;  // the console lines are checked elsewhere
    FeedRun run = Feed(stt, c.steps);
    quiet.Finish();
    EXPECT_EQ(run.endedAt, c.endedAt);
    EXPECT_TRUE(run.continueUntilThen);
    EXPECT_EQ(run.last.err, c.status);
    EXPECT_EQ(stt.GetVoiceBufCur(), c.bufCur);
    if (c.status == VEKERRSTTOK) {
      EXPECT_EQ(run.last.text, kTestSttText);
    } else {
      EXPECT_EQ(run.last.text, "");
    }
    // The ended utterance stays in the buffer until Close, so its energy can be computed again
    // here. A run without an end reports only the last packet's energy.
    if (run.endedAt != 0) {
      EXPECT_DOUBLE_EQ(run.last.rms, RMS(stt.Utterance()));  // the whole utterance's energy
    }
  }
}

TEST(STTCapture, CollectingReportsEachPacketsEnergy) {
  STT stt(CaptureOptions("TEST"));
  // A constant level of -700 has an energy of 700, so this also checks that samples are read as
  // signed values.
  ConstantPacket loud(-700), silent(0);
  STTOutcome a = stt.Feed(loud.hdr);
  EXPECT_EQ(a.err, VEKERRSTTContinue);
  EXPECT_DOUBLE_EQ(a.rms, 700);
  EXPECT_EQ(stt.GetValidNum(), 1);
  STTOutcome b = stt.Feed(silent.hdr);
  EXPECT_DOUBLE_EQ(b.rms, 0);
  EXPECT_EQ(stt.GetSilenceNum(), 1);
  EXPECT_EQ(stt.GetValidNum(), 1);
  // The buffer holds the payloads byte for byte.
  ASSERT_EQ(stt.GetVoiceBufCur(), 640);
  // The comparison reads 320 bytes of the utterance, so the stored size must be asserted first.
  EXPECT_TRUE(std::equal(loud.payload.begin(), loud.payload.end(), stt.Utterance().begin()));
  EXPECT_TRUE(std::all_of(stt.Utterance().begin() + 320, stt.Utterance().end(),
                          [](uint8_t x) { return x == 0; }));
}

// Ending an utterance clears nothing: one more quiet packet gives the same result again, and the
// buffer stays at 29 packets. The caller has to call Close after an outcome that ends the
// utterance.
TEST(STTCapture, AnEndedUtteranceNotClosedEndsAgainOnTheNextQuietPacket) {
  STT stt(CaptureOptions("TEST"));
  vektest::StdoutCapture quiet;
  FeedRun run = Feed(stt, {{1000, 15}, {0, 15}});
  ASSERT_EQ(run.last.err, VEKERRSTTOK);
  ConstantPacket silent(0);
  EXPECT_EQ(stt.Feed(silent.hdr).err, VEKERRSTTOK);
  EXPECT_EQ(stt.GetVoiceBufCur(), 29 * 320);
}

TEST(STTCapture, CloseStartsAFreshUtterance) {
  STT stt(CaptureOptions("TEST"));
  {
    vektest::StdoutCapture quiet;
    ASSERT_EQ(Feed(stt, {{1000, 15}, {0, 15}}).last.err, VEKERRSTTOK);
  }
  stt.Close();
  EXPECT_EQ(stt.GetVoiceBufCur(), 0);
  EXPECT_EQ(stt.GetSilenceNum(), 0);
  EXPECT_EQ(stt.GetValidNum(), 0);
  // Counters start again from zero: 14 loud packets no longer end anything.
  FeedRun again = Feed(stt, {{1000, 14}, {0, 30}});
  EXPECT_EQ(again.endedAt, 0);
  EXPECT_EQ(stt.GetVoiceBufCur(), 28 * 320);
  stt.Close();
  // After Close the next packet must land at the start of the buffer, not behind the old bytes.
  ConstantPacket one(1234);
  stt.Feed(one.hdr);
  ASSERT_EQ(stt.GetVoiceBufCur(), 320);
  EXPECT_TRUE(std::equal(one.payload.begin(), one.payload.end(), stt.Utterance().begin()));
}

// Formats with six decimals, as the expected console lines show the energy.
std::string F(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

TEST(STTCapture, ConsoleAndLogLinesAtTheEndOfAnUtterance) {
  vektest::LogCapture log;
  STT stt(CaptureOptions("TEST"));
  vektest::StdoutCapture out;
  Feed(stt, {{1000, 15}, {0, 15}});
  std::string console = out.Finish();
  // Of the 29 stored packets 15 have level 1000 and 14 are zero, so the energy is 1000 *
  // sqrt(15/29), about 719.2. The line shows sil 15 because the ending packet is counted though
  // not stored.
  const std::string u = F(1000 * std::sqrt(15.0 / 29.0));
  EXPECT_EQ(console, ">>>108 RMS: " + u + ", sil: 15, cur: 9280 val: 15\n" +
                         ">>>116 recog result: 통화내용이 녹음됩니다 있습니다, RMS: " + u +
                         ", sil: 15, cur: 9280 val: 15\n");
  std::string text = log.Text();
  auto start = text.find("[INFO][-1]> Start STT. Voice legnth: 9280\n");
  auto end = text.find("[INFO][-1]> End STT - 통화내용이 녹음됩니다 있습니다\n");
  EXPECT_NE(start, std::string::npos) << text;
  EXPECT_NE(end, std::string::npos) << text;
  // A missing end line would give npos, the largest value, and pass this comparison, so both
  // positions are checked before it.
  EXPECT_LT(start, end);
}

// The utterance ends by its counters, but its energy of about 145 is too low. The missing "Start
// STT" log line shows that recognition was not begun.
TEST(STTCapture, QuietUtteranceIsNeverSentToAnEngine) {
  vektest::LogCapture log;
  STT stt(CaptureOptions("TEST"));
  vektest::StdoutCapture out;
  STTOutcome r = Feed(stt, {{201, 15}, {0, 15}}).last;
  std::string console = out.Finish();
  EXPECT_EQ(r.err, VEKERRSTTFailEmpty);
  const std::string u = F(201 * std::sqrt(15.0 / 29.0));
  EXPECT_EQ(console, ">>>108 RMS: " + u + ", sil: 15, cur: 9280 val: 15\n>>>111 RMS: " + u +
                         ", sil: 15, cur: 9280 val: 15\n");
  EXPECT_EQ(log.Text().find("Start STT"), std::string::npos);
}

// The first packet fills the buffer to kVoiceBufferLength and still gives Continue. The second
// finds it full and ends the utterance, without any quiet packet and long before 15 loud ones.
TEST(STTCapture, OversizedPayloadIsCutToTheBufferNotWrittenPastIt) {
  STT stt(CaptureOptions("TEST"));
  ConstantPacket huge(1000, 3'000'000);
  vektest::StdoutCapture quiet;
  EXPECT_EQ(stt.Feed(huge.hdr).err, VEKERRSTTContinue);
  EXPECT_EQ(stt.GetVoiceBufCur(), kVoiceBufferLength);
  // Full buffer: recognised at once when loud enough.
  STTOutcome r = stt.Feed(huge.hdr);
  EXPECT_EQ(r.err, VEKERRSTTOK);
  EXPECT_EQ(r.text, kTestSttText);
}

TEST(STTResult, CarriesTextAndStatus) {
  STTResult r = NewSTTResult("hello", VEKERRSTTOK);
  EXPECT_EQ(r.GetResult(), "hello");
  EXPECT_EQ(r.GetError(), VEKERRSTTOK);
}

}  // namespace
}  // namespace vek
