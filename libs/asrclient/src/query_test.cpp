// The server queries and the common-lexicon requests: the bytes sent, the records decoded from
// the simulator's answers, and what a short, impossible or refused answer leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/payload.h"
#include "lvcsrsim/server.h"
#include "raw_peer.h"

namespace {

// The expected numbers come from the simulator's own builder, independently of the client's
// writer.
std::string le64(int64_t v) { return lvcsrsim::PayloadBuilder().i64(v).bytes(); }

// The 20-character frame head: the socket number padded to six digits, the type, and the body
// length right-aligned in ten columns, with blanks between and behind.
std::string head(const LVCSR_SOCK_HEAD& h, char type, int leng) {
  char text[32];
  snprintf(text, sizeof text, "%06d %c %10d ", static_cast<int>(h.uSock), type, leng);
  return text;
}

// The sub-header of a data frame takes 14 characters before the keyword: a blank, the letter, a
// blank, ten columns of length and a blank.
std::string dataText(char subType, int subLen, const std::string& keyword) {
  char text[32];
  snprintf(text, sizeof text, " %c %10d ", subType, subLen);
  return text + keyword;
}

// The record starts zeroed, so the bytes behind each text are zero as well. The exact comparison
// of the frames depends on that.
LVCSR_DATA_KWD_RESULT entry(const char* token, const char* symbol) {
  LVCSR_DATA_KWD_RESULT e{};
  snprintf(e.szToken, sizeof e.szToken, "%s", token);
  snprintf(e.szSymbol, sizeof e.szSymbol, "%s", symbol);
  return e;
}

// Every request, byte for byte.
TEST(asrQueries, RequestsAreByteExact) {
  const LVCSR_DATA_KWD_RESULT entries[] = {entry("hana", "ONE"), entry("dul", "TWO")};
  // The expected text is a function of the head because it contains the socket number, which is
  // known only after the connection is open.
  struct Case {
    const char* what;
    std::function<LVCSR_RESULT(LVCSR_SOCK_HEAD*)> call;
    std::function<std::string(const LVCSR_SOCK_HEAD&)> expected;
  };
  // The queries without keyword have a 4-byte body: blank, letter, blank, zero. Their expected
  // strings are built with an explicit length, since the zero would otherwise end them early. The
  // order of the rows matters to the checks by index further down.
  const Case cases[] = {
      {"resource",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_RESOURCE r{};
         return ASR_SVC_RESOURCE(h, &r);
       },
       [](const LVCSR_SOCK_HEAD& h) { return head(h, 'D', 4) + std::string(" R \0", 4); }},
      {"channel",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_CHANNEL c{};
         return ASR_SVC_CHANNEL(h, &c);
       },
       [](const LVCSR_SOCK_HEAD& h) { return head(h, 'D', 4) + std::string(" Q \0", 4); }},
      {"model",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_MODEL m{};
         return ASR_SVC_MODEL(h, &m);
       },
       [](const LVCSR_SOCK_HEAD& h) { return head(h, 'D', 4) + std::string(" M \0", 4); }},
      {"time-out",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_SERVERTIMEOUT t{};
         return ASR_SVC_TIMEOUT(h, &t);
       },
       [](const LVCSR_SOCK_HEAD& h) { return head(h, 'D', 4) + std::string(" T \0", 4); }},
      {"statistics",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_DATETERM term{20240101, 20240131};
         LVCSR_DATA_STATDATE s{};
         return ASR_SVC_STAT(h, &term, &s);
       },
       [](const LVCSR_SOCK_HEAD& h) {
         // 14 characters of sub-header, 10 of keyword and two 8-byte dates make the 40 in the
         // head.
         return head(h, 'D', 40) + dataText('S', 26, "SET_STATS:") + le64(20240101) +
                le64(20240131);
       }},
      {"delete (model 3, 6-byte name)",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_WORD_KWD del{3, 6, "cities"};
         return ASR_SVC_DELETE_WORD(h, &del);
       },
       [](const LVCSR_SOCK_HEAD& h) {
         return head(h, 'D', 63) + dataText('D', 49, "DELETE_COMMON_LEXICON_DATA:") + le64(3) +
                le64(6) + "cities";
       }},
      {"create (4-byte name padded from 2, 2 entries)",
       [&](LVCSR_SOCK_HEAD* h) {
         // The declared length 4 exceeds the two characters of the name, so two zero bytes must
         // fill the field.
         LVCSR_DATA_WORD add{7, 4, "ab", 2, entries};
         return ASR_SVC_CREATE_WORD(h, &add);
       },
       [](const LVCSR_SOCK_HEAD& h) {
         // Pads a text with zero bytes to the 128 bytes of a token or symbol field.
         auto field = [](const std::string& t) { return t + std::string(128 - t.size(), '\0'); };
         // The 540 bytes are three 8-byte numbers, the 4-byte name and two entries of 256 bytes.
         return head(h, 'D', 540 + 41) + dataText('A', 540 + 27, "CREATE_COMMON_LEXICON_DATA:") +
                le64(7) + le64(4) + std::string("ab\0\0", 4) + le64(2) + field("hana") +
                field("ONE") + field("dul") + field("TWO");
       }},
      {"lexicon list",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_MODEL m{};
         return ASR_SVC_RECG_LIST_VIEW(h, &m);
       },
       [](const LVCSR_SOCK_HEAD& h) { return head(h, 'C', 12) + "LEXICON_LIST"; }},
  };
  // One identical reply for each request, so the number of replies follows the table.
  std::vector<std::string> replies(std::size(cases), lvcsrsim::ackReply(0, 'X', true));
  asrtest::RawPeer peer(replies);
  LVCSR_SOCK_HEAD h{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &h), LVCSR_SUCCESS);
  // "ASR_ACK" without a record: the queries succeed and fill nothing, except the resource
  // query, whose record always sits at offset 14 and is missing here.
  for (const Case& c : cases) {
    // The address comparison singles out the first row, the resource query, as the one expected to
    // fail.
    EXPECT_EQ(c.call(&h), &c == &cases[0] ? LVCSR_FAIL : LVCSR_SUCCESS) << c.what;
  }
  // The frames are compared only once the peer has received all of them.
  ASSERT_TRUE(peer.waitFrames(std::size(cases)));
  const std::vector<std::string> frames = peer.frames();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(frames[i], cases[i].expected(h)) << cases[i].what;
  }
  // The delete request: 20 bytes of head and the 63 announced in it.
  EXPECT_EQ(frames[5].size(), 83u);
  // The create request: 20 bytes of head, 41 of sub-header and keyword, and the 540-byte payload.
  EXPECT_EQ(frames[6].size(), 61u + 540u);
  ASR_SVC_CLOS(&h);
}

// Gives each test a scripted simulator and a client connected to it. Tests call start themselves
// because the script differs between them, and it must come before any query.
class asrQueriesSim : public ::testing::Test {
 protected:
  void start(const lvcsrsim::Script& script = {}) {
    sim_ = std::make_unique<lvcsrsim::Server>(lvcsrsim::ServerOptions{}, script);
    ASSERT_TRUE(sim_->start());
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim_->port(), 1, 1, &head_), LVCSR_SUCCESS);
  }
  // Runs before the members are destroyed, so the client closes while the simulator still exists.
  void TearDown() override { ASR_SVC_CLOS(&head_); }

  std::unique_ptr<lvcsrsim::Server> sim_;
  LVCSR_SOCK_HEAD head_{};
};

// The scripted values differ from field to field, so a swapped or shifted read shows up. The
// fractions, such as 33.25 and 0.75, are exact in binary.
TEST_F(asrQueriesSim, DecodesEveryRecord) {
  lvcsrsim::Script script;
  script.resource = {33.25, 91, 12, 64, 5};
  // Pairs of channel id and state. The checks below expect state 2 as working, 3 as failed and 0
  // as idle.
  script.channelStates = {{4, 2}, {5, 3}, {6, 0}};
  script.usedChannels = 2;
  // One model without keyword sets and one with two, so the reader must find the second model
  // directly behind an empty list and names of different lengths.
  script.models = {{0, "general", 1, 8000, 0.75f, {}},
                   {2, "address", 0, 16000, 1.5f, {{1, "si-do", {}}, {2, "dong", {}}}}};
  script.engineTimeout = 15;
  script.managerTimeout = 120;
  start(script);

  LVCSR_DATA_RESOURCE res{};
  ASSERT_EQ(ASR_SVC_RESOURCE(&head_, &res), LVCSR_SUCCESS);
  EXPECT_DOUBLE_EQ(res.dNetworkUsage, 33.25);
  EXPECT_EQ(res.nCPUUsage, 91);
  EXPECT_EQ(res.nGPUUsage, 12);
  EXPECT_EQ(res.nMemUsage, 64);
  EXPECT_EQ(res.nDiskUsage, 5);

  LVCSR_DATA_CHANNEL ch{};
  ASSERT_EQ(ASR_SVC_CHANNEL(&head_, &ch), LVCSR_SUCCESS);
  // The count must be right before the entries are indexed, so a mismatch stops the test here.
  ASSERT_EQ(ch.nChannelCnt, 3);
  EXPECT_EQ(ch.nUsedCnt, 2);
  EXPECT_EQ(ch.pChannelInfo[0].nChannelID, 4);
  EXPECT_EQ(ch.pChannelInfo[0].nChannelStat, ASR_STAT_WORK);
  EXPECT_EQ(ch.pChannelInfo[1].nChannelStat, ASR_STAT_FAIL);
  EXPECT_EQ(ch.pChannelInfo[2].nChannelStat, ASR_STAT_IDLE);
  EXPECT_EQ(ASR_SVC_CHANNEL_FREE(&ch), LVCSR_SUCCESS);
  EXPECT_EQ(ch.pChannelInfo, nullptr);
  // The pointer is already null, and releasing again still reports success.
  EXPECT_EQ(ASR_SVC_CHANNEL_FREE(&ch), LVCSR_SUCCESS);

  // Both calls fill the same kind of record, although one sends a data request and the other a
  // control request.
  for (auto query : {ASR_SVC_MODEL, ASR_SVC_RECG_LIST_VIEW}) {
    LVCSR_DATA_MODEL m{};
    ASSERT_EQ(query(&head_, &m), LVCSR_SUCCESS);
    ASSERT_EQ(m.nModelCnt, 2);
    EXPECT_STREQ(m.pModelInfo[0].pModelName, "general");
    EXPECT_EQ(m.pModelInfo[0].nModelType, 1);
    EXPECT_FLOAT_EQ(m.pModelInfo[0].fAcousticScale, 0.75f);
    EXPECT_EQ(m.pModelInfo[0].nKwdCnt, 0);
    EXPECT_NE(m.pModelInfo[0].pKwdInfo, nullptr);  // present though empty
    EXPECT_EQ(m.pModelInfo[1].nModelID, 2);
    EXPECT_EQ(m.pModelInfo[1].nSamplingRate, 16000);
    ASSERT_EQ(m.pModelInfo[1].nKwdCnt, 2);
    EXPECT_EQ(m.pModelInfo[1].pKwdInfo[1].nKwdID, 2);
    // The length is that of "dong" alone, without the terminator the client adds.
    EXPECT_EQ(m.pModelInfo[1].pKwdInfo[1].nKwdNameLen, 4);
    EXPECT_STREQ(m.pModelInfo[1].pKwdInfo[1].pKwdName, "dong");
    EXPECT_EQ(ASR_SVC_MODEL_FREE(&m), LVCSR_SUCCESS);
    EXPECT_EQ(m.nModelCnt, 0);
    EXPECT_EQ(m.pModelInfo, nullptr);
    // The record was already released through the other name, so this is also a repeated release.
    EXPECT_EQ(ASR_SVC_RECG_LIST_VIEW_FREE(&m), LVCSR_SUCCESS);
  }

  LVCSR_DATA_SERVERTIMEOUT t{};
  ASSERT_EQ(ASR_SVC_TIMEOUT(&head_, &t), LVCSR_SUCCESS);
  EXPECT_EQ(t.nASRTimeOut, 15);
  EXPECT_EQ(t.nMGRTimeOut, 120);
}

TEST_F(asrQueriesSim, StatisticsForTheRangeAskedFor) {
  start();
  // Dates are plain numbers in the form yyyymmdd. The simulator's default data has two entries in
  // January 2024, and the single-day row shows that both ends of the range are included.
  const struct {
    int64_t from, to, count;
  } cases[] = {{20240101, 20240131, 2}, {20240102, 20240102, 1}, {20250101, 20251231, 0}};
  for (const auto& c : cases) {
    LVCSR_DATA_DATETERM term{c.from, c.to};
    LVCSR_DATA_STATDATE stat{};
    ASSERT_EQ(ASR_SVC_STAT(&head_, &term, &stat), LVCSR_SUCCESS);
    EXPECT_EQ(stat.nStatDateCnt, c.count);
    if (c.count == 0) {
      EXPECT_EQ(stat.pStatDateInfo, nullptr);  // an empty list keeps the absent pointer
    } else {
      // The last entry is the one for 20240102 in both rows that return data, so the same
      // expectations fit them.
      const LVCSR_STATDATE_LIST& last = stat.pStatDateInfo[c.count - 1];
      EXPECT_EQ(last.nStatTime, 20240102);
      EXPECT_EQ(last.nTotalSuccess, 80u);
      EXPECT_EQ(last.nEtcFail, 1u);
      EXPECT_EQ(last.nTotalBytes, 1280000u);
      EXPECT_FLOAT_EQ(last.fTotalElapsedTime, 61.0f);  // 8-byte and 4-byte values unaligned
      EXPECT_EQ(last.nMaxBytesSize, 72000u);
      EXPECT_FLOAT_EQ(last.fMaxBytesElapsed, 2.5f);
    }
    EXPECT_EQ(ASR_SVC_STAT_FREE(&term, &stat), LVCSR_SUCCESS);
    // Releasing zeroes the caller's date range too, which is why each round builds its own.
    EXPECT_EQ(term.nStartDate, 0);
    EXPECT_EQ(stat.pStatDateInfo, nullptr);
    EXPECT_EQ(ASR_SVC_STAT_FREE(&term, &stat), LVCSR_SUCCESS);
  }
  // The missing result record is what fails here. A null date range alone is accepted.
  EXPECT_EQ(ASR_SVC_STAT_FREE(nullptr, nullptr), LVCSR_FAIL);
}

TEST_F(asrQueriesSim, LexiconEntriesAddedAndDeleted) {
  start();
  const LVCSR_DATA_KWD_RESULT entries[] = {entry("서울", "SEOUL"), entry("부산", "BUSAN")};
  // The name length counts the six bytes of "cities" without its terminator, and the record only
  // borrows the entries array.
  LVCSR_DATA_WORD add{0, 6, "cities", 2, entries};
  ASSERT_EQ(ASR_SVC_CREATE_WORD(&head_, &add), LVCSR_SUCCESS);
  // Looks at the simulator's own state, which shows that the request arrived with the right
  // content and was not merely acknowledged.
  const std::vector<lvcsrsim::Model> models = sim_->models();
  // The default model already has one keyword set, so the new one is the second, at index 1.
  ASSERT_EQ(models[0].keywordSets.size(), 2u);
  EXPECT_EQ(models[0].keywordSets[1].name, "cities");
  ASSERT_EQ(models[0].keywordSets[1].entries.size(), 2u);
  EXPECT_EQ(models[0].keywordSets[1].entries[1].first, "부산");
  EXPECT_EQ(models[0].keywordSets[1].entries[1].second, "BUSAN");

  // The same change seen from the client, through a fresh list query.
  LVCSR_DATA_MODEL m{};
  ASSERT_EQ(ASR_SVC_RECG_LIST_VIEW(&head_, &m), LVCSR_SUCCESS);
  ASSERT_EQ(m.pModelInfo[0].nKwdCnt, 2);
  EXPECT_STREQ(m.pModelInfo[0].pKwdInfo[1].pKwdName, "cities");
  ASR_SVC_RECG_LIST_VIEW_FREE(&m);

  LVCSR_DATA_WORD_KWD del{0, 6, "cities"};
  EXPECT_EQ(ASR_SVC_DELETE_WORD(&head_, &del), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_DELETE_WORD(&head_, &del), LVCSR_FAIL);  // gone: the server says ASR_NACK
  // The default script has no model 9, so the server refuses the request. Zero entries with a null
  // array are valid on the client side, so the failure comes from the answer.
  LVCSR_DATA_WORD unknownModel{9, 1, "x", 0, nullptr};
  EXPECT_EQ(ASR_SVC_CREATE_WORD(&head_, &unknownModel), LVCSR_FAIL);
  // Back to the set that was there at the start: the deletion worked and the refused requests
  // changed nothing.
  EXPECT_EQ(sim_->models()[0].keywordSets.size(), 1u);
}

// Refused, short or impossible answers fail the query, leave the caller's record as it was and
// release cleanly; nothing is allocated for a count the answer cannot hold.
TEST(asrQueriesFaults, FailWithTheRecordUntouched) {
  using lvcsrsim::Fault;
  // The key is the name under which the simulator's script files the fault, and call runs the
  // matching query with its own checks.
  struct Query {
    const char* key;
    std::function<LVCSR_RESULT(LVCSR_SOCK_HEAD*)> call;
  };
  const Query queries[] = {
      {"RESOURCE",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_RESOURCE r{};
         const LVCSR_RESULT rc = ASR_SVC_RESOURCE(h, &r);
         // The record is local to the callback, so its state has to be checked here. Zero is the
         // value it started with.
         EXPECT_EQ(r.nCPUUsage, 0);
         return rc;
       }},
      {"CHANNEL",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_CHANNEL c{};
         const LVCSR_RESULT rc = ASR_SVC_CHANNEL(h, &c);
         EXPECT_EQ(c.pChannelInfo, nullptr);
         EXPECT_EQ(c.nChannelCnt, 0);
         // The release must also work on a record that a failed query left empty.
         EXPECT_EQ(ASR_SVC_CHANNEL_FREE(&c), LVCSR_SUCCESS);
         return rc;
       }},
      {"MODEL",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_MODEL m{};
         const LVCSR_RESULT rc = ASR_SVC_MODEL(h, &m);
         EXPECT_EQ(m.pModelInfo, nullptr);
         EXPECT_EQ(ASR_SVC_MODEL_FREE(&m), LVCSR_SUCCESS);
         return rc;
       }},
      {"LEXICON_LIST",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_MODEL m{};
         const LVCSR_RESULT rc = ASR_SVC_RECG_LIST_VIEW(h, &m);
         EXPECT_EQ(m.pModelInfo, nullptr);
         EXPECT_EQ(ASR_SVC_RECG_LIST_VIEW_FREE(&m), LVCSR_SUCCESS);
         return rc;
       }},
      {"TIMEOUT",
       [](LVCSR_SOCK_HEAD* h) {
         LVCSR_DATA_SERVERTIMEOUT t{};
         const LVCSR_RESULT rc = ASR_SVC_TIMEOUT(h, &t);
         EXPECT_EQ(t.nMGRTimeOut, 0);
         return rc;
       }},
      {"SET_STATS",
       [](LVCSR_SOCK_HEAD* h) {
         // The range covers every eight-digit date, so the default statistics all fall inside it.
         LVCSR_DATA_DATETERM term{0, 99999999};
         LVCSR_DATA_STATDATE s{};
         const LVCSR_RESULT rc = ASR_SVC_STAT(h, &term, &s);
         EXPECT_EQ(s.pStatDateInfo, nullptr);
         EXPECT_EQ(ASR_SVC_STAT_FREE(&term, &s), LVCSR_SUCCESS);
         return rc;
       }},
  };
  for (const Query& q : queries) {
    // Six queries with six faults give 36 combinations, each with its own simulator and
    // connection, so no fault carries over into the next.
    for (Fault fault : {Fault::Truncated, Fault::Malformed, Fault::Nack, Fault::Garbage,
                        Fault::Error, Fault::Empty}) {
      SCOPED_TRACE(std::string(q.key) + " " + lvcsrsim::faultName(fault));
      lvcsrsim::Script script;
      // The fault is filed only under this query's key, so opening the connection still has to
      // succeed.
      script.faults[q.key] = fault;
      lvcsrsim::Server sim({}, script);
      ASSERT_TRUE(sim.start());
      LVCSR_SOCK_HEAD h{};
      ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 1, 1, &h), LVCSR_SUCCESS);
      EXPECT_EQ(q.call(&h), LVCSR_FAIL);
      ASR_SVC_CLOS(&h);
    }
  }
}

TEST(asrQueriesFaults, RefusedBeforeSending) {
  // The peer has no replies prepared. It serves to show that nothing was sent.
  asrtest::RawPeer peer({});
  LVCSR_SOCK_HEAD h{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &h), LVCSR_SUCCESS);
  LVCSR_DATA_DATETERM term{1, 2};
  EXPECT_EQ(ASR_SVC_RESOURCE(&h, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_CHANNEL(&h, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_MODEL(&h, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_TIMEOUT(&h, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_STAT(&h, &term, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_LIST_VIEW(&h, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_CREATE_WORD(&h, nullptr), LVCSR_FAIL);
  // Two entries are declared but the array is null. Sending it would mean reading through that
  // pointer.
  LVCSR_DATA_WORD noEntries{0, 1, "x", 2, nullptr};
  EXPECT_EQ(ASR_SVC_CREATE_WORD(&h, &noEntries), LVCSR_FAIL);
  // The negative length is refused although a name is present, before it can enter the size
  // calculation.
  LVCSR_DATA_WORD_KWD negative{0, -1, "x"};
  EXPECT_EQ(ASR_SVC_DELETE_WORD(&h, &negative), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_CHANNEL_FREE(nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_MODEL_FREE(nullptr), LVCSR_FAIL);
  ASR_SVC_CLOS(&h);
  // Checked after closing, so the empty list covers the closing as well as the refused calls.
  EXPECT_TRUE(peer.frames().empty());
}

// A reply announcing a body beyond the client's limit is refused without allocating for it.
TEST(asrQueriesFaults, OversizedReplyRefused) {
  // A complete 20-byte head that announces 99,999,999 bytes, with no body behind it. The client
  // has to decide from the head alone.
  asrtest::RawPeer peer({"000000 D   99999999 "});
  LVCSR_SOCK_HEAD h{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &h), LVCSR_SUCCESS);
  LVCSR_DATA_MODEL m{};
  EXPECT_EQ(ASR_SVC_MODEL(&h, &m), LVCSR_FAIL);
  // The failure comes before any decoding, so the caller's record is still empty and needs no
  // release.
  EXPECT_EQ(m.pModelInfo, nullptr);
  ASR_SVC_CLOS(&h);
}

}  // namespace
