// Streaming synthesis against the simulator: the OPEN lines, the READ state machine, CLOSE, the
// release of channels by RAXONET_EXIT, and the full channel table.
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "test_support.h"

namespace {

using raxonet_test::ToneBytes;
using ttssim::Fault;

// Runs each test against a simulated server with a ready descriptor d_. Last() gives what the
// server received on a connection so far, so a test can compare requests byte for byte.
class raxonet_stream : public raxonet_test::SimFixture {
 protected:
  // All audio of a channel, read in frames of `size` bytes; the pieces' sizes in *pieces.
  std::string ReadAll(int ch, int size, std::vector<int>* pieces = nullptr) {
    std::string audio;
    std::vector<char> frame(static_cast<std::size_t>(size));
    // The bound keeps a channel that never reports its end from hanging the test. A negative
    // result is recorded as a failure and also ends the loop.
    for (int guard = 0; guard < 100000; ++guard) {
      int n = RAXONET_READ(ch, frame.data(), size);
      EXPECT_GE(n, 0) << "errno " << errno;
      if (n <= 0) break;
      if (pieces != nullptr) pieces->push_back(n);
      audio.append(frame.data(), static_cast<std::size_t>(n));
    }
    return audio;
  }
  // Counts occurrences of a request in a transcript. The search resumes one character after a hit,
  // so overlapping matches would count too.
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }
};

TEST_F(raxonet_stream, OpenLinesAreByteExact) {
  // The mode 0x23 must appear as 3. Near the end of the line, 5 is the length of "hello", followed
  // by a zero upload size and a zero last extra.
  int ch = RAXONET_OPEN(d_, "hello", 273, 90, 110, 80, 0x23, 11, 12);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(Last(), "OPEN 2 3 273 90 110 80 7 8 9 10 3 11 12 5 0 0\r\nhello");
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);

  ch = RAXONET_OPEN_VC(d_, "hello", 273, 90, 110, 80, 3, 11, 12, 0);
  ASSERT_GE(ch, 0);
  // With vc 0 the keyword stays OPEN, but the line is one field longer than that of RAXONET_OPEN.
  EXPECT_EQ(Last(), "OPEN 2 3 273 90 110 80 7 8 9 10 3 11 12 5 0 0 0\r\nhello");
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);

  ch = RAXONET_OPEN_VC(d_, "hello", 273, 90, 110, 80, 3, 11, 12, 3);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(Last(), "OPEN_VC 2 3 273 90 110 80 7 8 9 10 3 11 12 5 0 0 3\r\nhello");
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);

  ch = RAXONET_OPEN_S(d_, "hello", 273);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(Last(), "OPEN 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 5 0 0\r\nhello");
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);
  // The transcript grows as the channel is used. CLOSE follows the text directly because the text
  // is delimited by its announced length and not by a line ending.
  EXPECT_EQ(Last(), "OPEN 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 5 0 0\r\nhelloCLOSE\r\n");
}

TEST_F(raxonet_stream, FormatsThatCannotBeStreamed) {
  // 0x121 shows that higher bits do not rescue a refused family: 0x121 & 0xF0 is 0x20. 0x2F1 shows
  // that they do not spoil an accepted one.
  struct Case {
    int format;
    bool accepted;
  } cases[] = {{0x21, false}, {0x31, false}, {0x121, false}, {0x2F1, true},
               {273, true},   {0x41, true},  {0x11, true}};
  for (const Case& c : cases) {
    raxonet_test::LogCapture log;
    // An unchanged connection count proves that the format was refused before connecting.
    std::size_t before = sim_->Connections();
    int ch = RAXONET_OPEN_S(d_, "x", c.format);
    if (c.accepted) {
      EXPECT_GE(ch, 0) << c.format;
      RAXONET_CLOSE_S(ch);
      continue;
    }
    EXPECT_EQ(ch, -1) << c.format;
    EXPECT_EQ(errno, 30018);
    // errno holds the library's internal code 30018, while RAXONET_ERROR and the log give the
    // mapped number 303.
    EXPECT_EQ(RAXONET_ERROR(), 303);
    EXPECT_TRUE(log.Contains("[" + std::to_string(d_) +
                             "] RAXONET_OPEN_INTERNAL: 303: invalid format=" +
                             std::to_string(c.format) + ": Format is not supported"))
        << log.Text();
    EXPECT_EQ(sim_->Connections(), before);
  }
  raxonet_test::LogCapture log;
  EXPECT_EQ(RAXONET_OPEN_VC(d_, "x", 0x21, -1, -1, -1, 0, 0, 0, 1), -1);
  EXPECT_TRUE(
      log.Contains("RAXONET_OPEN_INTERNAL_VC: 303: invalid format=33: Format is not supported"));
}

TEST_F(raxonet_stream, ReadsDeliverTheAudioThenZeroForEver) {
  const char* text = "streaming text";
  char* reference = nullptr;
  // The same text fetched in one piece serves as the reference; the streamed frames joined
  // together must equal it byte for byte.
  int total = RAXONET_BUFFER_S(d_, text, &reference, 273);
  ASSERT_EQ(total, static_cast<int>(ToneBytes(14)));

  int ch = RAXONET_OPEN_S(d_, text, 273);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(raxonet::_tnetcs[ch].nState, 0);
  char frame[320];
  ASSERT_EQ(RAXONET_READ(ch, frame, 320), 320);
  EXPECT_EQ(raxonet::_tnetcs[ch].nState, 1);
  std::vector<int> pieces;
  // The first frame is read separately to observe the change from state 0 to 1, so it has to be
  // put back in front of the rest.
  std::string audio = std::string(frame, 320) + ReadAll(ch, 320, &pieces);
  EXPECT_EQ(raxonet::_tnetcs[ch].nState, 2);
  EXPECT_EQ(audio, std::string(reference, static_cast<std::size_t>(total)));
  for (int n : pieces) EXPECT_LE(n, 320);
  RAXONET_FREE(reference);

  std::size_t reads = Count(Last(), "READ 320\r\n");
  // Only reads that reached the server are counted. ReadAll does not list the final read of 0, and
  // the first frame was taken outside it, which makes two more than the pieces.
  EXPECT_EQ(reads, pieces.size() + 2);  // every piece, the first frame, and the read that got 0
  // An arbitrary nonzero value shows that a read after the end clears errno itself.
  errno = 77;
  EXPECT_EQ(RAXONET_READ(ch, frame, 320), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(RAXONET_READ(ch, frame, 320), 0);
  EXPECT_EQ(Count(Last(), "READ 320\r\n"), reads);  // no traffic after the end
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);
}

TEST_F(raxonet_stream, ReadOfSizeZeroSendsNothing) {
  int ch = RAXONET_OPEN_S(d_, "x", 273);
  ASSERT_GE(ch, 0);
  std::string before = Last();
  char frame[16];
  // Here the marker must survive: a read of size 0 returns before errno is touched.
  errno = 77;
  EXPECT_EQ(RAXONET_READ(ch, frame, 0), 0);
  EXPECT_EQ(errno, 77);
  EXPECT_EQ(Last(), before);
  EXPECT_EQ(raxonet::_tnetcs[ch].nState, 0);
  RAXONET_CLOSE_S(ch);
}

TEST_F(raxonet_stream, RefusedReads) {
  int ch = RAXONET_OPEN_S(d_, "x", 273);
  ASSERT_GE(ch, 0);
  char frame[16];
  // Each case breaks one condition and leaves the others valid, so the logged text tells which
  // check fired. 1024 is one past the last slot, while 1000 is within range but unused and
  // therefore gets a different code.
  struct Case {
    int channel;
    char* frame;
    int size;
    int code;
    const char* logged;
  } cases[] = {
      {-1, frame, 16, 22, "[-1] RAXONET_READ: 22: Invalid descriptor: Invalid argument"},
      {1024, frame, 16, 22, "[-1] RAXONET_READ: 22: Invalid descriptor: Invalid argument"},
      {ch, nullptr, 16, 22,
       "[-1] RAXONET_READ: 22: TTSNETDB or frame_buffer is NULL: Invalid argument"},
      {ch, frame, -1, 22, "[-1] RAXONET_READ: 22: Invalid frame size: Invalid argument"},
      {1000, frame, 16, 30017,
       "[-1] RAXONET_READ: 302: RAXONET_INIT function not initialized: INIT API function not "
       "initialized"},
  };
  std::string before = Last();
  for (const Case& c : cases) {
    raxonet_test::LogCapture log;
    EXPECT_EQ(RAXONET_READ(c.channel, c.frame, c.size), -1) << c.logged;
    EXPECT_EQ(errno, c.code) << c.logged;
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
  }
  // No refused read may put a byte on the open channel's connection.
  EXPECT_EQ(Last(), before);
  RAXONET_CLOSE_S(ch);
}

TEST_F(raxonet_stream, ClosedAndFreeChannelsAreRefused) {
  int ch = RAXONET_OPEN_S(d_, "x", 273);
  ASSERT_GE(ch, 0);
  // Starts below zero so that the later check fails if closing does not write the time.
  float elapsed = -1;
  EXPECT_EQ(RAXONET_CLOSE(ch, &elapsed), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_GE(elapsed, 0.0f);
  std::string after = Last();
  char frame[16];
  EXPECT_EQ(RAXONET_READ(ch, frame, 16), -1);
  // A number within range whose slot is free gives 30017; numbers outside the table give 22.
  EXPECT_EQ(errno, 30017);
  // A free slot's old socket number is never used again.
  EXPECT_EQ(RAXONET_CLOSE_S(ch), -1);
  EXPECT_EQ(errno, 30017);
  EXPECT_EQ(RAXONET_CLOSE_S(1024), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_EQ(RAXONET_CLOSE_S(-1), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_EQ(Last(), after);
}

TEST_F(raxonet_stream, CloseReportsTheProcessingTime) {
  // The canned reply puts the seconds in the third field, from which the elapsed time is taken.
  sim_->AddFault(Fault::Raw("CLOSE", "+OK 0 1.25\r\n"));
  int ch = RAXONET_OPEN_S(d_, "x", 273);
  ASSERT_GE(ch, 0);
  float elapsed = 0;
  EXPECT_EQ(RAXONET_CLOSE(ch, &elapsed), 0);
  EXPECT_FLOAT_EQ(elapsed, 1.25f);
}

TEST_F(raxonet_stream, AudioBeyondTheFrameIsLostButTheChannelStaysOpen) {
  // Ten bytes answer a request for four. They do not fit the frame, so the exchange puts them in a
  // separate block, which the read frees before it fails.
  sim_->AddFault(Fault::Raw("READ", "+OK 10\r\n0123456789"));
  int ch = RAXONET_OPEN_S(d_, "hello", 273);
  ASSERT_GE(ch, 0);
  raxonet_test::LogCapture log;
  char frame[320];
  EXPECT_EQ(RAXONET_READ(ch, frame, 4), -1);
  EXPECT_EQ(errno, 5);
  EXPECT_TRUE(log.Contains(
      "[-1] RAXONET_READ: 5: framebuffer changed(request size=4, return size=10): I/O error"))
      << log.Text();
  // The canned reply used up none of the simulator's own audio, so the full tone for five
  // characters is still to come. This also shows that the oversized reply left no stray bytes on
  // the connection.
  EXPECT_EQ(ReadAll(ch, 320).size(), ToneBytes(5));
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);
}

TEST_F(raxonet_stream, AFailedReadExchangeLeavesTheChannelOpen) {
  sim_->AddFault(Fault::Error("READ", 304));
  int ch = RAXONET_OPEN_S(d_, "hello", 273);
  ASSERT_GE(ch, 0);
  char frame[320];
  EXPECT_EQ(RAXONET_READ(ch, frame, 320), -101);
  // An error reported by the server reaches errno negated, which tells it apart from local codes
  // such as 104 below.
  EXPECT_EQ(errno, -304);
  // The failed exchange must not advance the state, so reading can go on from the start.
  EXPECT_EQ(raxonet::_tnetcs[ch].nState, 0);
  EXPECT_EQ(ReadAll(ch, 320).size(), ToneBytes(5));
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);

  sim_->AddFault(Fault::Close("READ"));
  ch = RAXONET_OPEN_S(d_, "hello", 273);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(RAXONET_READ(ch, frame, 320), -101);
  // The connection itself is lost this time, yet the return value is the same -101; only errno
  // tells the two failures apart.
  EXPECT_EQ(errno, 104);
  EXPECT_EQ(RAXONET_CLOSE_S(ch), -1);  // the server is gone, but the slot is freed
  EXPECT_EQ(RAXONET_READ(ch, frame, 320), -1);
  EXPECT_EQ(errno, 30017);
}

// Two channels on one descriptor differ only in having been read from, since RAXONET_EXIT treats
// them differently: it closes the one in state 1 and leaves the one in state 0 to the caller.
TEST_F(raxonet_stream, ExitClosesTheChannelsThatAreReading) {
  int d = RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5);
  ASSERT_GE(d, 0);
  int reading = RAXONET_OPEN_S(d, "hello", 273);
  int opened = RAXONET_OPEN_S(d, "hello", 273);
  ASSERT_GE(reading, 0);
  ASSERT_GE(opened, 0);
  char frame[320];
  ASSERT_EQ(RAXONET_READ(reading, frame, 320), 320);
  EXPECT_EQ(RAXONET_EXIT(d), 0);
  EXPECT_EQ(errno, 0);
  std::vector<std::string> t = sim_->Transcripts();
  ASSERT_GE(t.size(), 2u);
  // Connections are listed in the order they were opened, so the last two belong to these
  // channels. Seven is the length of "CLOSE" with its line ending.
  EXPECT_EQ(t[t.size() - 2].substr(t[t.size() - 2].size() - 7),
            "CLOSE\r\n");                                // the reading channel
  EXPECT_EQ(t.back().find("CLOSE"), std::string::npos);  // the opened one
  EXPECT_EQ(raxonet::_tnetcs[reading].bUsed, 0);
  // The slot stays taken after the exit, which is why the final close still finds a channel to
  // release.
  EXPECT_EQ(raxonet::_tnetcs[opened].bUsed, 1);
  EXPECT_EQ(RAXONET_READ(opened, frame, 320), -1);  // its descriptor is gone
  EXPECT_EQ(errno, 30017);
  EXPECT_EQ(RAXONET_CLOSE_S(opened), 0);  // the caller still closes it
}

TEST_F(raxonet_stream, TheTableHolds1024Channels) {
  if (!raxonet_test::EnsureOpenFiles(4200)) GTEST_SKIP() << "needs 4200 open files";
  std::vector<int> channels;
  for (int i = 0; i < 1024; ++i) {
    int ch = RAXONET_OPEN_S(d_, "x", 273);
    // Equality with i also checks that slots are handed out from the lowest free index upwards.
    ASSERT_EQ(ch, i) << "errno " << errno;
    channels.push_back(ch);
  }
  {
    raxonet_test::LogCapture log;
    EXPECT_EQ(RAXONET_OPEN_S(d_, "x", 273), -1);
    EXPECT_EQ(errno, 10);
    EXPECT_TRUE(log.Contains("[-1] RAXONET_OPEN_INTERNAL: 10: TTSNETCS Full: No child processes"))
        << log.Text();
  }
  // The refused channel's connection was closed: the server keeps only the 1024.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server notices the closed connection a little later than the client, so the count is
  // polled for up to five seconds.
  while (sim_->OpenChannels() != 1024 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sim_->OpenChannels(), 1024);
  for (int ch : channels) EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);
  // With all slots released, the search begins again at index 0.
  int again = RAXONET_OPEN_S(d_, "x", 273);
  EXPECT_EQ(again, 0);
  RAXONET_CLOSE_S(again);
}

TEST_F(raxonet_stream, ChannelsReadInParallel) {
  // Threads count successes here instead of asserting. A failed open, a failed close or a wrong
  // amount of audio leaves the total short of 4 * 5 = 20.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        int ch = RAXONET_OPEN_S(d_, "parallel", 273);
        if (ch < 0) continue;
        std::string audio;
        char frame[500];
        // The loop ends on both the end of audio and an error; the size comparison afterwards
        // tells them apart.
        for (int n; (n = RAXONET_READ(ch, frame, sizeof frame)) > 0;)
          audio.append(frame, static_cast<std::size_t>(n));
        if (RAXONET_CLOSE_S(ch) == 0 && audio.size() == ToneBytes(8)) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST_F(raxonet_stream, StreamingFromASlowServer) {
  ttssim::Config slow = DefaultConfig();
  slow.replyDelayMs = 2;
  // Small delayed pieces make a reply of up to 1000 bytes arrive over several receives, so reads
  // must collect the announced length and not trust one receive.
  slow.trickleBytes = 113;
  slow.trickleDelayMs = 1;
  StartSim(slow);
  int ch = RAXONET_OPEN_S(d_, "hi", 273);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(ReadAll(ch, 1000).size(), ToneBytes(2));
  EXPECT_EQ(RAXONET_CLOSE_S(ch), 0);
}

}  // namespace
