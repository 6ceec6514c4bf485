// Every request, byte for byte, as it arrives at a bare loopback peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "lvcsrsim/payload.h"
#include "raw_peer.h"

namespace {

// Expected payloads come from lvcsrsim::PayloadBuilder and not from the client's PayloadWriter, so
// a mistake in the latter shows up.
std::string le64(int64_t v) { return lvcsrsim::PayloadBuilder().i64(v).bytes(); }
std::string le32(int32_t v) { return lvcsrsim::PayloadBuilder().i32(v).bytes(); }
std::string zeros(size_t n) { return std::string(n, '\0'); }

const std::string kAck = lvcsrsim::ackReply(0, 'X', true);

// Holds the descriptor numbers the examples name (5, 7, 12) with placeholders, so that nothing
// else in the process takes them; moveTo() then puts the connection exactly there.
class Descriptors {
 public:
  Descriptors() {
    for (int fd : {5, 7, 12}) {
      // A number already open elsewhere is left alone and not recorded, so moveTo() later refuses
      // it instead of closing a file in use.
      if (fcntl(fd, F_GETFD) == -1) {
        const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(placeholder, fd);
        close(placeholder);
        held_.push_back(fd);
      }
    }
  }
  ~Descriptors() {
    for (int fd : held_) {
      close(fd);
    }
  }
  bool holds(int fd) const { return std::find(held_.begin(), held_.end(), fd) != held_.end(); }

  // Moves the head's connection to descriptor `fd`; the old number keeps its placeholder role.
  void moveTo(LVCSR_SOCK_HEAD& head, int fd) {
    if (head.uSock == fd) {
      return;
    }
    const int old = static_cast<int>(head.uSock);
    // dup2 silently closes whatever fd refers to, so only numbers this object holds may be
    // replaced.
    ASSERT_TRUE(holds(fd)) << "descriptor " << fd << " was taken before the test began";
    ASSERT_EQ(dup2(old, fd), fd);
    const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A number from the fixed set gets a placeholder back, ready for a later move; any other, such
    // as the one the connection was opened on, is simply closed.
    if (holds(old)) {
      dup2(placeholder, old);
    } else {
      close(old);
    }
    close(placeholder);
    head.uSock = fd;
  }

 private:
  std::vector<int> held_;
};

// One request and its answer. The descriptor belongs to the case because its number is printed in
// the first six characters of the frame.
struct Case {
  const char* name;
  int descriptor;
  std::function<LVCSR_RESULT(LVCSR_SOCK_HEAD*)> call;
  std::string expected;  // the frame as it must arrive
  std::string reply;
};

LVCSR_RESULT fetchWith(LVCSR_RESULT (*fetch)(LVCSR_SOCK_HEAD*, LVCSR_RECOG_RESULT*),
                       LVCSR_SOCK_HEAD* h) {
  // Zeroed because the release below runs whatever the fetch returned; only the return code is of
  // interest to the cases.
  LVCSR_RECOG_RESULT r{};
  const LVCSR_RESULT rc = fetch(h, &r);
  ASR_SVC_RECG_PROC_FREE(&r);
  return rc;
}

// The order matters: replies are handed to the peer in this order, and ExampleSizes matches its
// numbers to the first thirteen entries.
std::vector<Case> cases() {
  const std::string audio = [] {
    std::string a(320, '\0');
    for (size_t i = 0; i < a.size(); ++i) {
      // The pattern wraps past 255 and has zero bytes at 0 and 256, so a copy that stops at a
      // terminator would be noticed.
      a[i] = static_cast<char>(i * 7);
    }
    return a;
  }();
  const std::string result = lvcsrsim::resultReply(0, lvcsrsim::encodeResult({}));
  std::vector<Case> c;
  c.push_back({"channel open on descriptor 5", 5, ASR_SVC_RECG_OPEN, "000005 C          4 OPEN",
               lvcsrsim::wordReply(5, "OPEN_OK")});
  c.push_back({"channel close on descriptor 7", 7, ASR_SVC_RECG_CLOS, "000007 C          5 CLOSE",
               lvcsrsim::wordReply(7, "CLOSE_OK")});
  // The lambda keeps its own copy of audio, since the local one is gone when this function
  // returns. The 17-byte keyword and 320 audio bytes make 337, and the 14 characters between head
  // and keyword make 351.
  c.push_back({"320-byte chunk on descriptor 12", 12,
               [audio](LVCSR_SOCK_HEAD* h) {
                 LVCSR_EPD_INFO epd;
                 return ASR_SVC_RECG_DATA(h, audio.data(), 320, 0, &epd);
               },
               "000012 D        351  D        337 MSG_SPEECH_DATA:0" + audio,
               lvcsrsim::wordReply(12, "RECEIV_OK")});
  // The same sums without audio give 17 and 31; the last character of the keyword is 1 for the
  // final chunk.
  c.push_back({"final empty chunk", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_EPD_INFO epd;
                 return ASR_SVC_RECG_DATA(h, nullptr, 0, 1, &epd);
               },
               "000012 D         31  D         17 MSG_SPEECH_DATA:1",
               lvcsrsim::wordReply(12, "RECEIV_OK")});
  c.push_back({"authentication with a 10-byte text", 7,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_AUTHENTICATION auth{10, "ABCDEFGHIJ"};
                 return ASR_SVC_SET_AUTH(h, &auth);
               },
               "000007 D         51  H         37 SET_AUTHENTICATION:" + le64(10) + "ABCDEFGHIJ",
               kAck});
  // The stated length of 6 decides the frame, not the text: three letters, then three zero bytes,
  // so 19 + 8 + 6 = 33.
  c.push_back({"authentication text shorter than its length", 7,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_AUTHENTICATION auth{6, "abc"};
                 return ASR_SVC_SET_AUTH(h, &auth);
               },
               "000007 D         47  H         33 SET_AUTHENTICATION:" + le64(6) + "abc" + zeros(3),
               kAck});
  // Two 8-byte and four 4-byte items follow the keyword: 12 + 16 + 16 = 44. The -1 also checks
  // that a negative value goes out as eight 0xff bytes.
  c.push_back({"lexicon of the service", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_INFO info{
                     0, -1, CODEC_RAW_8K, CHAR_SET_UTF8, SERVER_EPD_USED_ON, SCORE_USED_OFF};
                 return ASR_SVC_RECG_SET_LIST(h, &info);
               },
               "000012 D         58  T         44 SET_LEXICON:" + le64(0) + le64(-1) + le32(0) +
                   le32(1) + le32(1) + le32(0),
               kAck});
  c.push_back({"end-point time-outs", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_TIMEOUT t{3000, 20000};
                 return ASR_SVC_RECG_SET_EPD_TIMEOUT(h, &t);
               },
               "000012 D         46  E         32 SET_EPD_TIMEOUT:" + le64(3000) + le64(20000),
               kAck});
  // 0.5 is 0x3f000000 in single precision, sent low byte first. The literal needs its explicit
  // size of 4, because its leading zero byte would otherwise end the string at once.
  c.push_back({"end-point margin 0.5", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_MARGIN m{0.5f};
                 return ASR_SVC_RECG_SET_EPD_MARGIN(h, &m);
               },
               "000012 D         45  M         31 SET_EPD_MARGIN:" +
                   std::string("\x00\x00\x00\x3f", 4) + zeros(12),
               kAck});
  c.push_back({"server read time-out", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_READTIMEOUT r{30};
                 return ASR_SVC_SET_READTIME(h, &r);
               },
               "000012 D         38  U         32 SET_READTIMEOUT:" + le64(30), kAck});
  c.push_back({"transaction with a 5-byte identifier", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_TRANSACTION t{5, "TX-01"};
                 return ASR_SVC_SET_TRANS(h, &t);
               },
               "000012 D         42  R         28 SET_TRANSCTION:" + le64(5) + "TX-01", kAck});
  // Eight zero bytes follow the text even when it fills its stated length: 12 + 8 + 4 + 8 = 32.
  c.push_back({"phonics with a 4-byte text", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_PHONICS p{4, "abcd"};
                 return ASR_SVC_RECG_SET_PHONICS(h, &p);
               },
               "000012 D         46  P         32 SET_PHONICS:" + le64(4) + "abcd" + zeros(8),
               kAck});
  c.push_back({"speaking rate", 12,
               [](LVCSR_SOCK_HEAD* h) {
                 LVCSR_DATA_CHAR_TIME t{2};
                 LVCSR_RECOG_ADD_INFO info{};
                 const LVCSR_RESULT rc = ASR_SVC_RECG_ADD_INFO(h, &t, &info);
                 ASR_SVC_RECG_ADD_INFO_FREE(&t, &info);
                 return rc;
               },
               "000012 D         35  I         21 SET_ADD_INFO:" + le64(2),
               lvcsrsim::resultReply(0, lvcsrsim::encodeSpeakingRate({}))});
  // These fetches differ only in the word of their control frame. The frame doubles as the case
  // name, and all of them get the same reply.
  const struct {
    LVCSR_RESULT (*fetch)(LVCSR_SOCK_HEAD*, LVCSR_RECOG_RESULT*);
    const char* frame;
  } fetchers[] = {
      {ASR_SVC_RECG_PROC, "000005 C         11 SEND_RESULT"},
      {ASR_SVC_RECG_STR_PROC, "000005 C         10 STR_RESULT"},
      {ASR_SVC_RECG_WORD_PROC, "000005 C         11 WORD_RESULT"},
      {ASR_SVC_RECG_SENT_PROC, "000005 C         11 SENT_RESULT"},
      {ASR_SVC_RECG_ADDR_PROC, "000005 C         11 ADDR_RESULT"},
      {ASR_SVC_RECG_KWD_PROC, "000005 C         10 KWD_RESULT"},
      {ASR_SVC_RECG_SMI_PROC, "000005 C         10 SMI_RESULT"},
  };
  for (const auto& f : fetchers) {
    auto fetch = f.fetch;
    c.push_back(
        {f.frame, 5, [fetch](LVCSR_SOCK_HEAD* h) { return fetchWith(fetch, h); }, f.frame, result});
  }
  return c;
}

// All cases share one connection that is moved between descriptors, so a stray or missing byte in
// one request also upsets the frames after it.
TEST(asrRequest, EveryRequestArrivesByteForByte) {
  Descriptors descriptors;
  const std::vector<Case> all = cases();
  std::vector<std::string> replies;
  for (const Case& c : all) {
    replies.push_back(c.reply);
  }
  asrtest::RawPeer peer(replies);
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 2, 2, &head), LVCSR_SUCCESS);
  for (size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    SCOPED_TRACE(c.name);
    // This has to come before the call, since the request prints the descriptor number the head
    // holds at that moment.
    descriptors.moveTo(head, c.descriptor);
    EXPECT_EQ(c.call(&head), LVCSR_SUCCESS);
    ASSERT_TRUE(peer.waitFrames(i + 1));
    const std::string got = peer.frames()[i];
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  // Closing must send nothing of its own, and no request may have sent bytes beyond its frame.
  EXPECT_EQ(peer.leftover(), "");
}

// The sizes the examples state, checked apart from the layout above.
TEST(asrRequest, ExampleSizes) {
  const std::vector<Case> all = cases();
  // Covers the thirteen cases before the result fetches; a case inserted among them needs its size
  // here. Each size is the 20-byte head plus the first length field, as in 20 + 351 = 371.
  const std::vector<size_t> sizes = {24, 25, 371, 51, 71, 67, 78, 66, 65, 58, 62, 66, 55};
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(all[i].expected.size(), sizes[i]) << all[i].name;
  }
}

TEST(asrRequest, LengthFieldBoundsTheTextSent) {
  // A text longer than its stated length: only the stated bytes go out.
  asrtest::RawPeer peer({kAck});
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 2, 2, &head), LVCSR_SUCCESS);
  LVCSR_DATA_TRANSACTION t{3, "ABCDEFG"};
  EXPECT_EQ(ASR_SVC_SET_TRANS(&head, &t), LVCSR_SUCCESS);
  ASSERT_TRUE(peer.waitFrames(1));
  const std::string frame = peer.frames()[0];
  // The 34 layout characters and the 15-byte keyword put the payload at offset 49; 8 length bytes
  // and 3 text bytes end it at 60.
  EXPECT_EQ(frame.size(), 60u);
  EXPECT_EQ(frame.substr(49), le64(3) + "ABC");
  ASR_SVC_CLOS(&head);
}

// No replies are lined up, because each bad call must be refused before it sends. The frame and
// leftover checks at the end confirm that nothing reached the peer.
TEST(asrRequest, UnusableHeadOrRecordSendsNothing) {
  asrtest::RawPeer peer({});
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", peer.port(), 2, 1, &head), LVCSR_SUCCESS);
  const int64_t sock = head.uSock;
  // Starts at a different value, so the later check for RECEIV_OK proves that the refused call
  // wrote it.
  LVCSR_EPD_INFO epd = EPD_FOUND;
  LVCSR_DATA_AUTHENTICATION noText{4, nullptr};
  LVCSR_DATA_TRANSACTION negative{-1, "x"};

  // Absent or inconsistent records.
  EXPECT_EQ(ASR_SVC_SET_AUTH(&head, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_SET_AUTH(&head, &noText), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_SET_TRANS(&head, &negative), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_SET_LIST(&head, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_DATA(&head, nullptr, 10, 0, &epd), LVCSR_FAIL);
  EXPECT_EQ(epd, RECEIV_OK);
  EXPECT_EQ(ASR_SVC_RECG_DATA(&head, "x", -1, 0, &epd), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_DATA(&head, "x", 1, 0, nullptr), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_PROC(&head, nullptr), LVCSR_FAIL);

  // A TLS head without a session (after a failed TLS read or write) and a head without socket.
  head.nFlag = SSL_USED_ON;
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_FAIL);
  // Turned off again first, so that the failures below come from the missing socket alone.
  head.nFlag = SSL_USED_OFF;
  head.uSock = -1;
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  LVCSR_DATA_INFO info{};
  EXPECT_EQ(ASR_SVC_RECG_SET_LIST(&head, &info), LVCSR_FAIL);

  // The real descriptor goes back in so that the close below ends the connection that was opened
  // above.
  head.uSock = sock;
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_TRUE(peer.frames().empty());
  EXPECT_EQ(peer.leftover(), "");
}

}  // namespace
