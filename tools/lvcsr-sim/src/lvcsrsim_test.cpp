// The simulator: its frames, its command line, and its behaviour as a server on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/cli.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/server.h"
#include "tempdir.h"

namespace {

using lvcsrsim::Request;

// Covers the three shapes parseRequest tells apart: a control word, data with keyword and payload,
// and a short query.
TEST(lvcsrFrame, ParsesControlAndDataRequests) {
  std::optional<Request> open = lvcsrsim::parseRequest("000005 C          4 ", "OPEN");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->chid, 5);
  EXPECT_EQ(open->type, 'C');
  EXPECT_EQ(open->name, "OPEN");

  // The length 11 is given explicitly because the text holds zero bytes, at which the plain
  // constructor would stop: 8 bytes of number plus ":ab".
  const std::string payload("\x03\x00\x00\x00\x00\x00\x00\x00:ab", 11);
  // The lengths must agree with the text: 15 bytes of keyword with colon plus 11 of payload make
  // 26, and the 14-byte prefix brings the body to 40.
  std::optional<Request> data =
      lvcsrsim::parseRequest("000012 D         40 ", " R         26 SET_TRANSCTION:" + payload);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->subType, 'R');
  EXPECT_EQ(data->subLength, 26);
  EXPECT_EQ(data->name, "SET_TRANSCTION");
  EXPECT_EQ(data->payload, payload);  // a colon inside the payload is payload

  // Four bytes is the shortest data body accepted. It is below the 14-byte prefix, so the sub-type
  // is all that is read.
  std::optional<Request> query = lvcsrsim::parseRequest("000012 D          4 ", " Q  ");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->subType, 'Q');
  EXPECT_EQ(query->name, "");
}

// Each case breaks one rule of the frame and keeps the rest intact, so a failure points to the
// check that was lost. In the last one the body has the full 14 bytes and its spaces in place, but
// its sub-length field is no number.
TEST(lvcsrFrame, RefusesWhatIsNoFrame) {
  const struct {
    std::string head, body;
  } cases[] = {
      {"000005 X          4 ", "OPEN"},    // unknown type
      {"000005 C         -4 ", ""},        // negative length
      {"000005 C       abc4 ", "OPEN"},    // not a number
      {"000005 C          5 ", "OPEN"},    // length and body disagree
      {"00005 C          4 ", "OPEN"},     // 19-byte head
      {"000005 D          6 ", "xTx123"},  // data prefix without spaces
      {"000005 D         14 ", " T       abc  "},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(lvcsrsim::parseRequest(c.head, c.body)) << c.head << c.body;
  }
  // Ten digits fill the field correctly; it is the limit on the body size that refuses this head.
  EXPECT_FALSE(lvcsrsim::parseHeadLength("000005 C 9999999999 "));
}

TEST(lvcsrFrame, RepliesPutTheirWordsWhereClientsLook) {
  EXPECT_EQ(lvcsrsim::wordReply(7, "CLOSE_OK"), "000007 C          8 CLOSE_OK");
  const std::string ack = lvcsrsim::ackReply(7, 'T', true);
  // 20 skips the head and 3 skips the space, sub-type and space. Acknowledgements carry no
  // sub-length, unlike the results below, whose text starts 14 bytes into the body.
  EXPECT_EQ(ack.substr(20 + 3), "ASR_ACK");
  EXPECT_EQ(lvcsrsim::ackReply(7, 'T', false).substr(20 + 3), "ASR_NACK");
  const std::string result = lvcsrsim::resultReply(7, "PAYLOAD");
  EXPECT_EQ(result.substr(20 + 14), "ASR_RESULT_INFO:PAYLOAD");
  // The head's length field must count everything after the head, here 14 + 16 + 7 = 37 bytes.
  EXPECT_EQ(std::stoi(result.substr(9, 10)), static_cast<int>(result.size() - 20));
  EXPECT_EQ(lvcsrsim::errorReply(7).substr(20 + 14), "ASR_ERROR");
}

// Options are mixed on purpose: --epd-after comes after both --words and must still reach each
// utterance, and the colon in "SET_LEXICON:" must be gone from the fault's key.
TEST(lvcsrCommandLine, OptionsBecomeOptionsAndScript) {
  lvcsrsim::CommandLine cl;
  std::string error;
  ASSERT_TRUE(lvcsrsim::parseCommandLine(
      {"--port", "9100", "--host", "0.0.0.0", "--auth", "CODE", "--words", "하나 둘", "--words",
       "셋", "--epd-after", "3", "--fault", "SET_LEXICON:=nack", "--fault", "SEND_RESULT=truncated",
       "--idle-timeout", "5"},
      &cl, &error))
      << error;
  EXPECT_EQ(cl.options.port, 9100);
  EXPECT_EQ(cl.options.host, "0.0.0.0");
  EXPECT_EQ(cl.options.idleTimeoutMs, 5000);
  EXPECT_FALSE(cl.options.tls);
  EXPECT_EQ(cl.script.authCode, "CODE");
  ASSERT_EQ(cl.script.utterances.size(), 2u);
  EXPECT_EQ(cl.script.utterances[0].result.text, "하나 둘");
  EXPECT_EQ(cl.script.utterances[1].epdAfterChunk, 3);
  EXPECT_EQ(cl.script.faults.at("SET_LEXICON"), lvcsrsim::Fault::Nack);
  EXPECT_EQ(cl.script.faults.at("SEND_RESULT"), lvcsrsim::Fault::Truncated);

  // One case per kind of refusal: out of range, value missing, no "=", unknown fault kind, TLS
  // without certificate, unknown option. In the last case "-1" is taken as the value despite its
  // dash and then fails the range test.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--port", "70000"},
                                             {"--port"},
                                             {"--fault", "OPEN"},
                                             {"--fault", "OPEN=sometimes"},
                                             {"--tls"},
                                             {"--bogus"},
                                             {"--epd-after", "-1"}}) {
    EXPECT_FALSE(lvcsrsim::parseCommandLine(bad, &cl, &error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
  ASSERT_TRUE(lvcsrsim::parseCommandLine({"--help"}, &cl, &error));
  EXPECT_TRUE(cl.help);
  EXPECT_NE(lvcsrsim::usage().find("--fault REQ=KIND"), std::string::npos);
}

// Two servers run at once to show that port 0 gives each its own port.
TEST(lvcsrServer, StartsOnAFreePortAndStopsWithClientsConnected) {
  lvcsrsim::Server a, b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  EXPECT_NE(a.port(), 0);
  EXPECT_NE(a.port(), b.port());

  // An idle client does not keep stop() waiting.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(a.port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  a.stop();
  // The second call checks that stopping twice does no harm.
  a.stop();
  char byte;
  // This recv blocks while the connection is open, so a server that left it open would hang the
  // test instead of failing it.
  EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed (or reset, when it was never accepted)
  close(fd);
}

TEST(lvcsrServer, ClosesAConnectionThatSendsNoFrame) {
  lvcsrsim::Server sim;
  ASSERT_TRUE(sim.start());
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(sim.port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // These 27 bytes are more than the 20 of a head, so the server has a complete head to judge. It
  // fails because byte 6 is "H" where a space must be.
  const std::string junk = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  char byte;
  EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed, or reset over the unread rest
  close(fd);
  EXPECT_TRUE(sim.requests().empty());
}

// The directory is new and holds neither file. start() has to report the failure, and the message
// must name the certificate file so that a user can tell which path is wrong.
TEST(lvcsrServer, RefusesToStartWithoutUsableCertificate) {
  vektest::TempDir dir;
  lvcsrsim::ServerOptions options;
  options.tls = true;
  options.certFile = (dir.path() / "missing.pem").string();
  options.keyFile = (dir.path() / "missing.key").string();
  lvcsrsim::Server sim(options);
  std::string error;
  EXPECT_FALSE(sim.start(&error));
  EXPECT_NE(error.find("missing.pem"), std::string::npos);
}

// Runs one whole client session: connect, open a channel, send `chunks` pieces of speech, fetch
// the result, close. The return value is the recognised text or a bracketed marker telling which
// stage failed. Each chunk overwrites *lastEpd, so the caller sees the answer to the last one;
// with no chunks it keeps its old value.
std::string recognise(uint16_t port, int chunks, LVCSR_EPD_INFO* lastEpd) {
  LVCSR_SOCK_HEAD head{};
  if (ASR_SVC_OPEN("127.0.0.1", port, 2, 2, &head) != LVCSR_SUCCESS) {
    return "(no connection)";
  }
  std::string text = "(failed)";
  LVCSR_RECOG_RESULT r{};
  if (ASR_SVC_RECG_OPEN(&head) == LVCSR_SUCCESS) {
    for (int i = 0; i < chunks; ++i) {
      ASR_SVC_RECG_DATA(&head, "pcm", 3, 0, lastEpd);
    }
    if (ASR_SVC_RECG_PROC(&head, &r) == LVCSR_SUCCESS) {
      text = r.pResult != nullptr ? r.pResult : "";
    }
  }
  // Reached after a failed open or fetch too, which is why r starts out zeroed.
  ASR_SVC_RECG_PROC_FREE(&r);
  ASR_SVC_RECG_CLOS(&head);
  ASR_SVC_CLOS(&head);
  return text;
}

// Three sessions against two utterances. The first fires at chunk 1. The second sends one chunk
// where the end-point is set for chunk 2, so it gets the ordinary reply. The third finds no
// utterance of its own, repeats the second one and, with two chunks, reaches its end-point word.
TEST(lvcsrServer, EachChannelPlaysTheNextUtteranceAndTheLastRepeats) {
  lvcsrsim::Script script;
  script.utterances.push_back(lvcsrsim::utteranceOf({"첫"}, 1));
  script.utterances.push_back(lvcsrsim::utteranceOf({"둘째", "말"}, 2));
  script.utterances.back().epdWord = "DURATION_TIME_OVER";
  lvcsrsim::Server sim({}, script);
  ASSERT_TRUE(sim.start());
  // Starts with a value other than the one expected first, so that EPD_FOUND can only come from
  // the server's reply.
  LVCSR_EPD_INFO epd = RECEIV_OK;
  EXPECT_EQ(recognise(sim.port(), 1, &epd), "첫");
  EXPECT_EQ(epd, EPD_FOUND);
  EXPECT_EQ(recognise(sim.port(), 1, &epd), "둘째 말");
  EXPECT_EQ(epd, RECEIV_OK);
  EXPECT_EQ(recognise(sim.port(), 2, &epd), "둘째 말");
  EXPECT_EQ(epd, DURATION_TIME_OVER);
  const std::vector<lvcsrsim::ChannelRecord> channels = sim.channels();
  ASSERT_EQ(channels.size(), 3u);
  // Two chunks of "pcm" are recorded joined together, and under the third channel only.
  EXPECT_EQ(channels[2].audio, "pcmpcm");
  EXPECT_EQ(channels[2].resultFetches, 1);
  EXPECT_EQ(sim.connectionsAccepted(), 3);
}

// Occurrences are counted per connection, so both opens must use the same head: the first is below
// the limit of 2 and succeeds, the second is refused.
TEST(lvcsrServer, FaultCanStartAtALaterOccurrence) {
  lvcsrsim::Script script;
  script.faults["OPEN"] = lvcsrsim::Fault::Nack;
  script.faultFrom["OPEN"] = 2;
  lvcsrsim::Server sim({}, script);
  ASSERT_TRUE(sim.start());
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 2, 2, &head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  ASR_SVC_CLOS(&head);
}

// Both length and text matter: 9 bytes of the right code pass, 12 take in three padding zeros and
// still pass, and 5 send only "RIGHT", which is refused.
TEST(lvcsrServer, ChecksTheAuthenticationCodeWhenGiven) {
  lvcsrsim::Script script;
  script.authCode = "RIGHTCODE";
  lvcsrsim::Server sim({}, script);
  ASSERT_TRUE(sim.start());
  const struct {
    LVCSR_DATA_AUTHENTICATION auth;
    LVCSR_RESULT expected;
  } cases[] = {
      {{9, "RIGHTCODE"}, LVCSR_SUCCESS},
      {{12, "RIGHTCODE"}, LVCSR_SUCCESS},  // zero padding is not part of the code
      {{9, "WRONGCODE"}, LVCSR_FAIL},
      {{5, "RIGHTCODE"}, LVCSR_FAIL},
  };
  // Each case has its own connection, so a refused code cannot affect the next one.
  for (const auto& c : cases) {
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 2, 2, &head), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_SET_AUTH(&head, &c.auth), c.expected) << c.auth.nAuthenticationLen;
    ASR_SVC_CLOS(&head);
  }
}

}  // namespace
