// Every one of the 34 synthesis members against the simulator: the exact bytes it sends, what it
// returns, and where its speech and side data go.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using raxonet_test::Exists;
using vektest::ReadWholeFile;
using vektest::TempDir;

// Where the speech ends up, which also fixes what the return value means: kBuffer members return
// the speech length in bytes, while the other two return 0 on success. The test switches on this
// value to choose its checks.
enum class Output { kBuffer, kFile, kServer };

// Everything a member call may need, built afresh for each member. The test fills it by position,
// so the order of d, port, out, hl, lip and side must match that initialiser; speech and elapsed
// keep their defaults.
struct Ctx {
  // Descriptor from the fixture's RAXONET_INIT. The _T_EX members ignore it and pass their own
  // address, language, speaker and options.
  int d;
  // Points into the fixture's port_ string, so it stays valid only while that string is unchanged.
  const char* port;
  std::string out, hl, lip, side;
  // Starts null so that a kBuffer member which stores nothing is caught before the pointer is
  // read.
  char* speech = nullptr;
  float elapsed = -1;
};

// The length matters twice: it is the 8 in each expected line, and it determines the expected
// speech size through ToneBytes(8).
constexpr const char* kText = "hi there";  // 8 bytes
constexpr const char* kHost = "127.0.0.1";
// Sent to the server as a field of the line. It is not opened here, and it contains no space,
// since spaces separate the fields.
constexpr const char* kServerPath = "srv/out.pcm";

// One table row: how to call the member and what must be seen afterwards. A new member needs a row
// here and a change to the count the test asserts.
struct Member {
  const char* name;
  std::function<int(Ctx&)> call;
  std::string line;  // the synthesis line without its CR LF
  Output output;
  std::vector<std::string> sides;  // files (names in the temp dir) that receive side data
};

// Descriptor 2/3 with options 7..10; own address 1/4 with options 21..24; voice 273 90 110 80;
// extra1 11, extra2 12, extra3 13.
std::vector<Member> Members() {
  // Fields 1 to 10: language, speaker, the four voice values and the four options. The outer
  // spaces are needed because a keyword is joined in front and field 11 (the flags) directly
  // behind. Behind that come extra1, extra2, the text length 8, the upload size 0 and extra3.
  const std::string D = " 2 3 273 90 110 80 7 8 9 10 ";
  // Every value that could come from the descriptor differs from D (1 4 for 2 3, 21..24 for
  // 7..10), so a _T_EX member that used descriptor values by mistake would fail the comparison.
  const std::string kOwn = " 1 4 273 90 110 80 21 22 23 24 ";
  // The _S members take only the 273, so the line carries -1 for the other three voice values and
  // 0 for flags and extras. It already runs to the last common field, hence no trailing space; the
  // server-file rows append their path with its own leading space.
  const std::string S = " 2 3 273 -1 -1 -1 7 8 9 10 0 0 0 8 0 0";
  // These names must equal those the test gives to dir.File and lists in allSides, or the
  // side-data checks look at the wrong files.
  const char* H = "hl.dat";
  const char* L = "lip.dat";
  return {
      {"RAXONET_SBUFFER_T_EX",
       [](Ctx& c) {
         // The flags field is built from the 3 passed here plus 16 for the highlight path and 32
         // for the lip path: 3 + 16 + 32 = 51. The 1 after 12 is the vc value; being above 0 it
         // adds _VC to the keyword, and it is also the last field.
         return RAXONET_SBUFFER_T_EX(1, 4, kHost, c.port, 5, 5, kText, &c.speech, c.hl.c_str(),
                                     c.lip.c_str(), 273, 90, 110, 80, 3, 11, 12, 1, 21, 22, 23, 24,
                                     nullptr, 13, &c.elapsed);
       },
       "SBUFFER_VC" + kOwn + "51 11 12 8 0 13 1",
       Output::kBuffer,
       {H, L}},
      {"RAXONET_BUFFER_T_EX",
       [](Ctx& c) {
         return RAXONET_BUFFER_T_EX(1, 4, kHost, c.port, 5, 5, kText, &c.speech, c.hl.c_str(),
                                    c.lip.c_str(), 273, 90, 110, 80, 3, 11, 12, 1, 21, 22, 23, 24,
                                    nullptr, 13, &c.elapsed);
       },
       "BUFFER_VC" + kOwn + "51 11 12 8 0 13 1",
       Output::kBuffer,
       {H, L}},
      {"RAXONET_SBUFFER_A_EX",
       [](Ctx& c) {
         // Only the highlight path is given, so the flags are 3 + 16 = 19. A vc of 0 leaves the
         // keyword bare but still ends the line with a 0 field.
         return RAXONET_SBUFFER_A_EX(c.d, kText, &c.speech, c.hl.c_str(), nullptr, 273, 90, 110, 80,
                                     3, 11, 12, 0, nullptr, 13, &c.elapsed);
       },
       "SBUFFER" + D + "19 11 12 8 0 13 0",
       Output::kBuffer,
       {H}},
      {"RAXONET_BUFFER_A_EX",
       [](Ctx& c) {
         // The mirror case, with only the lip path: 3 + 32 = 35.
         return RAXONET_BUFFER_A_EX(c.d, kText, &c.speech, nullptr, c.lip.c_str(), 273, 90, 110, 80,
                                    3, 11, 12, 0, nullptr, 13, &c.elapsed);
       },
       "BUFFER" + D + "35 11 12 8 0 13 0",
       Output::kBuffer,
       {L}},
      {"RAXONET_SBUFFER_H",
       [](Ctx& c) {
         // The caller asks for 51, but there is no lip path to write to, so 32 is removed and 19
         // is sent. Without an _EX suffix the line has no vc field at all.
         return RAXONET_SBUFFER_H(c.d, kText, &c.speech, c.hl.c_str(), 273, 90, 110, 80, 51, 11, 12,
                                  nullptr, 13, &c.elapsed);
       },
       "SBUFFER" + D + "19 11 12 8 0 13",
       Output::kBuffer,
       {H}},
      {"RAXONET_BUFFER_H",
       [](Ctx& c) {
         return RAXONET_BUFFER_H(c.d, kText, &c.speech, c.hl.c_str(), 273, 90, 110, 80, 51, 11, 12,
                                 nullptr, 13, &c.elapsed);
       },
       "BUFFER" + D + "19 11 12 8 0 13",
       Output::kBuffer,
       {H}},
      {"RAXONET_SBUFFER_A",
       [](Ctx& c) {
         // With no side path at all, both 16 and 32 are removed from 51 and 3 is sent.
         return RAXONET_SBUFFER_A(c.d, kText, &c.speech, 273, 90, 110, 80, 51, 11, 12, nullptr, 13,
                                  &c.elapsed);
       },
       "SBUFFER" + D + "3 11 12 8 0 13",
       Output::kBuffer,
       {}},
      {"RAXONET_BUFFER_A",
       [](Ctx& c) {
         return RAXONET_BUFFER_A(c.d, kText, &c.speech, 273, 90, 110, 80, 51, 11, 12, nullptr, 13,
                                 &c.elapsed);
       },
       "BUFFER" + D + "3 11 12 8 0 13",
       Output::kBuffer,
       {}},
      {"RAXONET_SBUFFER",
       [](Ctx& c) {
         // This form has no extra3 parameter, so the last field is 0 instead of 13.
         return RAXONET_SBUFFER(c.d, kText, &c.speech, 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "SBUFFER" + D + "3 11 12 8 0 0",
       Output::kBuffer,
       {}},
      {"RAXONET_BUFFER",
       [](Ctx& c) {
         return RAXONET_BUFFER(c.d, kText, &c.speech, 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "BUFFER" + D + "3 11 12 8 0 0",
       Output::kBuffer,
       {}},
      {"RAXONET_SBUFFER_S",
       [](Ctx& c) { return RAXONET_SBUFFER_S(c.d, kText, &c.speech, 273); },
       "SBUFFER" + S,
       Output::kBuffer,
       {}},
      {"RAXONET_BUFFER_S",
       [](Ctx& c) { return RAXONET_BUFFER_S(c.d, kText, &c.speech, 273); },
       "BUFFER" + S,
       Output::kBuffer,
       {}},

      {"RAXONET_SFILE_T_EX",
       [](Ctx& c) {
         // The caller passes 67, which is 64 + 3. With both paths present the 64 is dropped and
         // the line carries 3 + 16 + 32 = 51. The keyword is SBUFFER, not SFILE, because the
         // speech comes back over the connection and is written locally.
         return RAXONET_SFILE_T_EX(1, 4, kHost, c.port, 5, 5, kText, c.out.c_str(), c.hl.c_str(),
                                   c.lip.c_str(), 273, 90, 110, 80, 67, 11, 12, 1, 21, 22, 23, 24,
                                   nullptr, 13, &c.elapsed);
       },
       "SBUFFER_VC" + kOwn + "51 11 12 8 0 13 1",
       Output::kFile,
       {H, L}},
      {"RAXONET_FILE_T_EX",
       [](Ctx& c) {
         return RAXONET_FILE_T_EX(1, 4, kHost, c.port, 5, 5, kText, c.out.c_str(), c.hl.c_str(),
                                  c.lip.c_str(), 273, 90, 110, 80, 3, 11, 12, 1, 21, 22, 23, 24,
                                  nullptr, 13, &c.elapsed);
       },
       "BUFFER_VC" + kOwn + "51 11 12 8 0 13 1",
       Output::kFile,
       {H, L}},
      {"RAXONET_SFILE_A_EX",
       [](Ctx& c) {
         return RAXONET_SFILE_A_EX(c.d, kText, c.out.c_str(), c.hl.c_str(), nullptr, 273, 90, 110,
                                   80, 3, 11, 12, 0, nullptr, 13, &c.elapsed);
       },
       "SBUFFER" + D + "19 11 12 8 0 13 0",
       Output::kFile,
       {H}},
      {"RAXONET_FILE_A_EX",
       [](Ctx& c) {
         // Here the 64 survives: with no highlight path, 67 is sent as it is and 32 is not added
         // for the second path. That path then receives the data asked for by 64, so the row uses
         // side.dat to keep it apart from lip data.
         return RAXONET_FILE_A_EX(c.d, kText, c.out.c_str(), nullptr, c.side.c_str(), 273, 90, 110,
                                  80, 67, 11, 12, 0, nullptr, 13, &c.elapsed);
       },
       "BUFFER" + D + "67 11 12 8 0 13 0",
       Output::kFile,
       {"side.dat"}},
      {"RAXONET_SFILE_H",
       [](Ctx& c) {
         return RAXONET_SFILE_H(c.d, kText, c.out.c_str(), c.hl.c_str(), 273, 90, 110, 80, 51, 11,
                                12, nullptr, 13, &c.elapsed);
       },
       "SBUFFER" + D + "19 11 12 8 0 13",
       Output::kFile,
       {H}},
      {"RAXONET_FILE_H",
       [](Ctx& c) {
         return RAXONET_FILE_H(c.d, kText, c.out.c_str(), c.hl.c_str(), 273, 90, 110, 80, 51, 11,
                               12, nullptr, 13, &c.elapsed);
       },
       "BUFFER" + D + "19 11 12 8 0 13",
       Output::kFile,
       {H}},
      {"RAXONET_SFILE_A",
       [](Ctx& c) {
         // There is no side path parameter, yet 51 is sent unchanged. The side files take their
         // names from the output path, out.pcm giving out.pcm.dat and out.pcm.lip.
         return RAXONET_SFILE_A(c.d, kText, c.out.c_str(), 273, 90, 110, 80, 51, 11, 12, nullptr,
                                13, &c.elapsed);
       },
       "SBUFFER" + D + "51 11 12 8 0 13",
       Output::kFile,
       {"out.pcm.dat", "out.pcm.lip"}},
      {"RAXONET_FILE_A",
       [](Ctx& c) {
         // Unlike RAXONET_SFILE_A with the same arguments, this member reduces 51 to 3 and leaves
         // no side files.
         return RAXONET_FILE_A(c.d, kText, c.out.c_str(), 273, 90, 110, 80, 51, 11, 12, nullptr, 13,
                               &c.elapsed);
       },
       "BUFFER" + D + "3 11 12 8 0 13",
       Output::kFile,
       {}},
      {"RAXONET_SFILE",
       [](Ctx& c) {
         return RAXONET_SFILE(c.d, kText, c.out.c_str(), 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "SBUFFER" + D + "3 11 12 8 0 0",
       Output::kFile,
       {}},
      {"RAXONET_FILE",
       [](Ctx& c) {
         return RAXONET_FILE(c.d, kText, c.out.c_str(), 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "BUFFER" + D + "3 11 12 8 0 0",
       Output::kFile,
       {}},
      {"RAXONET_SFILE_S",
       [](Ctx& c) { return RAXONET_SFILE_S(c.d, kText, c.out.c_str(), 273); },
       "SBUFFER" + S,
       Output::kFile,
       {}},
      {"RAXONET_FILE_S",
       [](Ctx& c) { return RAXONET_FILE_S(c.d, kText, c.out.c_str(), 273); },
       "BUFFER" + S,
       Output::kFile,
       {}},

      {"RAXONET_SRFILE_T_EX",
       [](Ctx& c) {
         // The server-file members send SFILE or RFILE and pass the flags through: 51 goes out as
         // 51 although no local side file results. The path follows extra3, and the vc field comes
         // after the path.
         return RAXONET_SRFILE_T_EX(1, 4, kHost, c.port, 5, 5, kText, kServerPath, 273, 90, 110, 80,
                                    51, 11, 12, 1, 21, 22, 23, 24, nullptr, 13, &c.elapsed);
       },
       "SFILE_VC" + kOwn + "51 11 12 8 0 13 srv/out.pcm 1",
       Output::kServer,
       {}},
      {"RAXONET_RFILE_T_EX",
       [](Ctx& c) {
         return RAXONET_RFILE_T_EX(1, 4, kHost, c.port, 5, 5, kText, kServerPath, 273, 90, 110, 80,
                                   51, 11, 12, 1, 21, 22, 23, 24, nullptr, 13, &c.elapsed);
       },
       "RFILE_VC" + kOwn + "51 11 12 8 0 13 srv/out.pcm 1",
       Output::kServer,
       {}},
      {"RAXONET_SRFILE_A_EX",
       [](Ctx& c) {
         return RAXONET_SRFILE_A_EX(c.d, kText, kServerPath, 273, 90, 110, 80, 51, 11, 12, 0,
                                    nullptr, 13, &c.elapsed);
       },
       "SFILE" + D + "51 11 12 8 0 13 srv/out.pcm 0",
       Output::kServer,
       {}},
      {"RAXONET_RFILE_A_EX",
       [](Ctx& c) {
         return RAXONET_RFILE_A_EX(c.d, kText, kServerPath, 273, 90, 110, 80, 51, 11, 12, 0,
                                   nullptr, 13, &c.elapsed);
       },
       "RFILE" + D + "51 11 12 8 0 13 srv/out.pcm 0",
       Output::kServer,
       {}},
      {"RAXONET_SRFILE_A",
       [](Ctx& c) {
         return RAXONET_SRFILE_A(c.d, kText, kServerPath, 273, 90, 110, 80, 51, 11, 12, nullptr, 13,
                                 &c.elapsed);
       },
       "SFILE" + D + "51 11 12 8 0 13 srv/out.pcm",
       Output::kServer,
       {}},
      {"RAXONET_RFILE_A",
       [](Ctx& c) {
         return RAXONET_RFILE_A(c.d, kText, kServerPath, 273, 90, 110, 80, 51, 11, 12, nullptr, 13,
                                &c.elapsed);
       },
       "RFILE" + D + "51 11 12 8 0 13 srv/out.pcm",
       Output::kServer,
       {}},
      {"RAXONET_SRFILE",
       [](Ctx& c) {
         return RAXONET_SRFILE(c.d, kText, kServerPath, 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "SFILE" + D + "3 11 12 8 0 0 srv/out.pcm",
       Output::kServer,
       {}},
      {"RAXONET_RFILE",
       [](Ctx& c) {
         return RAXONET_RFILE(c.d, kText, kServerPath, 273, 90, 110, 80, 3, 11, 12, &c.elapsed);
       },
       "RFILE" + D + "3 11 12 8 0 0 srv/out.pcm",
       Output::kServer,
       {}},
      {"RAXONET_SRFILE_S",
       [](Ctx& c) { return RAXONET_SRFILE_S(c.d, kText, kServerPath, 273); },
       "SFILE" + S + " srv/out.pcm",
       Output::kServer,
       {}},
      {"RAXONET_RFILE_S",
       [](Ctx& c) { return RAXONET_RFILE_S(c.d, kText, kServerPath, 273); },
       "RFILE" + S + " srv/out.pcm",
       Output::kServer,
       {}},
  };
}

using raxonet_members = raxonet_test::SimFixture;

// Runs all rows against one simulator and one descriptor, so it also shows that a descriptor can
// be reused from call to call.
TEST_F(raxonet_members, EveryMemberSendsItsLineAndDeliversItsOutput) {
  const std::vector<Member> members = Members();
  // 12 buffer, 12 local-file and 10 server-file rows. The assertion stops the test if a row is
  // lost or added without notice.
  ASSERT_EQ(members.size(), 34u);
  // 8 bytes of text at 60 ms each give 480 ms; at 8000 samples per second and 2 bytes per sample
  // that is 7680 bytes.
  const std::size_t speechBytes = raxonet_test::ToneBytes(8);
  // Every side file name used in the table. A name missing here would never be checked, even if a
  // row lists it.
  const std::vector<std::string> allSides = {"hl.dat", "lip.dat", "side.dat", "out.pcm.dat",
                                             "out.pcm.lip"};
  for (const Member& m : members) {
    // A new directory for each member, so a file left by an earlier row can't satisfy or spoil the
    // existence checks.
    TempDir dir;
    Ctx c{d_,
          port_.c_str(),
          dir.File("out.pcm"),
          dir.File("hl.dat"),
          dir.File("lip.dat"),
          dir.File("side.dat")};
    // A value the call has to overwrite: success must set errno to 0, not merely leave it alone.
    errno = 999;
    int result = m.call(c);
    // Checked straight after the call, before other library calls can change errno.
    EXPECT_EQ(errno, 0) << m.name;
    // The comparison covers the whole connection: the line, CR LF, then the raw text without a
    // terminator. Any further byte sent would fail it.
    EXPECT_EQ(Last(), m.line + "\r\n" + kText) << m.name;
    switch (m.output) {
      case Output::kBuffer:
        EXPECT_EQ(result, static_cast<int>(speechBytes)) << m.name;
        // ASSERT, because the next check reads through the pointer. A failure here ends the test,
        // so later rows are not run.
        ASSERT_NE(c.speech, nullptr) << m.name;
        // The buffer holds one byte more than the returned length, a terminating zero that the
        // length does not count.
        EXPECT_EQ(c.speech[speechBytes], '\0') << m.name;
        // The buffer belongs to the caller, who gives it back through the library's own function.
        RAXONET_FREE(c.speech);
        break;
      case Output::kFile:
        EXPECT_EQ(result, 0) << m.name;
        // The size equals the bare speech size, so the file has no header.
        EXPECT_EQ(ReadWholeFile(c.out).size(), speechBytes) << m.name;
        break;
      case Output::kServer:
        EXPECT_EQ(result, 0) << m.name;
        EXPECT_FALSE(Exists(c.out)) << m.name;
        break;
    }
    for (const std::string& side : allSides) {
      bool wanted = std::find(m.sides.begin(), m.sides.end(), side) != m.sides.end();
      // Checked in both directions: a listed file must exist, and an unlisted one must not, which
      // catches side data written without being asked for.
      EXPECT_EQ(Exists(dir.File(side)), wanted) << m.name << " " << side;
      if (wanted) {
        EXPECT_FALSE(ReadWholeFile(dir.File(side)).empty()) << m.name << " " << side;
      }
    }
  }
}

}  // namespace
