// One-shot synthesis requests against the simulator: byte-exact lines, reply handling, side
// data, refusals, slow and failing servers.
#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ttssim.h"

namespace {

using raxonet_test::Exists;
using raxonet_test::ToneBytes;
using ttssim::Fault;
using vektest::ReadWholeFile;
using vektest::TempDir;

using raxonet_synth = raxonet_test::SimFixture;

// The short form takes language 2, speaker 3 and options 7 to 10 from the fixture's descriptor and
// fills in the rest; the 5 near the end is the length of "hello".
TEST_F(raxonet_synth, BufferShortFormSendsTheDescriptorsValues) {
  char* speech = nullptr;
  int n = RAXONET_BUFFER_S(d_, "hello", &speech, RAXONET_FMT8K_16BIT_PCM);
  EXPECT_EQ(Last(), "BUFFER 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 5 0 0\r\nhello");
  ASSERT_EQ(n, static_cast<int>(ToneBytes(5)));
  ASSERT_NE(speech, nullptr);
  // Real audio: a tone, not silence.
  long long energy = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    // Samples are little-endian. Each char goes through uint8_t first, since a negative one would
    // spread its sign over the other byte: 0x18 0xFC gives 0xFC18, which is -1000.
    int16_t s = static_cast<int16_t>((static_cast<uint8_t>(speech[i + 1]) << 8) |
                                     static_cast<uint8_t>(speech[i]));
    energy += std::llabs(s);
  }
  EXPECT_GT(energy / (n / 2), 1000);
  RAXONET_FREE(speech);
}

// The _A_EX form has the vc field, so the first line ends in one more 0 than the same request in
// the short-form test.
TEST_F(raxonet_synth, VcFieldIsSentEitherWay) {
  char* speech = nullptr;
  ASSERT_GT(RAXONET_BUFFER_A_EX(d_, "hello", &speech, nullptr, nullptr, 273, -1, -1, -1, 0, 0, 0, 0,
                                nullptr, 0, nullptr),
            0);
  EXPECT_EQ(Last(), "BUFFER 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 5 0 0 0\r\nhello");
  RAXONET_FREE(speech);
  ASSERT_GT(RAXONET_BUFFER_A_EX(d_, "hello", &speech, nullptr, nullptr, 273, -1, -1, -1, 0, 0, 0, 2,
                                nullptr, 0, nullptr),
            0);
  EXPECT_EQ(Last(), "BUFFER_VC 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 5 0 0 2\r\nhello");
  RAXONET_FREE(speech);
}

// An ftp output turns the request into FTPFILE with the address in the line. The side-data bits of
// the mode are not sent: 0x35 goes out as 5, 0x33 as 3 and 0x12 as 2.
TEST_F(raxonet_synth, FtpAddressesGoToTheServer) {
  TempDir dir;
  EXPECT_EQ(RAXONET_FILE_A(d_, "hi", "ftp://host/x.pcm", 273, -1, -1, -1, 0x35, 0, 0, nullptr, 0,
                           nullptr),
            0);
  EXPECT_EQ(Last(), "FTPFILE 2 3 273 -1 -1 -1 7 8 9 10 5 0 0 2 0 0 ftp://host/x.pcm\r\nhi");
  EXPECT_EQ(RAXONET_FILE_T_EX(0, 1, "127.0.0.1", port_.c_str(), 5, 5, "hi", "ftp://h/y", "", "",
                              273, -1, -1, -1, 0x33, 0, 0, 4, 1, 2, 3, 4, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(Last(), "FTPFILE_VC 0 1 273 -1 -1 -1 1 2 3 4 3 0 0 2 0 0 ftp://h/y 4\r\nhi");
  std::string hl = dir.File("hl.dat");
  EXPECT_EQ(RAXONET_FILE_H(d_, "hi", "ftp://h/z", hl.c_str(), 273, -1, -1, -1, 0x12, 0, 0, nullptr,
                           0, nullptr),
            0);
  EXPECT_EQ(Last(), "FTPFILE 2 3 273 -1 -1 -1 7 8 9 10 2 0 0 2 0 0 ftp://h/z\r\nhi");
  EXPECT_FALSE(Exists(hl));  // no side data for ftp outputs

  // Upper case is not the ftp scheme: a local file name, here one that can't be created.
  EXPECT_EQ(RAXONET_FILE_S(d_, "hi", "FTP://host/x.pcm", 273), -1);
  EXPECT_EQ(errno, ENOENT);
  // The file can't be created, yet the request had already gone out, as BUFFER. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(Last().rfind("BUFFER 2 3 273", 0), 0u);
}

TEST_F(raxonet_synth, FinalCountZeroGivesNoBufferAndNoFile) {
  TempDir dir;
  // Two requests follow and each uses up one fault, hence Times(2).
  sim_->AddFault(Fault::Raw("PAYLOAD", "+OK 0 0.5\r\n").Times(2));
  // A value that is neither null nor a buffer shows that the call itself writes null.
  char* speech = reinterpret_cast<char*>(1);
  float elapsed = -1;
  EXPECT_EQ(RAXONET_BUFFER(d_, "hi", &speech, 273, -1, -1, -1, 0, 0, 0, &elapsed), 0);
  EXPECT_EQ(speech, nullptr);
  EXPECT_FLOAT_EQ(elapsed, 0.5f);
  std::string out = dir.File("out.pcm");
  EXPECT_EQ(RAXONET_FILE_S(d_, "hi", out.c_str(), 273), 0);
  EXPECT_FALSE(Exists(out));
}

TEST_F(raxonet_synth, ServerErrorOnTheSynthesisLine) {
  sim_->AddFault(Fault::Error("BUFFER", 305));
  char* speech = nullptr;
  EXPECT_EQ(RAXONET_BUFFER_S(d_, "hi", &speech, 273), -1);
  // The server's code arrives negated in errno, apart from the positive system codes;
  // RAXONET_ERROR gives it back as positive.
  EXPECT_EQ(errno, -305);
  EXPECT_EQ(RAXONET_ERROR(), 305);
  EXPECT_STREQ(RAXONET_STRERR(RAXONET_ERROR()), "No such database");
}

// The three bytes belong to the first reply and must be read off the socket; left there, "abc"
// would be taken for the start of the speech reply.
TEST_F(raxonet_synth, DataAnnouncedForTheLineIsDropped) {
  sim_->AddFault(Fault::Raw("SBUFFER", "+OK 3\r\nabc"));
  char* speech = nullptr;
  EXPECT_EQ(RAXONET_SBUFFER_S(d_, "hi", &speech, 273), static_cast<int>(ToneBytes(2)));
  RAXONET_FREE(speech);
}

TEST_F(raxonet_synth, ElapsedComesFromTheLastSideReply) {
  TempDir dir;
  std::string hl = dir.File("hl.dat");
  // Two bytes of data with their own time of 2.5, which replaces the time of the speech reply
  // because both go through one reply buffer.
  sim_->AddFault(Fault::Raw("HIGHLIGHT", "+HIGHLIGHT_OK 2 2.5\r\nab"));
  char* speech = nullptr;
  float elapsed = -1;
  EXPECT_GT(RAXONET_BUFFER_H(d_, "hi", &speech, hl.c_str(), 273, -1, -1, -1, 0, 0, 0, nullptr, 0,
                             &elapsed),
            0);
  EXPECT_FLOAT_EQ(elapsed, 2.5f);
  EXPECT_EQ(ReadWholeFile(hl), "ab");
  RAXONET_FREE(speech);
}

// A count of zero is a success without data: the speech is still returned and the highlight file
// is not created.
TEST_F(raxonet_synth, HighlightCountZeroWritesNoFile) {
  TempDir dir;
  std::string hl = dir.File("hl.dat");
  sim_->AddFault(Fault::Raw("HIGHLIGHT", "+HIGHLIGHT_OK 0\r\n"));
  char* speech = nullptr;
  EXPECT_GT(RAXONET_SBUFFER_H(d_, "hi", &speech, hl.c_str(), 273, -1, -1, -1, 0, 0, 0, nullptr, 0,
                              nullptr),
            0);
  EXPECT_FALSE(Exists(hl));
  RAXONET_FREE(speech);
}

// RunSynthesis frees the speech it already received and returns before it writes *speech, so the
// caller's pointer keeps its old value and there is nothing to free.
TEST_F(raxonet_synth, AFailedSideReadHandsOutNoSpeech) {
  TempDir dir;
  std::string hl = dir.File("hl.dat");
  sim_->AddFault(Fault::Error("HIGHLIGHT", 304));
  char* speech = reinterpret_cast<char*>(1);
  EXPECT_EQ(RAXONET_BUFFER_H(d_, "hi", &speech, hl.c_str(), 273, -1, -1, -1, 0, 0, 0, nullptr, 0,
                             nullptr),
            -1);
  EXPECT_EQ(errno, -304);
  EXPECT_EQ(speech, reinterpret_cast<char*>(1));
}

// Mode is 0 and no side paths are given, yet this member asks for highlight data; the null path
// then fails after the speech file was written.
TEST_F(raxonet_synth, HighlightAlwaysAskedBySfileNeedsAPath) {
  TempDir dir;
  std::string out = dir.File("out.pcm");
  EXPECT_EQ(RAXONET_SFILE_A_EX(d_, "hi", out.c_str(), nullptr, nullptr, 273, -1, -1, -1, 0, 0, 0, 0,
                               nullptr, 0, nullptr),
            -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadWholeFile(out).size(), ToneBytes(2));  // the speech written before stays
}

TEST_F(raxonet_synth, FileAExWithLipsyncAndBookmarkBits) {
  TempDir dir;
  std::string out = dir.File("out.pcm");
  std::string side = dir.File("side.dat");
  ASSERT_EQ(RAXONET_FILE_A_EX(d_, "a b", out.c_str(), nullptr, side.c_str(), 273, -1, -1, -1, 64, 0,
                              0, 0, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(ReadWholeFile(side), ttssim::BookmarkData(200));
  // 96 is 64 + 32: with the lipsync bit set too, the one side path receives lipsync data instead
  // of bookmarks, replacing what the first call wrote.
  ASSERT_EQ(RAXONET_FILE_A_EX(d_, "a b", out.c_str(), nullptr, side.c_str(), 273, -1, -1, -1, 96, 0,
                              0, 0, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(ReadWholeFile(side), ttssim::LipsyncData("a b", 200));
}

// Mode 48 is 16 + 32, highlight and lipsync in one request. This form takes no side paths, so the
// names are the output path with .dat and .lip appended.
TEST_F(raxonet_synth, SfileAWritesSideDataBesideTheOutput) {
  TempDir dir;
  std::string out = dir.File("out.pcm");
  ASSERT_EQ(
      RAXONET_SFILE_A(d_, "one two", out.c_str(), 273, -1, -1, -1, 48, 0, 0, nullptr, 0, nullptr),
      0);
  EXPECT_EQ(ReadWholeFile(out + ".dat"), ttssim::HighlightData("one two"));
  EXPECT_EQ(ReadWholeFile(out + ".lip"), ttssim::LipsyncData("one two", 420));
}

TEST_F(raxonet_synth, UploadFileIsAnnouncedAndSentAfterTheText) {
  TempDir dir;
  std::string upload = dir.File("upload.bin");
  std::string bytes(20000, '\0');
  // The period 251 is prime, so it doesn't line up with power-of-two block sizes and a lost or
  // swapped block would show. The pattern also contains NUL bytes from the start, so code that
  // stops at a NUL would fail.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  vektest::WriteWholeFile(upload, bytes);
  char* speech = nullptr;
  EXPECT_GT(
      RAXONET_BUFFER_A(d_, "hi", &speech, 273, -1, -1, -1, 0, 0, 0, upload.c_str(), 0, nullptr), 0);
  EXPECT_EQ(Last(), "BUFFER 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 2 20000 0\r\nhi" + bytes);
  RAXONET_FREE(speech);
}

TEST_F(raxonet_synth, PathsTooLongForTheLineAreRefusedWithoutConnecting) {
  std::string path(1500, 'p');
  std::string ftp = "ftp://" + path;
  std::size_t before = sim_->Connections();
  EXPECT_EQ(RAXONET_SRFILE_S(d_, "hi", path.c_str(), 273), -1);
  EXPECT_EQ(errno, 36);
  EXPECT_EQ(RAXONET_FILE_A(d_, "hi", ftp.c_str(), 273, -1, -1, -1, 0, 0, 0, nullptr, 0, nullptr),
            -1);
  EXPECT_EQ(errno, 36);
  EXPECT_EQ(sim_->Connections(), before);
  // The longest path that still fits goes out whole.
  std::string fits(
      1460 - 2 - std::string("SFILE 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 2 0 0 ").size() - 1, 'q');
  // The 44 characters before the path, 1413 of path and 2 for the line end make 1459, which with
  // the NUL fills a 1460-byte buffer exactly; one more character would be refused.
  EXPECT_EQ(RAXONET_SRFILE_S(d_, "hi", fits.c_str(), 273), 0);
  EXPECT_EQ(Last(), "SFILE 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 2 0 0 " + fits + "\r\nhi");
}

TEST_F(raxonet_synth, RefusedArgumentsCostNoConnection) {
  // This descriptor is in range but not initialized, which gives its own error instead of the one
  // for 1024.
  int free = d_ + 1;
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
    std::string logged;
  } cases[] = {
      {"descriptor 1024",
       [] {
         char* s;
         return RAXONET_BUFFER_S(1024, "x", &s, 273);
       },
       22, "Invalid TTS DB descriptor"},
      {"free descriptor",
       [free] {
         char* s;
         return RAXONET_BUFFER_S(free, "x", &s, 273);
       },
       30017, "RAXONET_INIT function not initialized"},
      {"empty text",
       [this] {
         char* s;
         return RAXONET_BUFFER_S(d_, "", &s, 273);
       },
       22, "TTS Input text or file length is zero"},
      {"buffer no speech", [this] { return RAXONET_BUFFER_S(d_, "x", nullptr, 273); }, 22,
       "RAXONET_BUFFER_A: 22: speech is NULL: Invalid argument"},
      {"sbuffer no speech", [this] { return RAXONET_SBUFFER_S(d_, "x", nullptr, 273); }, 22,
       "RAXONET_SBUFFER_A: 22: speech is NULL: Invalid argument"},
      {"a_ex no speech",
       [this] {
         return RAXONET_BUFFER_A_EX(d_, "x", nullptr, nullptr, nullptr, 273, -1, -1, -1, 0, 0, 0, 0,
                                    nullptr, 0, nullptr);
       },
       22,
       "[" + std::to_string(d_) + "] RAXONET_BUFFER_A_EX: 22: speech is NULL: Invalid argument"},
      {"t_ex no speech",
       [this] {
         // An own address has no descriptor, so -1 stands in the log prefix where the case above
         // expects d_.
         return RAXONET_SBUFFER_T_EX(0, 0, "127.0.0.1", port_.c_str(), 1, 1, "x", nullptr, nullptr,
                                     nullptr, 273, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0,
                                     nullptr);
       },
       22, "[-1] RAXONET_SBUFFER_T_EX: 22: speech is NULL: Invalid argument"},
      {"t_ex no host",
       [] {
         char* s;
         return RAXONET_BUFFER_T_EX(0, 0, nullptr, "1", 1, 1, "x", &s, nullptr, nullptr, 273, -1,
                                    -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr);
       },
       22, "host or port argument is NULL"},
      {"t_ex language 12",
       [this] {
         char* s;
         return RAXONET_BUFFER_T_EX(12, 0, "127.0.0.1", port_.c_str(), 1, 1, "x", &s, nullptr,
                                    nullptr, 273, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0,
                                    nullptr);
       },
       22, "Invalid Language or Speaker argument"},
      {"sbuffer_h no highlight",
       [this] {
         char* s;
         return RAXONET_SBUFFER_H(d_, "x", &s, nullptr, 273, -1, -1, -1, 0, 0, 0, nullptr, 0,
                                  nullptr);
       },
       22, "RAXONET_SBUFFER_H: 22: speech or highlight is NULL: Invalid argument"},
      {"buffer_h empty highlight",
       [this] {
         char* s;
         return RAXONET_BUFFER_H(d_, "x", &s, "", 273, -1, -1, -1, 0, 0, 0, nullptr, 0, nullptr);
       },
       22, "RAXONET_BUFFER_H: 22: highlight length is zero: Invalid argument"},
      {"sfile_h no highlight",
       [this] {
         return RAXONET_SFILE_H(d_, "x", "o", nullptr, 273, -1, -1, -1, 0, 0, 0, nullptr, 0,
                                nullptr);
       },
       22, "RAXONET_SFILE_H: 22: highlight length is zero: Invalid argument"},
      {"file_h empty highlight",
       [this] {
         return RAXONET_FILE_H(d_, "x", "o", "", 273, -1, -1, -1, 0, 0, 0, nullptr, 0, nullptr);
       },
       22, "RAXONET_FILE_H: 22: highlight length is zero: Invalid argument"},
      {"no output path", [this] { return RAXONET_FILE_S(d_, "x", nullptr, 273); }, 22,
       "TTS output path is NULL"},
      {"empty server path", [this] { return RAXONET_SRFILE_S(d_, "x", "", 273); }, 22,
       "TTS output path length is zero"},
  };
  std::size_t before = sim_->Connections();
  for (const Case& c : cases) {
    // Created anew in each round, so a message from an earlier case can't satisfy a later one.
    raxonet_test::LogCapture log;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, c.code) << c.name;
    EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
  }
  EXPECT_EQ(sim_->Connections(), before);
}

// Eight threads with ten requests each give 80. The requests share the descriptor, but each has
// its own connection and speech buffer; successes are counted in the threads and checked once
// after the joins.
TEST_F(raxonet_synth, ParallelRequestsOnOneDescriptor) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        char* speech = nullptr;
        // errno belongs to the calling thread, and && reads it after the call has returned; a
        // successful request leaves it at 0.
        if (RAXONET_BUFFER_S(d_, "hello", &speech, 273) == static_cast<int>(ToneBytes(5)) &&
            errno == 0)
          ++good;
        RAXONET_FREE(speech);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST_F(raxonet_synth, SlowServerTrickling) {
  ttssim::Config slow = DefaultConfig();
  slow.replyDelayMs = 20;
  // Small pieces with pauses mean that one read need not return the whole speech, so the client
  // must keep reading until the announced length has arrived.
  slow.trickleBytes = 97;
  slow.trickleDelayMs = 1;
  StartSim(slow);
  char* speech = nullptr;
  float elapsed = -1;
  EXPECT_EQ(RAXONET_BUFFER(d_, "hi", &speech, 273, -1, -1, -1, 0, 0, 0, &elapsed),
            static_cast<int>(ToneBytes(2)));
  EXPECT_GE(elapsed, 0.0f);
  RAXONET_FREE(speech);
}

TEST_F(raxonet_synth, ServerClosingOrSilentMidRequest) {
  sim_->AddFault(Fault::CloseMidData("PAYLOAD"));
  char* speech = nullptr;
  EXPECT_EQ(RAXONET_BUFFER_S(d_, "hello", &speech, 273), -1);
  // A connection closed in the middle of the data is a failure; the part received so far is not
  // returned as a shorter speech.
  EXPECT_EQ(errno, 104);

  sim_->AddFault(Fault::Close("INIT"));
  EXPECT_EQ(RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5), -1);
  EXPECT_EQ(errno, 104);

  int quick = RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 1);
  ASSERT_GE(quick, 0);
  sim_->AddFault(Fault::Silent("PAYLOAD"));
  EXPECT_EQ(RAXONET_BUFFER_S(quick, "hello", &speech, 273), -1);
  // Silence ends in a different code from the closed connection's 104, so a caller can tell a
  // time-out from a lost connection.
  EXPECT_EQ(errno, 62);
  RAXONET_EXIT(quick);
}

TEST_F(raxonet_synth, EspeakSpeech) {
  ttssim::Config config = DefaultConfig();
  config.voice = ttssim::Voice::kEspeak;
  StartSim(config);
  char* speech = nullptr;
  int n = RAXONET_BUFFER_S(d_, "Hello, this is a test.", &speech, 273);
  ASSERT_GT(n, 8000);  // more than half a second of 8 kHz speech
  double sum = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    double s = static_cast<int16_t>((static_cast<uint8_t>(speech[i + 1]) << 8) |
                                    static_cast<uint8_t>(speech[i]));
    sum += s * s;
  }
  // Root mean square of the samples; silence would give 0. Unlike the tone, this speech has no
  // length known in advance, so the test checks lower bounds.
  EXPECT_GT(std::sqrt(sum / (n / 2)), 100.0);
  RAXONET_FREE(speech);
}

TEST_F(raxonet_synth, SimulatorWritesServerFilesWhenAsked) {
  TempDir dir;
  ttssim::Config config = DefaultConfig();
  config.serverFileDir = dir.str();
  StartSim(config);
  // The simulator keeps the last part of the path: /far/away need not exist, and the file lands in
  // the configured directory as speech.pcm. The call returns 0, not the speech length.
  EXPECT_EQ(RAXONET_RFILE_S(d_, "hi", "/far/away/speech.pcm", 273), 0);
  EXPECT_EQ(ReadWholeFile(dir.File("speech.pcm")).size(), ToneBytes(2));
}

}  // namespace
