// libzepstream against the in-process simulator on loopback: the bytes each function puts on the
// wire, the reply decoding, and the ways a server can fail a client.
#include "zepstream.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "refusing_port.h"
#include "stdout_capture.h"
#include "tempdir.h"
#include "zepsim.h"

namespace {

using namespace std::chrono_literals;

// Takes ints so that 0xFF can be listed without a narrowing error, and appends byte by byte so
// that zeros are kept. A string built from a literal would end at its first NUL.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Builds the expected header block apart from the library: the text length as two bytes, low byte
// first, then the text. Type "PCM" and user "ab" give 38 + 3 + 2 = 43 bytes of text, so the block
// starts with 2B 00 and is 45 bytes long.
std::string HeaderBlock(const std::string& type, const std::string& user) {
  const std::string text = "SLANG=UTF-8&FTYPE=" + type + "&USER=" + user + "&PARTIAL=FALSE";
  return Bytes({static_cast<int>(text.size() & 0xFF), static_cast<int>(text.size() >> 8)}) + text;
}

// Googletest builds a new fixture object for each test, so each has its own server and its own
// list of exchanges. The aliases below only give the tests separate suite names on this one
// fixture.
class ZepClient : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // EXPECT is used because ASSERT cannot appear in a function that returns a value. On failure the
  // negative result goes back to the test, which carries on with it.
  int Connect() {
    // The library takes a plain char*, to which a string literal does not convert, hence the
    // array.
    char ip[] = "127.0.0.1";
    const int fd = ZEP_Connect_To_Server(ip, sim_.port());
    EXPECT_GE(fd, 0);
    return fd;
  }

  // The strings are taken by value because the library wants writable char pointers. data() is
  // NUL-terminated, as the library's length checks need.
  int SendHeader(int fd, std::string user = "ab", std::string type = "PCM") {
    return ZEP_Send_Header_Data(fd, user.data(), type.data());
  }

  // The buffer is sized by the library's own formula, 16006 bytes for type 1 and 25606 for type 2,
  // because the call writes the head into it and then sends that many bytes whatever the buffer
  // holds.
  static int SendFinal(int fd, int sampleRate = 8000, int type = 1) {
    std::vector<char> last(static_cast<std::size_t>(ZEP_Final_Block_Bytes(type)), 0);
    return ZEP_Send_Final_Data(fd, last.data(), sampleRate, type);
  }

  // Header and final block sent: the simulator's reply is on its way.
  int ConnectAndAsk() {
    const int fd = Connect();
    EXPECT_EQ(SendHeader(fd), ZEP_SEND_OK);
    EXPECT_EQ(SendFinal(fd), ZEP_SEND_OK);
    return fd;
  }

  // For tests that make a single connection. The server records it concurrently with the test,
  // hence the bounded wait. If nothing was recorded, an empty Exchange is returned, since front()
  // on an empty vector is undefined and the EXPECTs do not stop the function.
  zepsim::Exchange OnlyExchange() {
    EXPECT_TRUE(sim_.WaitForExchanges(1, 20s));
    const auto all = sim_.Exchanges();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? zepsim::Exchange{} : all.front();
  }

  zepsim::Server sim_;
};

// ---- header block ----------------------------------------------------------------------------

using zepstreamHeader = ZepClient;

TEST_F(zepstreamHeader, ThreeLetterTypeAndTwoLetterUserMake45Bytes) {
  const int fd = Connect();
  // Capturing starts just before the send, so the text compared is what this one call prints.
  vektest::StdoutCapture out;
  EXPECT_EQ(SendHeader(fd, "ab", "PCM"), ZEP_SEND_OK);
  EXPECT_EQ(out.Finish(), "type : PCM\n");
  ZEP_Disconnect(fd);

  const auto ex = OnlyExchange();
  ASSERT_EQ(ex.raw.size(), 45u);
  // The length prefix holds a zero byte, so it is made with Bytes and joined to the text as a
  // std::string.
  EXPECT_EQ(ex.raw, Bytes({43, 0}) + "SLANG=UTF-8&FTYPE=PCM&USER=ab&PARTIAL=FALSE");
  EXPECT_EQ(ex.user, "ab");
  EXPECT_EQ(ex.type, "PCM");
}

TEST_F(zepstreamHeader, RefusedHeaderSendsAndPrintsNothing) {
  struct Case {
    const char* why;
    std::string user;
    std::string type;
    int expected;
  };
  // Nine bytes is the longest type that fits beside a 16-byte user: 38 + 9 + 16 = 63, which leaves
  // the last of the 64 bytes for the NUL. One more gives 64 and is refused.
  const std::string fits9(9, 't');
  const std::vector<Case> cases = {
      {"16-byte user", std::string(16, 'u'), "PCM", ZEP_SEND_OK},
      {"17-byte user", std::string(17, 'u'), "PCM", ZEP_ERR_SEND_REFUSED},
      {"empty user", "", "PCM", ZEP_ERR_SEND_REFUSED},
      {"63-byte text", std::string(16, 'u'), fits9, ZEP_SEND_OK},
      {"64-byte text", std::string(16, 'u'), fits9 + "t", ZEP_ERR_SEND_REFUSED},
      {"long type", "ab", std::string(300, 't'), ZEP_ERR_SEND_REFUSED},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.why);
    const int fd = Connect();
    vektest::StdoutCapture out;
    EXPECT_EQ(SendHeader(fd, c.user, c.type), c.expected);
    const std::string printed = out.Finish();
    // The close comes before the wait because a refused header puts no bytes on the wire, and the
    // server then has only the end of the connection to go by.
    ZEP_Disconnect(fd);
    // Exchanges add up over the cases, so case i waits for i + 1 of them and the last one is its
    // own. A refused case counts too, with nothing in raw.
    ASSERT_TRUE(sim_.WaitForExchanges(i + 1, 20s));
    const auto ex = sim_.Exchanges().back();
    if (c.expected == ZEP_SEND_OK) {
      EXPECT_EQ(ex.raw, HeaderBlock(c.type, c.user));
      EXPECT_EQ(printed, "type : " + c.type + "\n");
    } else {
      EXPECT_EQ(ex.raw, "");
      EXPECT_EQ(printed, "");
    }
  }
}

TEST_F(zepstreamHeader, NullArgumentsAreRefused) {
  const int fd = Connect();
  char user[] = "ab";
  char type[] = "PCM";
  EXPECT_EQ(ZEP_Send_Header_Data(fd, nullptr, type), ZEP_ERR_SEND_REFUSED);
  EXPECT_EQ(ZEP_Send_Header_Data(fd, user, nullptr), ZEP_ERR_SEND_REFUSED);
  ZEP_Disconnect(fd);
  // The connection was made but stayed silent, so both refusals came before any send.
  EXPECT_EQ(OnlyExchange().raw, "");
}

// ---- audio and final blocks ------------------------------------------------------------------

using zepstreamBlocks = ZepClient;

TEST_F(zepstreamBlocks, AudioBlocksGoOutAsTheCallerBuiltThem) {
  const int fd = Connect();
  ASSERT_EQ(SendHeader(fd), ZEP_SEND_OK);
  std::string expected;
  // Length 0 sends a bare head. The three blocks take 6, 7 and 326 bytes. The short{} elements
  // match the type of the len parameter.
  for (short len : {short{0}, short{1}, short{320}}) {
    std::vector<char> block(ZEP_BLOCK_HEAD_BYTES + static_cast<std::size_t>(len));
    ZEP_Put_Block_Head(block.data(), len, 8000);
    // The filler depends on the position and repeats only after 256 bytes, so a lost or shifted
    // byte shows up in the comparison.
    for (std::size_t i = ZEP_BLOCK_HEAD_BYTES; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 7);
    EXPECT_EQ(ZEP_Send_Audio_Data(fd, block.data(), len), ZEP_SEND_OK);
    expected.append(block.data(), block.size());
  }
  char anything[ZEP_BLOCK_HEAD_BYTES] = {};
  // The negative length has to be caught before the conversion to size_t: there -1 plus the 6 head
  // bytes would wrap round to 5, and five bytes would go out.
  EXPECT_EQ(ZEP_Send_Audio_Data(fd, anything, -1), ZEP_ERR_SEND_REFUSED);
  EXPECT_EQ(ZEP_Send_Audio_Data(fd, nullptr, 10), ZEP_ERR_SEND_REFUSED);
  ZEP_Disconnect(fd);

  const auto ex = OnlyExchange();
  // The first 45 bytes are the default header block. The two refused calls must have added nothing
  // after the three blocks.
  EXPECT_EQ(ex.raw.substr(45), expected);
  EXPECT_EQ(ex.audioBlocks, 3u);
  EXPECT_EQ(ex.audioBytes, 321u);
  // The third block starts at 6 + 7 = 13. Its count 320 is 0x0140, sent as 40 01 00 00, and 8000 /
  // 160 = 50 fills the last two bytes.
  EXPECT_EQ(Bytes({0x40, 1, 0, 0, 50, 0}), expected.substr(13, 6));  // head of the 320-byte block
}

TEST_F(zepstreamBlocks, FinalBlockHeadAndLengthFollowRateAndType) {
  struct Case {
    int sampleRate;
    int type;
    std::string head;
    // The whole block with its 6-byte head: 6 + 4 x 6400 = 25606 for type 2, 6 + 4 x 4000 = 16006
    // otherwise. The type 3 case shows that only 2 selects the longer form.
    std::size_t sent;
  };
  const std::vector<Case> cases = {
      {16000, 2, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x64, 0x00}), 25606},
      {8000, 1, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x32, 0x00}), 16006},
      {8000, 3, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x32, 0x00}), 16006},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("rate " + std::to_string(c.sampleRate) + " type " + std::to_string(c.type));
    // The buffer is larger than the longest block, so sending too much would show up as a wrong
    // size instead of reading past the end.
    std::vector<char> data(30000);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k % 251);

    const int fd = Connect();
    ASSERT_EQ(SendHeader(fd), ZEP_SEND_OK);
    EXPECT_EQ(ZEP_Send_Final_Data(fd, data.data(), c.sampleRate, c.type), ZEP_SEND_OK);
    // The head is written into the caller's own buffer, over the first six filler bytes. The
    // comparison with raw below relies on this, as it uses the buffer after the call.
    EXPECT_EQ(std::string(data.data(), 6), c.head);
    int code = 0;
    int size = 0;
    // Waiting for the reply head keeps the connection open until the server has answered the final
    // block.
    EXPECT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_RECV_HEAD_OK);
    ZEP_Disconnect(fd);

    ASSERT_TRUE(sim_.WaitForExchanges(i + 1, 20s));
    const auto ex = sim_.Exchanges().back();
    EXPECT_EQ(ex.raw.size(), 45 + c.sent);
    EXPECT_EQ(ex.raw.substr(45), std::string(data.data(), c.sent));
    EXPECT_EQ(ex.finalBytes, c.sent - 6);
    EXPECT_EQ(ex.error, "");
  }
}

TEST_F(zepstreamBlocks, ServerHangingUpNeverRaisesSigpipe) {
  sim_.SetScript({.hangUpAfterHeader = true});
  const int fd = Connect();
  ASSERT_EQ(SendHeader(fd), ZEP_SEND_OK);
  ASSERT_TRUE(sim_.WaitForExchanges(1, 20s));
  // The first sends may still land in the socket buffer; once the reset arrives they fail. With
  // SIGPIPE raised this process would die here.
  std::vector<char> block(ZEP_BLOCK_HEAD_BYTES + 1000, 0);
  ZEP_Put_Block_Head(block.data(), 1000, 8000);
  int rc = ZEP_SEND_OK;
  // Bounds the test at about 500 x 10 ms = 5 s of sleep if no send ever fails. The loop ends at
  // the first failed send.
  for (int attempt = 0; attempt < 500 && rc == ZEP_SEND_OK; ++attempt) {
    rc = ZEP_Send_Audio_Data(fd, block.data(), 1000);
    if (rc == ZEP_SEND_OK) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rc, ZEP_ERR_SEND_FAILED);
  ZEP_Disconnect(fd);
}

// ---- reply -----------------------------------------------------------------------------------

using zepstreamReply = ZepClient;

TEST_F(zepstreamReply, HeadGivesSignedCodeAndSize) {
  struct Case {
    zepsim::Script script;
    int code;
    int size;
  };
  // The sign must survive decoding: -2 travels as FE FF, and an announced size of FF FF comes back
  // as -1. The head call still succeeds then; it is ZEP_Recv_Recog_Data that refuses a negative
  // size.
  const std::vector<Case> cases = {
      {{.code = 1, .text = "0123456789"}, 1, 10},  // head 01 00 0A 00
      {{.code = -2, .text = "abc"}, -2, 3},
      {{.code = 0, .text = "", .announcedSize = 0xFFFF}, 0, -1},
  };
  for (const Case& c : cases) {
    sim_.SetScript(c.script);
    const int fd = ConnectAndAsk();
    // 99 is in none of the cases, so a value left unwritten is noticed.
    int code = 99;
    int size = 99;
    EXPECT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_RECV_HEAD_OK);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(size, c.size);
    ZEP_Disconnect(fd);
  }
}

TEST_F(zepstreamReply, ResultInPiecesIsAssembledInOrder) {
  const std::vector<std::vector<std::size_t>> splits = {
      {4, 6, 4},                                // head, then the text as 6 and 4 bytes
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // byte by byte, the head too
      {2, 5},                                   // a piece across head and text
  };
  for (const auto& pieces : splits) {
    // The gap makes it likely that the pieces arrive apart instead of merging in the socket
    // buffer. With {2, 5} the second piece carries the last 2 head bytes and the first 3 of the
    // text, so the head call must take exactly 4 bytes and leave the rest for the text call.
    sim_.SetScript({.code = 1, .text = "0123456789", .pieces = pieces, .pieceGap = 20ms});
    const int fd = ConnectAndAsk();
    int code = 0;
    int size = 0;
    ASSERT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_RECV_HEAD_OK);
    ASSERT_EQ(size, 10);
    char result[ZEP_RESULT_BUFFER_BYTES];
    EXPECT_EQ(ZEP_Recv_Recog_Data(fd, size, result, nullptr), ZEP_RECV_OK);
    EXPECT_STREQ(result, "0123456789");
    ZEP_Disconnect(fd);
  }
}

TEST_F(zepstreamReply, ServerHangingUpEarlyFailsTheReceive) {
  struct Case {
    const char* why;
    long closeAfter;
    int headRc;
    int recogRc;
  };
  const std::vector<Case> cases = {
      {"before the head", 0, ZEP_ERR_RECV_HEAD, ZEP_ERR_RECV},
      {"inside the head", 2, ZEP_ERR_RECV_HEAD, ZEP_ERR_RECV},
      {"after 6 of 10 text bytes", 4 + 6, ZEP_RECV_HEAD_OK, ZEP_ERR_RECV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sim_.SetScript({.code = 1, .text = "0123456789", .closeAfterReplyBytes = c.closeAfter});
    const int fd = ConnectAndAsk();
    int code = 7;
    int size = 7;
    EXPECT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), c.headRc);
    if (c.headRc != ZEP_RECV_HEAD_OK) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(size, 0);
      // The failed head call has set size to 0, and a text receive of 0 bytes succeeds without
      // touching the socket. Asking for 10 makes it meet the closed connection.
      size = 10;
    }
    char result[ZEP_RESULT_BUFFER_BYTES] = "untouched";
    EXPECT_EQ(ZEP_Recv_Recog_Data(fd, size, result, nullptr), c.recogRc);
    // In the last case 6 bytes did arrive, but they went to the library's local buffer, which is
    // copied out only when all 10 are in.
    EXPECT_STREQ(result, "untouched");
    ZEP_Disconnect(fd);
  }
}

TEST_F(zepstreamReply, ResultSizeLimits) {
  struct Case {
    std::size_t length;
    int expected;
  };
  // For 0 the receive loop does not run and an empty string is written; 2048 fills the buffer with
  // its NUL; 2049 is refused before anything is received.
  for (const Case& c : {Case{0, ZEP_RECV_OK}, Case{2048, ZEP_RECV_OK}, Case{2049, ZEP_ERR_RECV}}) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'r');
    sim_.SetScript({.text = text});
    const int fd = ConnectAndAsk();
    int code = 0;
    int size = 0;
    ASSERT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_RECV_HEAD_OK);
    ASSERT_EQ(size, static_cast<int>(c.length));
    // Guard bytes behind a 2049-byte buffer show that nothing is written past it.
    std::vector<char> result(ZEP_RESULT_BUFFER_BYTES + 16, 'g');
    // The short string "x" marks the old content: a success must replace it, even with an empty
    // text, and a refusal must leave it.
    result[0] = 'x';
    result[1] = '\0';
    EXPECT_EQ(ZEP_Recv_Recog_Data(fd, size, result.data(), nullptr), c.expected);
    EXPECT_STREQ(result.data(), c.expected == ZEP_RECV_OK ? text.c_str() : "x");
    EXPECT_EQ(std::string(result.end() - 16, result.end()), std::string(16, 'g'));
    ZEP_Disconnect(fd);
  }
  char result[4];
  // Both calls are refused on their arguments before the descriptor is used, so -1 will do for it.
  EXPECT_EQ(ZEP_Recv_Recog_Data(-1, -5, result, nullptr), ZEP_ERR_RECV);
  EXPECT_EQ(ZEP_Recv_Recog_Data(-1, 3, nullptr, nullptr), ZEP_ERR_RECV);
}

TEST_F(zepstreamReply, OutputFileGetsTheTextAndStdoutTheTrace) {
  vektest::TempDir dir;
  const std::string path = (dir.path() / "result.txt").string();
  FILE* output = std::fopen(path.c_str(), "w");
  ASSERT_NE(output, nullptr);
  sim_.SetScript({.text = "annyeong"});
  const int fd = ConnectAndAsk();
  int code = 0;
  int size = 0;
  ASSERT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_RECV_HEAD_OK);
  char result[ZEP_RESULT_BUFFER_BYTES];
  // Started only now, so that the "type : PCM" line printed by the header call stays out of the
  // compared text.
  vektest::StdoutCapture out;
  EXPECT_EQ(ZEP_Recv_Recog_Data(fd, size, result, output), ZEP_RECV_OK);
  // A single trace line is expected because the receive uses MSG_WAITALL and so collects all 8
  // bytes in one piece.
  EXPECT_EQ(out.Finish(), "recv data [ 8 ]\nannyeong\n");
  std::fclose(output);
  ZEP_Disconnect(fd);
  EXPECT_EQ(vektest::ReadWholeFile(path), "annyeong\n");
}

TEST_F(zepstreamReply, SilentServerEndsTheWaitAtTheSocketTimeOut) {
  sim_.SetScript({.replyDelay = 60s});
  const int fd = ConnectAndAsk();
  // The caller may shorten the library's time-out on its own socket.
  timeval shortWait{0, 200 * 1000};
  // Replaces the 30 s set at connect time. The receive then fails after about 200 ms, and only
  // EINTR is retried, so the time-out comes back as a failure.
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait), 0);
  int code = 5;
  int size = 5;
  EXPECT_EQ(ZEP_Recv_Header_Data(fd, &code, &size), ZEP_ERR_RECV_HEAD);
  char result[ZEP_RESULT_BUFFER_BYTES] = "";
  EXPECT_EQ(ZEP_Recv_Recog_Data(fd, 10, result, nullptr), ZEP_ERR_RECV);
  ZEP_Disconnect(fd);
  sim_.Stop();
}

// ---- connection ------------------------------------------------------------------------------

using zepstreamConnect = ZepClient;

TEST_F(zepstreamConnect, ResultByAddressAndPort) {
  const vektest::RefusingPort refused;
  ASSERT_NE(refused.port, 0);
  const int refusedPort = refused.port;

  struct Case {
    const char* host;
    int port;
    bool connects;
    // Read only when connects is false.
    int failure;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", sim_.port(), true, 0},
      {"localhost", sim_.port(), true, 0},  // tries every address of the name in turn
      {"127.0.0.1", refusedPort, false, ZEP_ERR_CONNECT},
      {"", sim_.port(), false, ZEP_ERR_RESOLVE},
      {nullptr, sim_.port(), false, ZEP_ERR_RESOLVE},
      {"127.0.0.1", 70000, false, ZEP_ERR_RESOLVE},
      {"127.0.0.1", -1, false, ZEP_ERR_RESOLVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + ":" + std::to_string(c.port));
    std::string host = c.host ? c.host : "";
    // Null and "" are kept apart because they fail in different places: null, like a port outside
    // 0..65535, is refused before any lookup, while "" is passed to getaddrinfo.
    const int fd = ZEP_Connect_To_Server(c.host ? host.data() : nullptr, c.port);
    if (c.connects) {
      EXPECT_GE(fd, 0);
      // close() returning 0 confirms that the result was an open descriptor.
      EXPECT_EQ(ZEP_Disconnect(fd), 0);
    } else {
      EXPECT_EQ(fd, c.failure);
    }
  }
}

TEST_F(zepstreamConnect, SocketComesWithBoundedWaits) {
  const int fd = Connect();
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, ZEP_IO_TIMEOUT_MS);
  }
  ZEP_Disconnect(fd);
}

// ---- whole utterances ------------------------------------------------------------------------

using zepstreamUtterance = ZepClient;

TEST_F(zepstreamUtterance, ConnectionsOnSeveralThreadsKeepTheirOwnResults) {
  // The reply text is made from the user name the server received, so a result that reached the
  // wrong thread would carry the wrong name.
  sim_.SetScript(
      {.code = 1, .textFor = [](const zepsim::Exchange& ex) { return "text of " + ex.user; }});
  constexpr int kThreads = 4;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed and nothing is reallocated under them.
  std::vector<std::string> results(kThreads);
  {
    // A jthread joins when destroyed, so the closing brace of this block waits for all the
    // threads. The results may be read only after it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        char ip[] = "127.0.0.1";
        const int fd = ZEP_Connect_To_Server(ip, sim_.port());
        // Leaves this thread's result empty, which the comparison after the join reports.
        if (fd < 0) return;
        std::string user = "caller" + std::to_string(t);
        char type[] = "PCM";
        ZEP_Send_Header_Data(fd, user.data(), type);
        std::vector<char> block(ZEP_BLOCK_HEAD_BYTES + 320, static_cast<char>(t));
        for (int i = 0; i < 5; ++i) {
          ZEP_Put_Block_Head(block.data(), 320, 8000);
          ZEP_Send_Audio_Data(fd, block.data(), 320);
        }
        std::vector<char> last(static_cast<std::size_t>(ZEP_Final_Block_Bytes(2)), 0);
        ZEP_Send_Final_Data(fd, last.data(), 16000, 2);
        int code = 0;
        int size = 0;
        char text[ZEP_RESULT_BUFFER_BYTES] = "";
        // The order matters: size is valid only once the head call has succeeded, and && keeps the
        // text call from running otherwise.
        if (ZEP_Recv_Header_Data(fd, &code, &size) == ZEP_RECV_HEAD_OK &&
            ZEP_Recv_Recog_Data(fd, size, text, nullptr) == ZEP_RECV_OK) {
          results[static_cast<std::size_t>(t)] = text;
        }
        ZEP_Disconnect(fd);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(results[static_cast<std::size_t>(t)], "text of caller" + std::to_string(t));
  ASSERT_TRUE(sim_.WaitForExchanges(kThreads, 20s));
  // The order in which the connections were recorded is not fixed, so only values common to all of
  // them are checked: 5 x 320 = 1600 audio bytes, 16000 / 160 = 100, and 4 x 6400 = 25600 final
  // bytes.
  for (const auto& ex : sim_.Exchanges()) {
    EXPECT_EQ(ex.audioBlocks, 5u);
    EXPECT_EQ(ex.audioBytes, 1600u);
    EXPECT_EQ(ex.speechFrame, 100);
    EXPECT_EQ(ex.finalBytes, 25600u);
    EXPECT_EQ(ex.error, "");
  }
}

// ---- file size -------------------------------------------------------------------------------

TEST(zepstreamFile, SizeLeavesThePositionAlone) {
  vektest::TempDir dir;
  const std::string path = dir.Write("audio.pcm", std::string(12345, 'a'));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // A start at 100, neither end of the file, shows that the position is restored: the function
  // seeks to the end and to the start to measure, then back.
  ASSERT_EQ(std::fseek(f, 100, SEEK_SET), 0);
  EXPECT_EQ(ZEP_Get_filesize(f), 12345);
  EXPECT_EQ(std::ftell(f), 100);
  std::fclose(f);

  // A pipe has no position, so the first ftello fails and the function returns -1 without seeking.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* unseekable = fdopen(fds[0], "rb");
  EXPECT_EQ(ZEP_Get_filesize(unseekable), -1);
  // fclose also closes fds[0], which the stream took over from fdopen; the write end has to be
  // closed on its own.
  std::fclose(unseekable);
  close(fds[1]);
  EXPECT_EQ(ZEP_Get_filesize(nullptr), -1);
}

}  // namespace
