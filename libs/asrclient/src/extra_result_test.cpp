// The N-best, phonics and mid result fetchers against the simulator and a bare peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/payload.h"
#include "lvcsrsim/server.h"
#include "raw_peer.h"

namespace {

using lvcsrsim::PayloadBuilder;

// Wraps a payload in a result reply carrying the mid result keyword, the same text as
// asr::frame::kResultMidInfo.
std::string midReply(const std::string& payload) {
  return lvcsrsim::resultReplyWith(0, "ASR_RESULT_MID_INFO:", payload);
}

// Holds one simulator and one connection per test. A test fills its script first and then calls
// start(), because the server takes the script at construction. TearDown closes the head while
// sim_ still exists, since members are destroyed after it.
class asrExtraResults : public ::testing::Test {
 protected:
  void start(const lvcsrsim::Script& script) {
    sim_ = std::make_unique<lvcsrsim::Server>(lvcsrsim::ServerOptions{}, script);
    ASSERT_TRUE(sim_->start());
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim_->port(), 1, 1, &head_), LVCSR_SUCCESS);
    // Opening the recognition channel picks the scripted utterance: the first open gets
    // utterances[0], and a close followed by another open moves on to utterances[1], as the
    // phonics test relies on.
    ASSERT_EQ(ASR_SVC_RECG_OPEN(&head_), LVCSR_SUCCESS);
  }
  void TearDown() override { ASR_SVC_CLOS(&head_); }

  std::unique_ptr<lvcsrsim::Server> sim_;
  LVCSR_SOCK_HEAD head_{};
};

TEST_F(asrExtraResults, NbestAlternatives) {
  lvcsrsim::Script script;
  lvcsrsim::Utterance u = lvcsrsim::utteranceOf({"상담원", "연결"});
  u.nbest = {lvcsrsim::resultFromWords({"상담원", "연결"}), lvcsrsim::resultFromWords({})};
  // The second alternative gets text and a score but no words, so the decoder has to accept a word
  // count of zero behind a text that is present.
  u.nbest[1].text = "상담 연결";
  u.nbest[1].confidence = 0.25;
  script.utterances = {u};
  start(script);
  LVCSR_RECOG_NBEST_RESULT r{};
  ASSERT_EQ(ASR_SVC_RECG_NBEST_PROC(&head_, &r), LVCSR_SUCCESS);
  ASSERT_EQ(r.nCount, 2);
  EXPECT_STREQ(r.pDataNbestResult[0].pResult, "상담원 연결");
  ASSERT_EQ(r.pDataNbestResult[0].nCount, 2);
  EXPECT_STREQ(r.pDataNbestResult[0].pDataResult[1].pTokenStr, "연결");
  EXPECT_STREQ(r.pDataNbestResult[1].pResult, "상담 연결");
  EXPECT_DOUBLE_EQ(r.pDataNbestResult[1].dConfidScore, 0.25);
  EXPECT_EQ(r.pDataNbestResult[1].nCount, 0);
  EXPECT_EQ(r.pDataNbestResult[1].pDataResult, nullptr);  // no words: no array, text present
  ASSERT_NE(r.pResultEPD, nullptr);
  EXPECT_EQ(r.pResultEPD->nEnd, 100);
  EXPECT_EQ(ASR_SVC_RECG_NBEST_PROC_FREE(&r), LVCSR_SUCCESS);
  EXPECT_EQ(r.pDataNbestResult, nullptr);
  EXPECT_EQ(r.pResultEPD, nullptr);
  // The first free nulled the pointers, so freeing the same record again has to succeed as well.
  EXPECT_EQ(ASR_SVC_RECG_NBEST_PROC_FREE(&r), LVCSR_SUCCESS);
}

TEST_F(asrExtraResults, PhonicsNeedsItsJson) {
  lvcsrsim::Script script;
  script.utterances = {lvcsrsim::utteranceOf({"하나", "둘"})};
  // A copy that differs from the first utterance only in its JSON, so the failure on the second
  // channel can be put down to the missing JSON alone.
  script.utterances.push_back(script.utterances[0]);
  script.utterances[1].phonicsJson = "";
  start(script);
  // Both fetchers have the same signature and are expected to give the same record for this
  // utterance. They differ in the command word and the reply keyword, so one loop body covers
  // both.
  for (auto fetch : {ASR_SVC_RECG_PHONICS_PROC, ASR_SVC_RECG_DET_PHONICS_PROC}) {
    LVCSR_RECOG_PHONICS_RESULT r{};
    ASSERT_EQ(fetch(&head_, &r), LVCSR_SUCCESS);
    EXPECT_STREQ(r.pResult, "하나 둘");
    EXPECT_STREQ(r.pJson, "{\"text\":\"하나 둘\"}");
    EXPECT_EQ(r.nDataCnt, 2);
    EXPECT_NE(r.pResultEPD, nullptr);
    EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC_FREE(&r), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC_FREE(&r), LVCSR_SUCCESS);
  }
  ASSERT_EQ(ASR_SVC_RECG_CLOS(&head_), LVCSR_SUCCESS);
  ASSERT_EQ(ASR_SVC_RECG_OPEN(&head_), LVCSR_SUCCESS);  // the channel without JSON
  LVCSR_RECOG_PHONICS_RESULT r{};
  // phonicsFetch decodes the whole reply before it looks at pJson, so this failure comes with a
  // filled record. The caller still has to free it.
  EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC(&head_, &r), LVCSR_FAIL);
  EXPECT_STREQ(r.pResult, "하나 둘");  // decoded all the same
  EXPECT_EQ(r.pJson, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC_FREE(&r), LVCSR_SUCCESS);
}

TEST_F(asrExtraResults, MidResultsAndPhonicsText) {
  lvcsrsim::Script script;
  script.utterances = {lvcsrsim::utteranceOf({"주소", "변경", "요청"})};
  script.utterances[0].engineDetectionFlag = 1;
  start(script);
  LVCSR_RECOG_MID_RESULT mid{};
  ASSERT_EQ(ASR_SVC_RECG_MID_PROC(&head_, &mid), LVCSR_SUCCESS);
  // The script holds three words and the mid result gives the first two, which is why the count
  // below is 2.
  EXPECT_STREQ(mid.pResult, "주소 변경");
  EXPECT_EQ(mid.bEngineDetectionFlag, 1);
  ASSERT_EQ(mid.nCount, 2);
  EXPECT_STREQ(mid.pDataResult[0].pTokenStr, "주소");
  EXPECT_EQ(ASR_SVC_RECG_MID_PROC_FREE(&mid), LVCSR_SUCCESS);
  // The record is reused, which is allowed only because it was freed just above: midFetch zeroes
  // it without releasing what it points to.
  ASSERT_EQ(ASR_SVC_RECG_MID_PHONICS_PROC(&head_, &mid), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_MID_PROC_FREE(&mid), LVCSR_SUCCESS);

  // Five bytes are the four characters of "ga n" and the terminator. The test does not free the
  // buffer itself; the free call further down sets the pointer to null.
  char* text = static_cast<char*>(malloc(5));
  memcpy(text, "ga n", 5);
  LVCSR_DATA_PHONICS phonics{6, text};  // padded with zero bytes to 6
  ASSERT_EQ(ASR_SVC_RECG_SET_PHONICS_PROC(&head_, &phonics, &mid), LVCSR_SUCCESS);
  EXPECT_STREQ(mid.pResult, "주소 변경");
  EXPECT_EQ(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&phonics, &mid), LVCSR_SUCCESS);
  EXPECT_EQ(phonics.pPhonicsStr, nullptr);
  EXPECT_EQ(phonics.nPhonicsLen, 0);
  EXPECT_EQ(mid.pResult, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&phonics, &mid), LVCSR_SUCCESS);
  // A null result record is refused, even though the phonics struct is valid and already cleared.
  EXPECT_EQ(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&phonics, nullptr), LVCSR_FAIL);

  const std::vector<lvcsrsim::Request> got = sim_->requests();
  const lvcsrsim::Request& set = got.back();
  // The 20-byte head and the 14-byte data prefix make 34 bytes, the keyword with its colon 12, and
  // the payload 8 + 6 + 8 = 22, so 68 in all.
  EXPECT_EQ(set.raw.size(), 6u + 62u);
  // Starts after the six CHID digits, which vary with the socket. The 28 characters are the other
  // 14 of the head and the 14 of the data prefix. SUBLEN counts keyword and payload, 12 + 22 = 34;
  // LENG adds the prefix, 14 + 34 = 48.
  EXPECT_EQ(set.raw.substr(6, 20 + 14 - 6), " D         48  O         34 ");
  // The payload is the stated length 6 as an 8-byte integer, the text filled up to that length
  // with two zero bytes, and eight more zero bytes.
  EXPECT_EQ(set.payload,
            PayloadBuilder().i64(6).bytes() + std::string("ga n\0\0", 6) + std::string(8, '\0'));
}

// Requests of the fetchers, byte for byte, and the Part's edge cases on crafted payloads.
TEST(asrExtraResultsRaw, RequestsAndCraftedPayloads) {
  const std::string noWords = PayloadBuilder().i64(0).bytes();
  // The replies are consumed in this order, so the three fetches below must keep it: a mid result
  // with text "ok", a mid result with an empty text, and a phonics result with text "t" but no
  // JSON.
  asrtest::RawPeer peer({
      midReply(
          PayloadBuilder().i64(2).raw("ok").raw(std::string("\x01\x00\x00\x00", 4)).i64(0).bytes()),
      midReply(PayloadBuilder().i64(0).i32(0).i64(0).bytes()),
      lvcsrsim::resultReplyWith(
          0, "ASR_RESULT_INFO:",
          PayloadBuilder().i64(1).raw("t").i64(0).f64(0.5).i64(0).i64(1).i64(2).bytes()),
  });
  LVCSR_SOCK_HEAD h{};
  // No recognition channel is opened here, so the first frame the peer records is the first fetch.
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &h), LVCSR_SUCCESS);
  LVCSR_RECOG_MID_RESULT mid{};
  ASSERT_EQ(ASR_SVC_RECG_MID_PROC(&h, &mid), LVCSR_SUCCESS);
  EXPECT_EQ(mid.bEngineDetectionFlag, 1);  // the flag's 4 bytes, then the 8-byte count
  EXPECT_STREQ(mid.pResult, "ok");
  EXPECT_EQ(mid.nCount, 0);
  ASR_SVC_RECG_MID_PROC_FREE(&mid);
  // ASR_SVC_RECG_MID_PHONICS_PROC also demands a non-empty text, so a reply with text length zero
  // ends in failure.
  EXPECT_EQ(ASR_SVC_RECG_MID_PHONICS_PROC(&h, &mid), LVCSR_FAIL);  // R = 0
  ASR_SVC_RECG_MID_PROC_FREE(&mid);
  LVCSR_RECOG_PHONICS_RESULT ph{};
  EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC(&h, &ph), LVCSR_FAIL);  // J = 0
  EXPECT_STREQ(ph.pResult, "t");
  ASR_SVC_RECG_PHONICS_PROC_FREE(&ph);
  // frames[0] to frames[2] are read below, so all three requests must have been recorded first.
  ASSERT_TRUE(peer.waitFrames(3));
  const std::vector<std::string> frames = peer.frames();
  char expected[64];
  // The head takes 20 characters and the command word follows without a terminator. LENG is the
  // length of the word alone: 10 for MID_RESULT, 18 for MID_PHONICS_RESULT and 14 for
  // PHONICS_RESULT.
  snprintf(expected, sizeof expected, "%06d C         10 MID_RESULT", static_cast<int>(h.uSock));
  EXPECT_EQ(frames[0], expected);
  snprintf(expected, sizeof expected, "%06d C         18 MID_PHONICS_RESULT",
           static_cast<int>(h.uSock));
  EXPECT_EQ(frames[1], expected);
  snprintf(expected, sizeof expected, "%06d C         14 PHONICS_RESULT",
           static_cast<int>(h.uSock));
  EXPECT_EQ(frames[2], expected);
  ASR_SVC_CLOS(&h);
}

// A refused, short or impossible reply fails the fetch and leaves a cleared record.
TEST(asrExtraResultsFaults, FailWithAClearedRecord) {
  using lvcsrsim::Fault;
  const char* keys[] = {"NBEST_RESULT", "PHONICS_RESULT",     "DET_PHONICS_RESULT",
                        "MID_RESULT",   "MID_PHONICS_RESULT", "SET_PHONICS"};
  // Six requests times five faults give 30 cases. Each has its own server and connection, so a
  // stream broken by one fault cannot affect the next case.
  for (const char* key : keys) {
    for (Fault fault :
         {Fault::Error, Fault::Truncated, Fault::Malformed, Fault::Garbage, Fault::Empty}) {
      SCOPED_TRACE(std::string(key) + " " + lvcsrsim::faultName(fault));
      lvcsrsim::Script script;
      script.utterances = {lvcsrsim::utteranceOf({"가", "나", "다"})};
      // The fault is tied to one request word, so opening the connection and the channel still
      // succeeds and the failure falls on the fetch.
      script.faults[key] = fault;
      lvcsrsim::Server sim({}, script);
      ASSERT_TRUE(sim.start());
      LVCSR_SOCK_HEAD h{};
      ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 1, 1, &h), LVCSR_SUCCESS);
      ASSERT_EQ(ASR_SVC_RECG_OPEN(&h), LVCSR_SUCCESS);
      const std::string k = key;
      if (k == "NBEST_RESULT") {
        LVCSR_RECOG_NBEST_RESULT r{};
        EXPECT_EQ(ASR_SVC_RECG_NBEST_PROC(&h, &r), LVCSR_FAIL);
        EXPECT_EQ(r.pDataNbestResult, nullptr);
        EXPECT_EQ(r.pResultEPD, nullptr);
        EXPECT_EQ(ASR_SVC_RECG_NBEST_PROC_FREE(&r), LVCSR_SUCCESS);
      } else if (k.find("PHONICS_RESULT") != std::string::npos && k != "MID_PHONICS_RESULT") {
        // The search for "PHONICS_RESULT" also matches MID_PHONICS_RESULT, which is excluded
        // because it fills a mid record and belongs in the last branch.
        LVCSR_RECOG_PHONICS_RESULT r{};
        auto fetch =
            k == "PHONICS_RESULT" ? ASR_SVC_RECG_PHONICS_PROC : ASR_SVC_RECG_DET_PHONICS_PROC;
        EXPECT_EQ(fetch(&h, &r), LVCSR_FAIL);
        EXPECT_EQ(r.pResult, nullptr);
        EXPECT_EQ(r.pDataResult, nullptr);
        EXPECT_EQ(ASR_SVC_RECG_PHONICS_PROC_FREE(&r), LVCSR_SUCCESS);
      } else {
        LVCSR_RECOG_MID_RESULT r{};
        LVCSR_DATA_PHONICS phonics{0, nullptr};
        const LVCSR_RESULT rc = k == "MID_RESULT" ? ASR_SVC_RECG_MID_PROC(&h, &r)
                                : k == "SET_PHONICS"
                                    ? ASR_SVC_RECG_SET_PHONICS_PROC(&h, &phonics, &r)
                                    : ASR_SVC_RECG_MID_PHONICS_PROC(&h, &r);
        EXPECT_EQ(rc, LVCSR_FAIL);
        EXPECT_EQ(r.pResult, nullptr);
        EXPECT_EQ(r.pDataResult, nullptr);
        // A cleared record can be freed like a filled one, so callers may free after every
        // outcome.
        EXPECT_EQ(ASR_SVC_RECG_MID_PROC_FREE(&r), LVCSR_SUCCESS);
      }
      ASR_SVC_CLOS(&h);
    }
  }
}

}  // namespace
