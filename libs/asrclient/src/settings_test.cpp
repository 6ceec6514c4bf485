// The channel settings and the speaking-rate request against the simulator and a bare peer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/server.h"
#include "raw_peer.h"

namespace {

// The request name serves twice: it is the key under which a fault is scripted and the name
// expected in the simulator's record. It must therefore match the simulator's spelling exactly,
// odd ones included.
struct Setting {
  const char* request;  // as the simulator names it
  std::function<LVCSR_RESULT(LVCSR_SOCK_HEAD*)> send;
};

// The lambdas capture nothing and build their record on the stack, so the pointer handed to the
// client is valid just for the duration of the call.
std::vector<Setting> allSettings() {
  return {
      {"SET_LEXICON",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_INFO info{3, 7, CODEC_ALAW_8K, CHAR_SET_EUCKR, EPD_USED_OFF, SCORE_USED_ON};
         return ASR_SVC_RECG_SET_LIST(h, &info);
       }},
      {"SET_EPD_TIMEOUT",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_TIMEOUT t{5000, 30000};
         return ASR_SVC_RECG_SET_EPD_TIMEOUT(h, &t);
       }},
      {"SET_EPD_MARGIN",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_MARGIN m{0.25f};
         return ASR_SVC_RECG_SET_EPD_MARGIN(h, &m);
       }},
      {"SET_READTIMEOUT",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_READTIMEOUT r{10};
         return ASR_SVC_SET_READTIME(h, &r);
       }},
      {"SET_TRANSCTION",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_TRANSACTION t{16, "call-0001"};
         return ASR_SVC_SET_TRANS(h, &t);
       }},
      {"SET_PHONICS",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_PHONICS p{9, "ga na da"};
         return ASR_SVC_RECG_SET_PHONICS(h, &p);
       }},
  };
}

// Each member is acknowledged by a server that understands it, and fails when the server
// answers "ASR_NACK", an unintelligible body, or nothing.
TEST(asrSettings, EveryMemberFollowsTheServersAnswer) {
  using lvcsrsim::Fault;
  for (const Setting& s : allSettings()) {
    // Six settings times five behaviours make 30 runs. Each has its own server and head, so a
    // connection broken by HangUp cannot disturb the next run and the request record starts empty.
    for (Fault fault : {Fault::None, Fault::Nack, Fault::Garbage, Fault::Error, Fault::HangUp}) {
      SCOPED_TRACE(std::string(s.request) + " " + lvcsrsim::faultName(fault));
      lvcsrsim::Script script;
      // The fault is tied to the setting's own request, so the ASR_SVC_RECG_OPEN before it still
      // succeeds and a failure can be put down to the setting.
      if (fault != Fault::None) {
        script.faults[s.request] = fault;
      }
      lvcsrsim::Server sim({}, script);
      ASSERT_TRUE(sim.start());
      LVCSR_SOCK_HEAD head{};
      ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 1, 1, &head), LVCSR_SUCCESS);
      ASSERT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
      EXPECT_EQ(s.send(&head), fault == Fault::None ? LVCSR_SUCCESS : LVCSR_FAIL);
      ASR_SVC_CLOS(&head);
      const std::vector<lvcsrsim::Request> got = sim.requests();
      // The record holds the recognition open at index 0 and the setting at index 1. A count of
      // exactly 2 shows that a failed setting is not sent again and that ASR_SVC_CLOS adds no
      // request. ASSERT also stops the test before got[1] could be read out of range.
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].name, s.request);
    }
  }
}

// The text "ASR_ACK" counts when it starts at offset 3 of the body. The three bytes before it may
// differ (" T " passes) and text after it is ignored. At offset 0 or 4 it is not recognised, and "
// ASR_NACK" shows "ASR_NAC" at that place, which fails.
TEST(asrSettings, AcknowledgementIsReadAtItsPlace) {
  const struct {
    std::string body;
    LVCSR_RESULT expected;
  } cases[] = {
      {"   ASR_ACK", LVCSR_SUCCESS},
      {" T ASR_ACK and more", LVCSR_SUCCESS},
      {"   ASR_NACK", LVCSR_FAIL},
      {"ASR_ACK", LVCSR_FAIL},
      {"   ASR_AC", LVCSR_FAIL},
      {"    ASR_ACK", LVCSR_FAIL},
      {"", LVCSR_FAIL},
  };
  std::vector<std::string> replies;
  // The replies are queued in table order and the calls below run through the same table, so reply
  // i belongs to case i. Both loops must keep the same order.
  for (const auto& c : cases) {
    replies.push_back(lvcsrsim::frameReply(0, 'D', c.body));
  }
  asrtest::RawPeer peer(replies);
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &head), LVCSR_SUCCESS);
  LVCSR_DATA_INFO info{0, -1, CODEC_RAW_8K, CHAR_SET_UTF8, SERVER_EPD_USED_ON, SCORE_USED_OFF};
  // All the cases share one connection. A refused or empty acknowledgement therefore must not make
  // the head unusable, or the calls after it could not be judged.
  for (const auto& c : cases) {
    EXPECT_EQ(ASR_SVC_RECG_SET_LIST(&head, &info), c.expected) << "'" << c.body << "'";
  }
  ASR_SVC_CLOS(&head);
}

TEST(asrSettings, SpeakingRateFromTheServer) {
  lvcsrsim::Script script;
  script.speakingRate.characterSum = 17;
  script.speakingRate.totalTime = 4200;
  script.speakingRate.charactersPerSecond = 4.05;
  script.speakingRate.waveFormSizes = {800, 1600};
  script.speakingRate.intervals = {{9, 4.5}, {8, 4.0}};
  lvcsrsim::Server sim({}, script);
  ASSERT_TRUE(sim.start());
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 1, 1, &head), LVCSR_SUCCESS);
  // The record is filled from the script: two wave form sizes give nCount 2, and two intervals
  // give nCharCount 2.
  LVCSR_DATA_CHAR_TIME interval{2};
  LVCSR_RECOG_ADD_INFO info{};
  ASSERT_EQ(ASR_SVC_RECG_ADD_INFO(&head, &interval, &info), LVCSR_SUCCESS);
  EXPECT_EQ(info.nCharacterSum, 17);
  EXPECT_EQ(info.nTotalTime, 4200);
  EXPECT_DOUBLE_EQ(info.dCharacterTotPerSec, 4.05);
  // The counts are asserted before the arrays are indexed, since a shorter array would make the
  // next line read past its end.
  ASSERT_EQ(info.nCount, 2);
  EXPECT_EQ(info.pDataWaveForm[1].nWaveFormSize, 1600);
  ASSERT_EQ(info.nCharCount, 2);
  EXPECT_DOUBLE_EQ(info.pDataCharInfo[0].dCharacterPerSec, 4.5);
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO_FREE(&interval, &info), LVCSR_SUCCESS);

  // The head is still connected here, so these failures come from the null arguments and not from
  // the connection.
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO(&head, nullptr, &info), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO(&head, &interval, nullptr), LVCSR_FAIL);
  ASR_SVC_CLOS(&head);
  EXPECT_EQ(sim.requests().size(), 1u);  // the refused calls sent nothing
}

TEST(asrSettings, SpeakingRateRefusedOrTruncated) {
  using lvcsrsim::Fault;
  for (Fault fault : {Fault::Error, Fault::Truncated, Fault::Malformed, Fault::Garbage}) {
    lvcsrsim::Script script;
    // With three sizes scripted, an intact reply would carry wave form data. The null pointer
    // checked below thus shows that a failed call leaves no partly filled array with the caller.
    script.speakingRate.waveFormSizes = {1, 2, 3};
    script.faults["SET_ADD_INFO"] = fault;
    lvcsrsim::Server sim({}, script);
    ASSERT_TRUE(sim.start());
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 1, 1, &head), LVCSR_SUCCESS);
    LVCSR_DATA_CHAR_TIME interval{1};
    LVCSR_RECOG_ADD_INFO info{};
    EXPECT_EQ(ASR_SVC_RECG_ADD_INFO(&head, &interval, &info), LVCSR_FAIL)
        << lvcsrsim::faultName(fault);
    EXPECT_EQ(info.pDataWaveForm, nullptr);
    // Freeing succeeds on a record that a failed call left without arrays, so a caller may free
    // without looking at the result first.
    EXPECT_EQ(ASR_SVC_RECG_ADD_INFO_FREE(&interval, &info), LVCSR_SUCCESS);
    ASR_SVC_CLOS(&head);
  }
}

}  // namespace
