// The result decoders and the release functions, on payloads encoded by the simulator's server
// side and on payloads crafted to be short, negative or impossible.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/payload.h"
#include "result_decode.h"

namespace {

using lvcsrsim::PayloadBuilder;

// The reply body of a result carrying `payload` (what follows the 20-byte head).
std::string resultBody(const std::string& payload) {
  // The parsers work on the body alone, so the 20-byte head is cut off; the keyword then sits at
  // offset 14 of what remains.
  return lvcsrsim::resultReply(0, payload).substr(20);
}

// Decodes from a heap buffer of exactly the body's size, so that a read past it is caught by the
// address sanitizer.
LVCSR_RESULT decode(const std::string& body, LVCSR_RECOG_RESULT* r) {
  // The additional byte holds a terminator and is not counted in the length handed to the parser,
  // which has to stop at body.size() by its own checks.
  std::unique_ptr<char[]> exact(new char[body.size() + 1]);
  memcpy(exact.get(), body.data(), body.size());
  exact[body.size()] = '\0';
  return asr::parseRecognitionReply(exact.get(), body.size(), r);
}

// The counterpart of decode for the speaking-rate parser, with the same exact-size copy.
LVCSR_RESULT decodeRate(const std::string& body, LVCSR_RECOG_ADD_INFO* info) {
  std::unique_ptr<char[]> exact(new char[body.size() + 1]);
  memcpy(exact.get(), body.data(), body.size());
  exact[body.size()] = '\0';
  return asr::parseSpeakingRateReply(exact.get(), body.size(), info);
}

// Covers the scalars as well as the pointers, so it serves both after a release and after a
// refused payload, where the parser must have released its partial record itself.
void expectCleared(const LVCSR_RECOG_RESULT& r) {
  EXPECT_EQ(r.nResultLen, 0);
  EXPECT_EQ(r.pResult, nullptr);
  EXPECT_EQ(r.dConfidScore, 0);
  EXPECT_EQ(r.nCount, 0);
  EXPECT_EQ(r.pDataResult, nullptr);
  EXPECT_EQ(r.nSentCount, 0);
  EXPECT_EQ(r.pDataSentResult, nullptr);
  EXPECT_EQ(r.pResultEPD, nullptr);
  EXPECT_EQ(r.nAddrUsed, 0);
  EXPECT_EQ(r.pResultADDR, nullptr);
  EXPECT_EQ(r.nKWDCount, 0);
  EXPECT_EQ(r.pResultKWD, nullptr);
  EXPECT_EQ(r.nSMIUsed, 0);
  EXPECT_EQ(r.pResultSMI, nullptr);
}

// A result that makes the decoder take each optional branch: words with and without phonemes, a
// sentence, an address with gaps, a keyword and an SMI text. The truncation test cuts this same
// payload, so a part added here is covered there too.
lvcsrsim::RecognitionResult fullResult() {
  lvcsrsim::RecognitionResult r;
  r.text = "서울시 강남구";
  r.confidence = 0.87;
  r.words.push_back({"서울시", 10, 60, 0.9, {{"s", 5, 0.1}, {"eo", 6, 0.2}, {"ul", 7, 0.3}}});
  // An empty token without phonemes between two ordinary words: if the decoder took one byte too
  // many or too few for it, the third word would come out wrong.
  r.words.push_back({"", 60, 70, 0.5, {}});
  r.words.push_back({"강남구", 70, 120, 0.8, {{"g", 4, 0.4}}});
  r.sentences.push_back({"서울시 강남구", 10, 120, 0.85, {}});
  r.speechStart = 5;
  r.speechEnd = 130;
  r.addressFlag = 1;
  r.address.type = ROAD_ADDR;
  // The 13 texts are in wire order. The filled ones differ from each other, so two fields swapped
  // in the address table would show, and the empty ones check that a gap does not shift its
  // successors.
  r.address.texts = {"06236",      "서울특별시 강남구 테헤란로 1",
                     "",           "",
                     "서울특별시", "강남구",
                     "",           "역삼동",
                     "",           "",
                     "테헤란로",   "1",
                     "본사"};
  r.keywords.push_back({"강남구", "GANGNAM", 70, 120, 0.8});
  r.smiFlag = 1;
  r.smi = "SMI-TEXT";
  return r;
}

TEST(asrResult, DecodesEveryPartOfAFullResult) {
  LVCSR_RECOG_RESULT r{};
  ASSERT_EQ(decode(resultBody(lvcsrsim::encodeResult(fullResult())), &r), LVCSR_SUCCESS);
  // Lengths count bytes and not characters: two words of three Hangul syllables at 3 bytes each in
  // UTF-8, plus a space, give 9 + 1 + 9 = 19.
  EXPECT_EQ(r.nResultLen, static_cast<int64_t>(strlen("서울시 강남구")));
  EXPECT_STREQ(r.pResult, "서울시 강남구");
  EXPECT_DOUBLE_EQ(r.dConfidScore, 0.87);

  ASSERT_EQ(r.nCount, 3);
  const LVCSR_DATA_RESULT& w0 = r.pDataResult[0];
  EXPECT_STREQ(w0.pTokenStr, "서울시");
  // Three syllables at 3 bytes each.
  EXPECT_EQ(w0.nTokenLen, 9);
  EXPECT_EQ(w0.nStart, 10);
  EXPECT_EQ(w0.nEnd, 60);
  EXPECT_DOUBLE_EQ(w0.dScore, 0.9);
  ASSERT_EQ(w0.nResultPhCnt, 3);
  EXPECT_STREQ(w0.pResultPhoneme[1].pPhToken, "eo");
  EXPECT_EQ(w0.pResultPhoneme[2].nDuration, 7);
  EXPECT_DOUBLE_EQ(w0.pResultPhoneme[2].dScore, 0.3);
  // The word after three phonemes starts where they end.
  const LVCSR_DATA_RESULT& w1 = r.pDataResult[1];
  // Word tokens follow the rule of a text that always exists: length 0 still yields an allocated
  // empty string, so callers can print it without a null test.
  EXPECT_EQ(w1.nTokenLen, 0);
  ASSERT_NE(w1.pTokenStr, nullptr);  // empty but present
  EXPECT_STREQ(w1.pTokenStr, "");
  EXPECT_EQ(w1.nStart, 60);
  EXPECT_EQ(w1.nResultPhCnt, 0);
  // The phoneme array is present even for a count of 0, which is why the release function decides
  // by the pointer.
  EXPECT_NE(w1.pResultPhoneme, nullptr);
  EXPECT_STREQ(r.pDataResult[2].pResultPhoneme[0].pPhToken, "g");

  ASSERT_EQ(r.nSentCount, 1);
  EXPECT_STREQ(r.pDataSentResult[0].pTokenStr, "서울시 강남구");
  ASSERT_NE(r.pResultEPD, nullptr);
  EXPECT_EQ(r.pResultEPD->nStart, 5);
  EXPECT_EQ(r.pResultEPD->nEnd, 130);

  ASSERT_EQ(r.nAddrUsed, 1);
  ASSERT_NE(r.pResultADDR, nullptr);
  const LVCSR_DATA_ADDR& a = *r.pResultADDR;
  EXPECT_EQ(a.nCorrectType, ROAD_ADDR);
  EXPECT_STREQ(a.pZipcodeStr, "06236");
  EXPECT_STREQ(a.pMainAddressStr, "서울특별시 강남구 테헤란로 1");
  // Address texts follow the optional rule instead: length 0 gives a null pointer and not an empty
  // string, so callers must test before use.
  EXPECT_EQ(a.nAuxAddressLen, 0);
  EXPECT_EQ(a.pAuxAddressStr, nullptr);
  EXPECT_EQ(a.pAdditionalSpeechStr, nullptr);
  EXPECT_STREQ(a.pSepAddr.pSidoStr, "서울특별시");
  EXPECT_STREQ(a.pSepAddr.pSigunguMainStr, "강남구");
  EXPECT_EQ(a.pSepAddr.pSigunguSubStr, nullptr);
  EXPECT_STREQ(a.pSepAddr.pDongStr, "역삼동");
  EXPECT_EQ(a.pSepAddr.pLiStr, nullptr);
  EXPECT_EQ(a.pSepAddr.pJibunStr, nullptr);
  EXPECT_STREQ(a.pSepAddr.pRoadNameStr, "테헤란로");
  EXPECT_STREQ(a.pSepAddr.pBldgNoStr, "1");
  EXPECT_STREQ(a.pSepAddr.pPoiNameStr, "본사");

  ASSERT_EQ(r.nKWDCount, 1);
  EXPECT_STREQ(r.pResultKWD[0].pTokenStr, "강남구");
  EXPECT_STREQ(r.pResultKWD[0].pSymbolStr, "GANGNAM");
  EXPECT_EQ(r.pResultKWD[0].nEnd, 120);
  ASSERT_EQ(r.nSMIUsed, 1);
  ASSERT_NE(r.pResultSMI, nullptr);
  EXPECT_STREQ(r.pResultSMI->pSmiStr, "SMI-TEXT");
  EXPECT_EQ(r.pResultSMI->nSmiLen, 8);

  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
  expectCleared(r);
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);  // releasing twice is harmless
  expectCleared(r);
}

// An empty result shows which parts do not depend on a count or flag: the speech span and the
// keyword array exist, while the word and sentence arrays, the address and the SMI record stay
// null.
TEST(asrResult, EmptyPayloadKeepsOnlyTheAlwaysPresentParts) {
  LVCSR_RECOG_RESULT r{};
  ASSERT_EQ(decode(resultBody(lvcsrsim::encodeResult({})), &r), LVCSR_SUCCESS);
  EXPECT_EQ(r.pResult, nullptr);
  EXPECT_EQ(r.pDataResult, nullptr);
  EXPECT_EQ(r.pDataSentResult, nullptr);
  EXPECT_NE(r.pResultEPD, nullptr);
  EXPECT_NE(r.pResultKWD, nullptr);  // empty but present
  EXPECT_EQ(r.nKWDCount, 0);
  EXPECT_EQ(r.pResultADDR, nullptr);
  EXPECT_EQ(r.pResultSMI, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
  expectCleared(r);
}

TEST(asrResult, FlagsOtherThanOneReadNothingMore) {
  // Address flag 2 and SMI flag 5: no address bytes are read, so the keyword after the flag
  // decodes as written.
  const std::string payload = PayloadBuilder()
                                  .i64(0)
                                  .f64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)  // R, conf, W, S, start, end
                                  .i64(2)  // A
                                  .i64(1)
                                  .text("tok")
                                  .text("SYM")
                                  .i64(1)
                                  .i64(2)
                                  .f64(0.5)
                                  .i64(5)  // M
                                  .bytes();
  LVCSR_RECOG_RESULT r{};
  ASSERT_EQ(decode(resultBody(payload), &r), LVCSR_SUCCESS);
  // The flag is stored as received although it brought no record, so callers must test the pointer
  // and not merely a non-zero flag.
  EXPECT_EQ(r.nAddrUsed, 2);
  EXPECT_EQ(r.pResultADDR, nullptr);
  ASSERT_EQ(r.nKWDCount, 1);
  EXPECT_STREQ(r.pResultKWD[0].pSymbolStr, "SYM");
  EXPECT_EQ(r.nSMIUsed, 5);
  EXPECT_EQ(r.pResultSMI, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
  expectCleared(r);
}

// A length of 0 or less means an absent text for the result text and the SMI text, whereas a
// negative token length in a word entry is refused.
TEST(asrResult, NonPositiveLengthsOfOptionalTextsLeaveThemAbsent) {
  const std::string payload = PayloadBuilder()
                                  .i64(-3)
                                  .f64(0.25)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(0)
                                  .i64(1)
                                  .i64(-1)  // M = 1, SMI length -1
                                  .bytes();
  LVCSR_RECOG_RESULT r{};
  ASSERT_EQ(decode(resultBody(payload), &r), LVCSR_SUCCESS);
  // The negative length is kept as received, so a null text does not imply a length of 0.
  EXPECT_EQ(r.nResultLen, -3);
  EXPECT_EQ(r.pResult, nullptr);
  // The flag of 1 alone creates the SMI record; only the text inside it depends on the length.
  ASSERT_NE(r.pResultSMI, nullptr);
  EXPECT_EQ(r.pResultSMI->pSmiStr, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
}

// Every prefix of a valid payload is refused, leaving a cleared record and no leak.
TEST(asrResult, EveryTruncationIsRefusedCleanly) {
  const std::string payload = lvcsrsim::encodeResult(fullResult());
  // The loop stops short of the full size, as the complete payload is valid. Prefix 0 is a reply
  // with the keyword and nothing behind it, and the last prefix lacks a single byte of the SMI
  // text, so no trailing part may be missing.
  for (size_t n = 0; n < payload.size(); ++n) {
    LVCSR_RECOG_RESULT r{};
    // Many cuts fall after texts and arrays have been allocated, for example inside the second
    // phoneme of the first word, so the partial record has to be consistent enough for the parser
    // to release it.
    ASSERT_EQ(decode(resultBody(payload.substr(0, n)), &r), LVCSR_FAIL) << "prefix " << n;
    expectCleared(r);
    ASSERT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
  }
}

TEST(asrResult, NegativeOrImpossibleCountsAreRefused) {
  auto head = [] { return PayloadBuilder().i64(0).f64(0); };  // R = 0, confidence
  // Appends six zero integers. After a word count they stand for S, speech start, speech end, A, K
  // and M, so a decoder that treated -1 words as none would find a complete payload and succeed;
  // the refusal must come from the count itself.
  auto tail = [](PayloadBuilder b) { return b.i64(0).i64(0).i64(0).i64(0).i64(0).i64(0).bytes(); };
  // 2^62 is positive, so a sign check lets it through, and multiplied by an entry size divisible
  // by 4 it wraps to 0 in 64 bits. A limit computed by multiplying the count would therefore be
  // passed; the count has to be compared with the bytes left.
  const int64_t huge = int64_t{1} << 62;
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"negative word count", tail(head().i64(-1))},
      {"word count beyond the payload", tail(head().i64(int64_t{1} << 40))},
      {"word count of INT64_MIN", tail(head().i64(INT64_MIN))},
      {"negative token length", tail(head().i64(1).i64(-5).i64(0).i64(0).f64(0).i64(0).i64(0))},
      {"huge token length", tail(head().i64(1).i64(huge).i64(0).i64(0).f64(0).i64(0).i64(0))},
      {"negative phoneme count", tail(head().i64(1).text("w").i64(0).i64(0).f64(0).i64(-2).i64(0))},
      {"huge phoneme count", tail(head().i64(1).text("w").i64(0).i64(0).f64(0).i64(huge).i64(0))},
      {"negative phoneme length",
       tail(head().i64(1).text("w").i64(0).i64(0).f64(0).i64(1).i64(-1).i64(0).f64(0).i64(0))},
      {"negative sentence count", tail(head().i64(0).i64(-7))},
      {"huge result length", PayloadBuilder().i64(huge).f64(0).bytes()},
      {"negative keyword count",
       PayloadBuilder().i64(0).f64(0).i64(0).i64(0).i64(0).i64(0).i64(0).i64(-1).i64(0).bytes()},
      {"huge address text",
       PayloadBuilder().i64(0).f64(0).i64(0).i64(0).i64(0).i64(0).i64(1).i64(0).i64(huge).bytes()},
      {"SMI text beyond the payload", PayloadBuilder()
                                          .i64(0)
                                          .f64(0)
                                          .i64(0)
                                          .i64(0)
                                          .i64(0)
                                          .i64(0)
                                          .i64(0)
                                          .i64(0)
                                          .i64(1)
                                          .i64(100)
                                          .raw("abc")
                                          .bytes()},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
  // which one failed.
  for (const auto& c : cases) {
    LVCSR_RECOG_RESULT r{};
    EXPECT_EQ(decode(resultBody(c.payload), &r), LVCSR_FAIL) << c.name;
    expectCleared(r);
    EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&r), LVCSR_SUCCESS);
  }
}

TEST(asrResult, OnlyTheResultKeywordAtItsPlaceIsDecoded) {
  // The payload is valid, so the cases that carry it can only fail because of the keyword or its
  // position.
  const std::string payload = lvcsrsim::encodeResult(lvcsrsim::resultFromWords({"a"}));
  // The mid result keyword shares its first 11 characters with the accepted one, so comparing a
  // shorter prefix would let it in. The shortened keyword ends at byte 28 while the full one needs
  // 14 + 16 = 30, which checks that the comparison stays within the body.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"refused", lvcsrsim::errorReply(0).substr(20)},
      {"mid result keyword", std::string(14, ' ') + "ASR_RESULT_MID_INFO:" + payload},
      {"keyword at the start", "ASR_RESULT_INFO:" + payload},
      {"keyword cut short", std::string(14, ' ') + "ASR_RESULT_INF"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    LVCSR_RECOG_RESULT r{};
    EXPECT_EQ(decode(c.body, &r), LVCSR_FAIL) << c.name;
    expectCleared(r);
  }
}

TEST(asrResult, ReleaseFunctions) {
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(nullptr), LVCSR_FAIL);
  dataFree(nullptr);
  dataFree(malloc(16));
  // calloc leaves the text pointers null, so freeing the array alone leaks nothing here.
  LVCSR_DATA_RESULT* entries =
      static_cast<LVCSR_DATA_RESULT*>(calloc(3, sizeof(LVCSR_DATA_RESULT)));
  dataFreeStruct(&entries);
  EXPECT_EQ(entries, nullptr);
  // The first call set the pointer to null, so this one finds nothing to free.
  dataFreeStruct(&entries);
  dataFreeStruct(nullptr);
}

// The array sizes differ (3 sizes, 2 pairs) and the last element of each is checked, so mixed-up
// counts or a wrong step between elements would show.
TEST(asrSpeakingRate, DecodesScalarsAndArrays) {
  lvcsrsim::SpeakingRate rate;
  rate.characterSum = 42;
  rate.epsTime = 300;
  rate.noiseTime = 20;
  rate.totalTime = 5000;
  rate.charactersPerSecond = 8.4;
  rate.waveFormSizes = {100, 200, 300};
  rate.intervals = {{10, 5.0}, {32, 16.0}};
  LVCSR_RECOG_ADD_INFO info{};
  ASSERT_EQ(decodeRate(resultBody(lvcsrsim::encodeSpeakingRate(rate)), &info), LVCSR_SUCCESS);
  EXPECT_EQ(info.nCharacterSum, 42);
  EXPECT_EQ(info.nEpsTime, 300);
  EXPECT_EQ(info.nNoiseTime, 20);
  EXPECT_EQ(info.nTotalTime, 5000);
  EXPECT_DOUBLE_EQ(info.dCharacterTotPerSec, 8.4);
  ASSERT_EQ(info.nCount, 3);
  EXPECT_EQ(info.pDataWaveForm[2].nWaveFormSize, 300);
  ASSERT_EQ(info.nCharCount, 2);
  EXPECT_EQ(info.pDataCharInfo[1].nCharacterSecSum, 32);
  EXPECT_DOUBLE_EQ(info.pDataCharInfo[1].dCharacterPerSec, 16.0);

  // The interval is an input of the request, yet the release function resets it along with the
  // record.
  LVCSR_DATA_CHAR_TIME interval{2};
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO_FREE(&interval, &info), LVCSR_SUCCESS);
  EXPECT_EQ(interval.nCharSec, 0);
  EXPECT_EQ(info.pDataWaveForm, nullptr);
  EXPECT_EQ(info.pDataCharInfo, nullptr);
  EXPECT_EQ(info.nCount, 0);
  EXPECT_EQ(info.nCharCount, 0);
  EXPECT_EQ(info.nTotalTime, 0);
  // Works without an interval, and on a record that has already been released.
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO_FREE(nullptr, &info), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_ADD_INFO_FREE(&interval, nullptr), LVCSR_FAIL);
}

// Unlike the keyword array of a recognition result, these arrays are null for a count of 0.
TEST(asrSpeakingRate, NoArraysForZeroCounts) {
  lvcsrsim::SpeakingRate rate;
  rate.totalTime = 1234;
  LVCSR_RECOG_ADD_INFO info{};
  ASSERT_EQ(decodeRate(resultBody(lvcsrsim::encodeSpeakingRate(rate)), &info), LVCSR_SUCCESS);
  EXPECT_EQ(info.nTotalTime, 1234);
  EXPECT_EQ(info.pDataWaveForm, nullptr);
  EXPECT_EQ(info.pDataCharInfo, nullptr);
}

// The speaking-rate parser promises more than a cleared record: on failure it must not have
// written to the caller's record at all.
TEST(asrSpeakingRate, TruncatedOrImpossiblePayloadLeavesTheRecordAsItWas) {
  lvcsrsim::SpeakingRate rate;
  rate.waveFormSizes = {1, 2};
  rate.intervals = {{3, 4.0}};
  const std::string payload = lvcsrsim::encodeSpeakingRate(rate);
  // Cuts in the second half of the payload come after the wave-form sizes were read. Since the
  // record must not hold them on failure, the parser itself has to release what it allocated.
  for (size_t n = 0; n < payload.size(); ++n) {
    LVCSR_RECOG_ADD_INFO info{};
    ASSERT_EQ(decodeRate(resultBody(payload.substr(0, n)), &info), LVCSR_FAIL) << "prefix " << n;
    EXPECT_EQ(info.pDataWaveForm, nullptr);
    EXPECT_EQ(info.nCount, 0);
  }
  LVCSR_RECOG_ADD_INFO info{};
  // Five good scalars precede the count of -1, so the failure comes after values were read. The
  // character sum must still be 0 afterwards and not the 1 from the payload.
  const std::string negative =
      PayloadBuilder().i64(1).i64(2).i64(3).i64(4).f64(5).i64(-1).i64(0).bytes();
  EXPECT_EQ(decodeRate(resultBody(negative), &info), LVCSR_FAIL);
  EXPECT_EQ(info.nCharacterSum, 0);
  EXPECT_EQ(decodeRate(lvcsrsim::errorReply(0).substr(20), &info), LVCSR_FAIL);
}

}  // namespace
