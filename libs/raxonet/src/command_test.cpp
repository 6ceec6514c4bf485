/*
 * Drives the request and reply exchange over a connected pair of sockets, with the test playing
 * the server. A test usually queues the reply first, then makes the library call and compares the
 * result, errno, the data and what the peer received. The same pattern covers buffer mode, file
 * mode (a data size of -1), uploads and the side-data readers. Buffers the library allocates are
 * given back with RAXONET_FREE, and tests of calls that close the socket on failure first take it
 * away from the connection object.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "test_support.h"

namespace {

using raxonet_test::Connected;
using raxonet_test::Exists;
using vektest::ReadWholeFile;
using vektest::TempDir;

// The pattern runs 3, 10, 17 and so on, repeating only after 256 bytes. Neighbouring pieces of
// 1460 bytes therefore differ, and a lost, repeated or swapped piece shows up in a comparison.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Reply lines and what one buffer-mode exchange with a 1460-byte target makes of them.
TEST(raxonet_command, ReplyLinesAreParsedExactly) {
  // The code column is the raw errno: a server error 304 is kept as -304, while malformed lines
  // give 71. An -ERR with a non-number still counts as a server error, but with code 0.
  struct Case {
    const char* name;
    std::string reply;
    int result;
    int code;
    std::string data;  // expected in the result buffer
  } cases[] = {
      {"count 0", "+OK 0\r\n", 0, 0, ""},
      {"count and time", "+OK 5 0.5\r\nhello", 5, 0, "hello"},
      {"+OK without space", "+OK\r\n", -1, 71, ""},
      {"+OK and a letter", "+OK x\r\n", -1, 71, ""},
      {"-ERR without space", "-ERR\r\n", -1, 71, ""},
      {"-ERR with a non-number", "-ERR abc\r\n", -1, 0, ""},
      {"-ERR with a code", "-ERR 304\r\n", -1, -304, ""},
      {"unknown prefix", "OK 5\r\n", -1, 71, ""},
      {"side keyword", "+HIGHLIGHT_OK 3\r\n", -1, 71, ""},
      {"first byte NUL", std::string("\0\r\n", 3), -1, 61, ""},
  };
  for (const Case& c : cases) {
    Connected conn;
    // The reply waits in the socket before the request goes out, so one thread can play both
    // sides.
    conn.peer.Send(c.reply);
    char reply[1460] = "";
    char target[1460];
    char* data = nullptr;
    // No row expects 12345, so an errno the exchange forgot to set makes the row fail.
    errno = 12345;
    int n = raxonet::RAXOSOCK_COMMAND(4, conn.sock, "STAT\r\n", nullptr, 2, reply, target,
                                      sizeof target, &data);
    EXPECT_EQ(n, c.result) << c.name;
    EXPECT_EQ(errno, c.code) << c.name;
    if (c.result > 0) {
      // Five bytes fit the 1460-byte target, so the result points at the caller's own buffer and
      // nothing has to be freed.
      EXPECT_EQ(data, target) << c.name;
      EXPECT_EQ(std::string(data, static_cast<std::size_t>(n)), c.data) << c.name;
    }
    // A line starting with NUL is rejected before it is copied out, so this row has no reply text
    // to compare.
    if (c.code != 61) {
      EXPECT_EQ(std::string(reply), c.reply.substr(0, c.reply.find('\n') + 1)) << c.name;
    }
    EXPECT_EQ(conn.peer.Received(), "STAT\r\n") << c.name;
  }
}

TEST(raxonet_command, ServerErrorsAreLoggedWithTheirNumber) {
  raxonet_test::LogCapture log;
  Connected conn;
  conn.peer.Send("-ERR 304\r\n");
  EXPECT_EQ(raxonet::RAXOSOCK_COMMAND(9, conn.sock, "READ 4\r\n", nullptr, 2, nullptr, nullptr, 0,
                                      nullptr),
            -1);
  // errno holds -304 at this point, and RAXONET_ERROR reports it as the positive server number.
  EXPECT_EQ(RAXONET_ERROR(), 304);
  // The logged buffer ends in a single newline: the reply's own CR LF is cut off and the format
  // adds the newline.
  EXPECT_TRUE(
      log.Contains("[9] RAXOSOCK_COMMAND : 304: ERROR Return: Channel not opened, or Channel "
                   "closed: Buffer=-ERR 304\n"))
      << log.Text();
  EXPECT_TRUE(log.Contains("[9] RAXOSOCK_COMMAND : writesockn: READ 4\r\n"));
}

TEST(raxonet_command, LargeCountsGetAnAllocatedTerminatedBuffer) {
  Connected conn;
  std::string payload = Bytes(5000);
  conn.peer.Send("+OK 5000\r\n" + payload);
  char target[1460];
  char* data = nullptr;
  ASSERT_EQ(raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, nullptr, target,
                                      sizeof target, &data),
            5000);
  // 5000 bytes do not fit into 1460, so the data arrives in a separate buffer that the caller must
  // free.
  ASSERT_NE(data, target);
  EXPECT_EQ(std::string(data, 5000), payload);
  // The terminator lies one past the counted bytes and is not part of the returned 5000.
  EXPECT_EQ(data[5000], '\0');
  RAXONET_FREE(data);
}

// A count from the server decides an allocation: past 16 MiB it is refused before anything is
// allocated or read, by the command exchange and the side-data readers alike.
TEST(raxonet_command, CountsAboveTheDataLimitAreRefused) {
  using Exchange = int (*)(int sock, char* target, int size, char** data);
  // The small adapters give the three functions one signature, so the rows differ only in keyword
  // and function.
  struct Case {
    const char* name;
    const char* keyword;
    Exchange exchange;
  } cases[] = {
      {"command", "+OK",
       [](int sock, char* target, int size, char** data) {
         return raxonet::RAXOSOCK_COMMAND(3, sock, "X\r\n", nullptr, 2, nullptr, target, size,
                                          data);
       }},
      {"highlight", "+HIGHLIGHT_OK",
       [](int sock, char* target, int size, char** data) {
         return raxonet::RAXOSOCK_HIGHLIGHT_READ(3, sock, 2, nullptr, target, size, data);
       }},
      {"bookmark", "+BOOKMARK_OK",
       [](int sock, char* target, int size, char** data) {
         return raxonet::RAXOSOCK_BOOKMARK_READ(3, sock, 2, nullptr, target, size, data);
       }},
  };
  for (const Case& c : cases) {
    // The largest int and 16777217, one byte above the limit, cover both the extreme and the exact
    // boundary.
    for (long count : {2147483647L, 16L * 1024 * 1024 + 1}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(count));
      raxonet_test::LogCapture log;
      Connected conn;
      conn.peer.Send(std::string(c.keyword) + " " + std::to_string(count) + "\r\nabc");
      char target[16];
      // Starting at target lets the later comparison show that the refusal left the pointer alone.
      char* data = target;
      EXPECT_EQ(c.exchange(conn.sock, target, sizeof target, &data), -1);
      EXPECT_EQ(errno, 71);
      EXPECT_EQ(data, target);  // nothing handed out
      EXPECT_TRUE(log.Contains(": 71: data of " + std::to_string(count) +
                               " bytes is above the limit of 16777216: "))
          << log.Text();
    }
  }
}

TEST(raxonet_command, ACountAtTheDataLimitIsStillReceived) {
  Connected conn;
  // Exactly 16777216, the last count that is accepted.
  const int n = 16 * 1024 * 1024;
  std::string payload = Bytes(static_cast<std::size_t>(n));
  // More than the socket buffers hold: the server side writes while the client reads.
  std::thread server([&] { conn.peer.Send("+OK " + std::to_string(n) + "\r\n" + payload); });
  char* data = nullptr;
  // With no target and a size of 0 the data can only come back in an allocated buffer.
  int got =
      raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 5, nullptr, nullptr, 0, &data);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  server.join();
  ASSERT_EQ(got, n);
  EXPECT_EQ(std::memcmp(data, payload.data(), payload.size()), 0);
  RAXONET_FREE(data);
}

TEST(raxonet_command, WithoutAResultPointerTheDataStaysOnTheConnection) {
  Connected conn;
  conn.peer.Send("+OK 4\r\nabcd");
  // The return value is the announced count, although none of those 4 bytes has been read yet.
  EXPECT_EQ(
      raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, nullptr, nullptr, 0, nullptr),
      4);
  char rest[4];
  // Reading them here proves that the exchange took the reply line and nothing beyond it.
  EXPECT_EQ(raxonet::readtn(conn.sock, rest, 4, 2), 4);
  EXPECT_EQ(std::string(rest, 4), "abcd");
}

TEST(raxonet_command, AReplyLineLongerThan1458BytesIsCutThere) {
  Connected conn;
  // The line has 6 + 1500 + 2 = 1508 bytes. The reply takes 1458 of them and the data 2, which
  // leaves 46 letters and the CR LF, 48 bytes in all.
  std::string line = "+OK 2 " + std::string(1500, 'y') + "\r\n";
  conn.peer.Send(line);
  char reply[1460];
  char target[1460];
  char* data = nullptr;
  ASSERT_EQ(raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, reply, target,
                                      sizeof target, &data),
            2);
  EXPECT_EQ(std::strlen(reply), 1458u);
  EXPECT_EQ(std::string(data, 2), "yy");  // the count's data are the line's next bytes
  char rest[64];
  EXPECT_EQ(raxonet::readtline(conn.sock, rest, sizeof rest, 2), 48);  // the rest stayed
}

TEST(raxonet_command, FileModeWritesTheDataWithMode0644) {
  TempDir dir;
  std::string out = dir.File("speech.pcm");
  Connected conn;
  std::string payload = Bytes(3000);
  // 3000 bytes need three pieces: 1460, 1460 and 80.
  conn.peer.Send("+OK 3000 0.1\r\n" + payload);
  // The process mask limits the mode of new files, so it is fixed at 022 to make 0644 independent
  // of the environment, and restored after the call.
  mode_t old = umask(022);
  EXPECT_EQ(raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, nullptr, out.data(), -1,
                                      nullptr),
            3000);
  umask(old);
  EXPECT_EQ(ReadWholeFile(out), payload);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  Connected none;
  none.peer.Send("+OK 0\r\n");
  std::string empty = dir.File("none.pcm");
  EXPECT_EQ(raxonet::RAXOSOCK_COMMAND(1, none.sock, "X\r\n", nullptr, 2, nullptr, empty.data(), -1,
                                      nullptr),
            0);
  EXPECT_FALSE(Exists(empty));  // a count of 0 creates no file
}

TEST(raxonet_command, FileModeWithoutTargetIsRefusedBeforeSending) {
  raxonet_test::LogCapture log;
  Connected conn;
  EXPECT_EQ(
      raxonet::RAXOSOCK_COMMAND(3, conn.sock, "X\r\n", nullptr, 2, nullptr, nullptr, -1, nullptr),
      -1);
  EXPECT_EQ(errno, 22);
  EXPECT_TRUE(log.Contains("[3] RAXOSOCK_COMMAND : 22: invalid size: Invalid argument"));
  // The size and target check comes before the request is written, so the peer must have received
  // nothing.
  EXPECT_EQ(conn.peer.Received(), "");
}

TEST(raxonet_command, DataCutShortByThePeer) {
  for (int fileMode = 0; fileMode < 2; ++fileMode) {
    TempDir dir;
    std::string out = dir.File("partial.pcm");
    Connected conn;
    // The first piece of 1460 bytes is complete, but only 540 of the next arrive before the peer
    // closes.
    conn.peer.Send("+OK 3000\r\n" + Bytes(2000));
    conn.peer.CloseServerSide();
    char target[1460];
    char* data = nullptr;
    // The same broken transfer goes once into a buffer and once into a file; both must fail with
    // 104.
    int n = fileMode ? raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, nullptr,
                                                 out.data(), -1, nullptr)
                     : raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 2, nullptr, target,
                                                 sizeof target, &data);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, 104);
    if (fileMode) {
      EXPECT_EQ(ReadWholeFile(out).size(), 1460u);  // the part already written stays
    }
  }
}

TEST(raxonet_command, SilentServerTimesOut) {
  // Nothing is ever sent, so waiting for the reply line has to run into the timeout of 1.
  Connected conn;
  EXPECT_EQ(
      raxonet::RAXOSOCK_COMMAND(1, conn.sock, "X\r\n", nullptr, 1, nullptr, nullptr, 0, nullptr),
      -1);
  EXPECT_EQ(errno, 62);
}

TEST(raxonet_command, UploadFileFollowsTheRequest) {
  TempDir dir;
  std::string upload = dir.File("upload.bin");
  std::string bytes = Bytes(20000);
  vektest::WriteWholeFile(upload, bytes);
  Connected conn;
  conn.peer.Send("+OK 0\r\n");
  EXPECT_EQ(raxonet::RAXOSOCK_COMMAND(1, conn.sock, "text", upload.c_str(), 2, nullptr, nullptr, 0,
                                      nullptr),
            0);
  // The file follows the request directly, with no separator or length added between them.
  EXPECT_EQ(conn.peer.Received(), "text" + bytes);

  // A missing file and an empty one both count as nothing to send: the exchange succeeds and the
  // peer sees the request alone.
  for (const std::string& nothing : {dir.File("missing"), dir.File("empty")}) {
    vektest::WriteWholeFile(dir.File("empty"), "");
    Connected c2;
    c2.peer.Send("+OK 0\r\n");
    EXPECT_EQ(raxonet::RAXOSOCK_COMMAND(1, c2.sock, "text", nothing.c_str(), 2, nullptr, nullptr, 0,
                                        nullptr),
              0);
    EXPECT_EQ(c2.peer.Received(), "text");
  }
}

TEST(raxonet_command, SendSocketCommandClosesTheConnectionOnFailure) {
  Connected conn;
  conn.peer.Send("-ERR 300\r\n");
  int sock = conn.sock;
  // The call closes the socket when it fails, so the connection object must not keep a number that
  // is no longer its own.
  conn.sock = -1;  // the library owns it now
  EXPECT_EQ(SendSocketCommand(1, sock, "X\r\n", nullptr, 2, nullptr, nullptr, 0, nullptr), -1);
  // Closing the socket does not disturb the error: errno is saved before the close and put back
  // afterwards.
  EXPECT_EQ(errno, -300);
  // The request is still waiting on the peer's side, and the end of the stream can be seen only
  // after it has been read.
  conn.peer.Received();
  EXPECT_TRUE(conn.peer.ClientClosed());
}

TEST(raxonet_side, SideDataRepliesAreParsedExactly) {
  using Reader = int (*)(int, int, int, char*, char*, int, char**);
  // In file mode these functions return 0 on success, not the byte count that RAXOSOCK_COMMAND
  // gives. A count of 0 also succeeds but creates no file.
  struct Case {
    const char* name;
    Reader reader;
    std::string reply;
    int result;
    int code;
    bool fileWritten;
  } cases[] = {
      {"highlight", WriteHighlight, "+HIGHLIGHT_OK 4 0.2\r\nabcd", 0, 0, true},
      {"highlight count 0", WriteHighlight, "+HIGHLIGHT_OK 0\r\n", 0, 0, false},
      {"bookmark", WriteBookmark, "+BOOKMARK_OK 3\r\nxyz", 0, 0, true},
      {"lip-sync", WriteLipsync, "+LIPSYNC_OK 2\r\nab", 0, 0, true},
      {"keyword without space", WriteLipsync, "+LIPSYNC_OK2\r\nab", -1, 71, false},
      {"keyword and a letter", WriteHighlight, "+HIGHLIGHT_OK x\r\n", -1, 71, false},
      {"other keyword", WriteBookmark, "+LIPSYNC_OK 2\r\nab", -1, 71, false},
      {"plain +OK", WriteHighlight, "+OK 3\r\nabc", -1, 71, false},
      {"server error", WriteBookmark, "-ERR 305\r\n", -1, -305, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("side.dat");
    Connected conn;
    conn.peer.Send(c.reply);
    int sock = conn.sock;
    // Only a failing row hands the socket over for closing; after a success it still belongs to
    // the connection object.
    conn.sock = c.result < 0 ? -1 : sock;  // a failure closes the socket
    char reply[1460] = "";
    EXPECT_EQ(c.reader(1, sock, 2, reply, path.data(), -1, nullptr), c.result) << c.name;
    EXPECT_EQ(errno, c.code) << c.name;
    EXPECT_EQ(Exists(path), c.fileWritten) << c.name;
    if (c.fileWritten) {
      // The file must hold exactly what follows the first newline of the reply, without the
      // keyword line.
      EXPECT_EQ(ReadWholeFile(path), c.reply.substr(c.reply.find('\n') + 1)) << c.name;
    }
    // The reply line is copied out even when it is then rejected, so a caller can inspect it after
    // an error.
    EXPECT_EQ(std::string(reply), c.reply.substr(0, c.reply.find('\n') + 1)) << c.name;
    if (c.result < 0) {
      EXPECT_TRUE(conn.peer.ClientClosed()) << c.name;
    }
  }
}

TEST(raxonet_side, ReadersInBufferModeAndTheirMessages) {
  raxonet_test::LogCapture log;
  Connected conn;
  std::string payload = Bytes(3000);
  conn.peer.Send("+LIPSYNC_OK 3000\r\n" + payload);
  char target[100];
  char* data = nullptr;
  EXPECT_EQ(raxonet::RAXOSOCK_LIPSYNC_READ(6, conn.sock, 2, nullptr, target, sizeof target, &data),
            3000);
  // 3000 bytes exceed the 100-byte target, so here too an allocated buffer comes back.
  ASSERT_NE(data, target);
  EXPECT_EQ(std::string(data, 3000), payload);
  RAXONET_FREE(data);
  // Both numbers are logged under the reader's own name: the announced 3000 and the 100 bytes the
  // target offers.
  EXPECT_TRUE(log.Contains("[6] RAXOSOCK_LIPSYNC_READ : (3000)\n"));
  EXPECT_TRUE(log.Contains("[6] RAXOSOCK_LIPSYNC_READ : (100)\n"));

  // Using the same connection again works only because the first reader consumed its 3000 bytes
  // completely; a leftover byte would spoil this line.
  conn.peer.Send("+BOOKMARK_OK x\r\n");
  EXPECT_EQ(raxonet::RAXOSOCK_BOOKMARK_READ(6, conn.sock, 2, nullptr, target, sizeof target, &data),
            -1);
  // The words appear twice because the fixed part of the message is followed by the error text for
  // 71, which reads the same.
  EXPECT_TRUE(log.Contains(
      "[6] RAXOSOCK_BOOKMARK_READ : 71: Protocol error: Protocol error: Buffer=+BOOKMARK_OK x\n"))
      << log.Text();
}

}  // namespace
