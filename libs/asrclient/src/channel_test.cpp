// Connection and recognition channel against the simulator and a bare peer on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "asrclient.h"
#include "loopback.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/server.h"
#include "raw_peer.h"
#include "tempdir.h"
#include "working_directory.h"

namespace {

// Runs a simulator server for the length of one test. A constructor returns no value, so
// ASSERT_TRUE cannot be used here. A failed start is therefore recorded by EXPECT_TRUE and the
// test carries on to its first connect.
struct Sim {
  explicit Sim(lvcsrsim::Script script = {}) : server({}, std::move(script)) {
    std::string error;
    EXPECT_TRUE(server.start(&error)) << error;
  }
  lvcsrsim::Server server;
};

// Puts each token in brackets so that token boundaries take part in the comparison: two tokens "a"
// and "b" give "[a][b]", one token "ab" gives "[ab]". With nCount 0 the array is not touched and
// the text is empty.
std::string tokens(const LVCSR_RECOG_RESULT& r) {
  std::string out;
  for (int64_t i = 0; i < r.nCount; ++i) {
    out += std::string("[") + r.pDataResult[i].pTokenStr + "]";
  }
  return out;
}

TEST(asrChannel, OneUtteranceFromOpenToClose) {
  lvcsrsim::Script script;
  // The 3 sets the chunk at which the end point is reported, which is why the reports below end at
  // the third entry.
  script.utterances.push_back(lvcsrsim::utteranceOf({"안녕하세요", "<eps>", "상담원", "연결"}, 3));
  script.authCode = "ABCDEFGHIJKLMN";
  Sim sim(script);

  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.server.port(), 3, 5, &head), LVCSR_SUCCESS);
  EXPECT_EQ(head.nFlag, SSL_USED_OFF);
  EXPECT_EQ(head.pTimeOut.nConnTIMEOUT, 3);
  EXPECT_EQ(head.pTimeOut.nReadTIMEOUT, 5);
  // The length must agree with the text: 14 letters, the same code the script was given above.
  LVCSR_DATA_AUTHENTICATION auth{14, "ABCDEFGHIJKLMN"};
  ASSERT_EQ(ASR_SVC_SET_AUTH(&head, &auth), LVCSR_SUCCESS);
  ASSERT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  LVCSR_DATA_INFO info{0, -1, CODEC_RAW_8K, CHAR_SET_UTF8, SERVER_EPD_USED_ON, SCORE_USED_OFF};
  ASSERT_EQ(ASR_SVC_RECG_SET_LIST(&head, &info), LVCSR_SUCCESS);

  const std::string chunk(1600, '\x11');
  std::vector<LVCSR_EPD_INFO> reports;
  // Five rounds is an upper bound. The script ends the loop at i = 2, and if the end point were
  // not reported, the test would fail on a list of five entries instead of looping on.
  for (int i = 0; i < 5; ++i) {
    // Starts at a value that is not expected here, so a call that leaves the report unwritten
    // shows up in the list.
    LVCSR_EPD_INFO epd = EPD_ERROR;
    ASSERT_EQ(ASR_SVC_RECG_DATA(&head, chunk.data(), 1600, 0, &epd), LVCSR_SUCCESS);
    reports.push_back(epd);
    if (epd == EPD_FOUND) {
      break;
    }
  }
  EXPECT_EQ(reports, (std::vector<LVCSR_EPD_INFO>{RECEIV_OK, RECEIV_OK, EPD_FOUND}));

  LVCSR_RECOG_RESULT result{};
  ASSERT_EQ(ASR_SVC_RECG_PROC(&head, &result), LVCSR_SUCCESS);
  EXPECT_EQ(tokens(result), "[안녕하세요][<eps>][상담원][연결]");
  EXPECT_STREQ(result.pResult, "안녕하세요 <eps> 상담원 연결");
  ASSERT_NE(result.pResultEPD, nullptr);
  EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&result), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  // The close put -1 here, and the second close relies on it: with a negative uSock no descriptor
  // is closed, even if the old number has been given out again.
  EXPECT_EQ(head.uSock, -1);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);  // a second close touches nothing

  const std::vector<lvcsrsim::ChannelRecord> channels = sim.server.channels();
  ASSERT_EQ(channels.size(), 1u);
  // All three chunks, 4800 bytes, must have arrived, in order and unaltered.
  EXPECT_EQ(channels[0].audio, chunk + chunk + chunk);
  EXPECT_TRUE(channels[0].closed);
}

// Checks how the word in a data reply becomes a report. Text after a known word is tolerated, yet
// "RECEIV_OK_SPEECH" must not be taken for the shorter "RECEIV_OK" it begins with. An empty,
// unknown or cut-off word such as "EPD_FOUN" counts as RECEIV_OK, and the call itself still
// succeeds.
TEST(asrChannel, EndPointWordsMapToReports) {
  const struct {
    std::string body;
    LVCSR_EPD_INFO expected;
  } cases[] = {
      {"RECEIV_OK", RECEIV_OK},
      {"RECEIV_OK_SPEECH", RECEIV_OK_SPEECH},
      {"EPD_FOUND", EPD_FOUND},
      {"EPD_FOUND and then some", EPD_FOUND},
      {"START_TIME_OVER", START_TIME_OVER},
      {"DURATION_TIME_OVER", DURATION_TIME_OVER},
      {"SECTION_FOUND", SECTION_FOUND},
      {"EPD_ERROR", EPD_ERROR},
      {"", RECEIV_OK},
      {"SOMETHING_ELSE", RECEIV_OK},
      {"EPD_FOUN", RECEIV_OK},
  };
  // One reply for each row, in table order. The peer has a single list for the whole connection,
  // so the requests below must walk the table in the same order.
  std::vector<std::string> replies;
  for (const auto& c : cases) {
    replies.push_back(lvcsrsim::wordReply(0, c.body));
  }
  asrtest::RawPeer peer(replies);
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 2, 2, &head), LVCSR_SUCCESS);
  for (const auto& c : cases) {
    LVCSR_EPD_INFO epd = EPD_ERROR;
    EXPECT_EQ(ASR_SVC_RECG_DATA(&head, "abcd", 4, 0, &epd), LVCSR_SUCCESS) << c.body;
    EXPECT_EQ(epd, c.expected) << "'" << c.body << "'";
  }
  ASR_SVC_CLOS(&head);
}

// Success needs the complete word at the start of the reply: "OPEN_OK, channel 3" passes, "OPEN_O"
// does not. All rows share one connection, so this also shows that a refused open or close leaves
// the socket usable for the next request.
TEST(asrChannel, OpenAndCloseNeedTheirWords) {
  const struct {
    bool open;
    std::string body;
    LVCSR_RESULT expected;
  } cases[] = {
      {true, "OPEN_OK", LVCSR_SUCCESS},  {true, "OPEN_OK, channel 3", LVCSR_SUCCESS},
      {true, "OPEN_FAIL", LVCSR_FAIL},   {true, "", LVCSR_FAIL},
      {true, "OPEN_O", LVCSR_FAIL},      {false, "CLOSE_OK", LVCSR_SUCCESS},
      {false, "CLOSE_FAIL", LVCSR_FAIL}, {false, "", LVCSR_FAIL},
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) {
    replies.push_back(lvcsrsim::wordReply(0, c.body));
  }
  asrtest::RawPeer peer(replies);
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 2, 2, &head), LVCSR_SUCCESS);
  for (const auto& c : cases) {
    EXPECT_EQ(c.open ? ASR_SVC_RECG_OPEN(&head) : ASR_SVC_RECG_CLOS(&head), c.expected) << c.body;
  }
  ASR_SVC_CLOS(&head);
}

// Each scripted misbehaviour of the server fails the call that meets it with LVCSR_FAIL.
TEST(asrChannel, ServerFaultsFailTheCall) {
  using lvcsrsim::Fault;
  // The order matters twice: it is the order of the calls and the index into got[]. The >= tests
  // and the checking loop below both depend on it.
  enum Step { Auth, Open, SetList, Data, Proc, Close };
  const struct {
    const char* request;
    Fault fault;
    Step failing;
  } cases[] = {
      {"SET_AUTHENTICATION", Fault::Nack, Auth},
      {"SET_AUTHENTICATION", Fault::Garbage, Auth},
      {"SET_AUTHENTICATION", Fault::Empty, Auth},
      {"OPEN", Fault::Nack, Open},
      {"OPEN", Fault::Silent, Open},
      {"OPEN", Fault::HangUp, Open},
      {"SET_LEXICON", Fault::Nack, SetList},
      {"SET_LEXICON", Fault::Truncated, SetList},
      {"SET_LEXICON", Fault::Error, SetList},
      {"MSG_SPEECH_DATA", Fault::HangUp, Data},
      {"MSG_SPEECH_DATA", Fault::Silent, Data},
      {"SEND_RESULT", Fault::Error, Proc},
      {"SEND_RESULT", Fault::Truncated, Proc},
      {"SEND_RESULT", Fault::Malformed, Proc},
      {"SEND_RESULT", Fault::Garbage, Proc},
      {"SEND_RESULT", Fault::Empty, Proc},
      {"SEND_RESULT", Fault::Nack, Proc},
      {"CLOSE", Fault::Garbage, Close},
      {"CLOSE", Fault::Empty, Close},
  };
  // Every row gets its own server and connection, because a fault such as HangUp leaves nothing
  // for the next row to use.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + lvcsrsim::faultName(c.fault));
    lvcsrsim::Script script;
    script.utterances.push_back(lvcsrsim::utteranceOf({"하나", "둘"}));
    script.faults[c.request] = c.fault;
    Sim sim(script);
    LVCSR_SOCK_HEAD head{};
    // One-second time-outs keep the rows with a silent server short.
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.server.port(), 1, 1, &head), LVCSR_SUCCESS);
    LVCSR_DATA_AUTHENTICATION auth{4, "code"};
    LVCSR_DATA_INFO info{0, -1, CODEC_RAW_8K, CHAR_SET_UTF8, SERVER_EPD_USED_ON, SCORE_USED_OFF};
    // Preset to EPD_FOUND so that the check below can tell that a failed data call really wrote
    // RECEIV_OK.
    LVCSR_EPD_INFO epd = EPD_FOUND;
    LVCSR_RECOG_RESULT result{};
    // The elements of a braced list are evaluated from left to right, so the calls go out in
    // protocol order. Steps after the failing one are not called, and their LVCSR_FAIL is a filler
    // that is not compared. With failing = SetList (2), the first three calls run and the loop
    // checks got[0] to got[2]: success, success, failure.
    const LVCSR_RESULT got[] = {
        ASR_SVC_SET_AUTH(&head, &auth),
        c.failing >= Open ? ASR_SVC_RECG_OPEN(&head) : LVCSR_FAIL,
        c.failing >= SetList ? ASR_SVC_RECG_SET_LIST(&head, &info) : LVCSR_FAIL,
        c.failing >= Data ? ASR_SVC_RECG_DATA(&head, "pcm!", 4, 1, &epd) : LVCSR_FAIL,
        c.failing >= Proc ? ASR_SVC_RECG_PROC(&head, &result) : LVCSR_FAIL,
        c.failing >= Close ? ASR_SVC_RECG_CLOS(&head) : LVCSR_FAIL,
    };
    for (int step = Auth; step <= c.failing; ++step) {
      EXPECT_EQ(got[step], step == c.failing ? LVCSR_FAIL : LVCSR_SUCCESS) << "step " << step;
    }
    if (c.failing == Data) {
      EXPECT_EQ(epd, RECEIV_OK);
    }
    if (c.failing == Proc) {
      // A failed fetch leaves a cleared record.
      EXPECT_EQ(result.nCount, 0);
      EXPECT_EQ(result.pDataResult, nullptr);
      EXPECT_EQ(result.pResultEPD, nullptr);
    }
    // Freeing must also work on a record that was not filled, since most rows stop before the
    // fetch or fail in it.
    EXPECT_EQ(ASR_SVC_RECG_PROC_FREE(&result), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  }
}

// Time-outs of zero or less are raised to one second, so 0 and -5 both become 1 and the call
// cannot wait forever. Silence from the peer is then reported with the same LVCSR_FAIL as other
// failures.
TEST(asrChannel, NoReplyWithinTheReadTimeOutIsAFailureNotATimeOut) {
  asrtest::RawPeer peer({asrtest::RawPeer::kNoReply});
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 0, -5, &head), LVCSR_SUCCESS);
  EXPECT_EQ(head.pTimeOut.nConnTIMEOUT, 1);
  EXPECT_EQ(head.pTimeOut.nReadTIMEOUT, 1);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  ASR_SVC_CLOS(&head);
}

// A reply that stops in the middle (in its head, in its body) ends the call within the read
// time-out instead of hanging it.
TEST(asrChannel, ReplyStoppingHalfWayFails) {
  const std::string whole = lvcsrsim::wordReply(0, "OPEN_OK");
  // The reply head is 20 bytes long: 12 stops inside it, 23 leaves three bytes of the body.
  for (size_t cut : {size_t{12}, size_t{23}}) {
    asrtest::RawPeer peer({whole.substr(0, cut)});
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &head), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL) << "cut at " << cut;
    ASR_SVC_CLOS(&head);
  }
}

TEST(asrChannel, OversizedReplyIsRefusedWithoutAllocatingIt) {
  // Both replies announce far more than the few bytes that follow. The first length fits a signed
  // 32-bit value, the second does not and is still over a gigabyte once reduced to 32 bits.
  for (const char* reply : {"000005 C 2000000000 OPEN_OK", "000005 C 9999999999 OPEN_OK"}) {
    asrtest::RawPeer peer({reply});
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &head), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL) << reply;
    ASR_SVC_CLOS(&head);
  }
}

// Covers a missing or empty host, a name that does not resolve, a port without a listener and
// ports outside 0 to 65535. In each case neither the socket nor the time-outs of the head may be
// written.
TEST(asrChannel, ConnectFailuresLeaveTheHeadAlone) {
  const int closedPort = asrtest::unusedPort();
  const struct {
    const char* host;
    int64_t port;
  } cases[] = {
      {nullptr, 1},
      {"", 1},
      {"no-such-host.invalid", 80},
      {"127.0.0.1", closedPort},
      {"127.0.0.1", 70000},
      {"127.0.0.1", -1},
  };
  for (const auto& c : cases) {
    LVCSR_SOCK_HEAD head{};
    // Set by hand because a zeroed head would name descriptor 0, which is a valid descriptor.
    head.uSock = -1;
    EXPECT_EQ(ASR_SVC_OPEN(c.host, c.port, 1, 1, &head), LVCSR_FAIL)
        << (c.host ? c.host : "(none)");
    EXPECT_EQ(head.uSock, -1);
    EXPECT_EQ(head.pTimeOut.nReadTIMEOUT, 0);
  }
  // A null head is refused before any connection is tried, as there would be nowhere to keep the
  // socket.
  EXPECT_EQ(ASR_SVC_OPEN("127.0.0.1", closedPort, 1, 1, nullptr), LVCSR_FAIL);
}

TEST(asrChannel, CloseOfAHeadWithoutSocketClosesNothing) {
  asrtest::SocketPair p = asrtest::loopbackPair();
  LVCSR_SOCK_HEAD head{};
  head.uSock = -1;
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_CLOS(nullptr), LVCSR_FAIL);
  // The descriptors of others are untouched.
  EXPECT_EQ(write(p.client, "x", 1), 1);
  close(p.client);
  close(p.server);
}

// Here the call fails at the head check, before any exchange, and the record keeps its contents.
// That differs from a fetch that fails on the server's reply, which leaves a cleared record. The
// values 77 and 0.5 are markers, and 0.5 is exact in binary, so comparing for equality is sound.
TEST(asrChannel, FetchOnHeadWithoutSocketLeavesTheRecordAlone) {
  LVCSR_SOCK_HEAD head{};
  head.uSock = -1;
  LVCSR_RECOG_RESULT result{};
  result.nCount = 77;
  result.dConfidScore = 0.5;
  EXPECT_EQ(ASR_SVC_RECG_PROC(&head, &result), LVCSR_FAIL);
  EXPECT_EQ(result.nCount, 77);
  EXPECT_EQ(result.dConfidScore, 0.5);
}

// Writing to a socket whose peer has gone raises SIGPIPE, which by default ends the process. The
// client has to turn that into LVCSR_FAIL.
TEST(asrChannel, AServerThatHangsUpNeverKillsTheProcess) {
  asrtest::RawPeer peer({asrtest::RawPeer::kHangUp});
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 1, 1, &head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  const std::string chunk(64 * 1024, 'a');
  LVCSR_EPD_INFO epd;
  // Repeated because the kernel may still accept a first write after the peer has closed, so that
  // the broken connection shows on a later one.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ASR_SVC_RECG_DATA(&head, chunk.data(), static_cast<int64_t>(chunk.size()), 0, &epd),
              LVCSR_FAIL);
  }
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
}

TEST(asrChannel, HeadsOfSeveralThreadsAtOnce) {
  lvcsrsim::Script script;
  script.utterances.push_back(lvcsrsim::utteranceOf({"동시", "호출"}, 2));
  Sim sim(script);
  constexpr int kThreads = 4;
  constexpr int kUtterances = 5;
  // Each thread appends to its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::string> texts[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t. What is captured by
    // reference outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int u = 0; u < kUtterances; ++u) {
        LVCSR_SOCK_HEAD head{};
        // A failed open is not reported here. It leaves the thread's list one text short, which
        // the comparison after the joins reveals.
        if (ASR_SVC_OPEN("127.0.0.1", sim.server.port(), 2, 2, &head) != LVCSR_SUCCESS) {
          continue;
        }
        LVCSR_EPD_INFO epd = RECEIV_OK;
        LVCSR_RECOG_RESULT r{};
        // The chain stops at the first failure. The script sets the end point at the second chunk,
        // so epd must be EPD_FOUND after "5678" and the result is fetched after that.
        if (ASR_SVC_RECG_OPEN(&head) == LVCSR_SUCCESS &&
            ASR_SVC_RECG_DATA(&head, "1234", 4, 0, &epd) == LVCSR_SUCCESS &&
            ASR_SVC_RECG_DATA(&head, "5678", 4, 0, &epd) == LVCSR_SUCCESS && epd == EPD_FOUND &&
            ASR_SVC_RECG_PROC(&head, &r) == LVCSR_SUCCESS) {
          texts[t].push_back(tokens(r));
        }
        // Runs whichever step failed above: r starts zeroed, so it can be freed even if no result
        // was fetched.
        ASR_SVC_RECG_PROC_FREE(&r);
        ASR_SVC_RECG_CLOS(&head);
        ASR_SVC_CLOS(&head);
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(texts[t], std::vector<std::string>(kUtterances, "[동시][호출]")) << "thread " << t;
  }
  // One channel for each connection: 4 threads with 5 utterances make 20.
  EXPECT_EQ(sim.server.channels().size(), static_cast<size_t>(kThreads * kUtterances));
}

TEST(asrChannel, TheServiceBuildWritesNoTraceLog) {
  vektest::TempDir dir;
  // Declared after dir and therefore destroyed before it. A log file opened by a relative name
  // would land in this empty directory, where the last check would find it.
  asrtest::WorkingDirectory cwd(dir.str());
  Sim sim;
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.server.port(), 1, 1, &head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
