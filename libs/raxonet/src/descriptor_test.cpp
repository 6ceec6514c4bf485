// RAXONET_INIT and RAXONET_EXIT against the simulator: the INIT exchange, the shapes of its
// reply, control descriptors and the full descriptor table.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "refusing_port.h"
#include "reply_format.h"
#include "test_support.h"

namespace {

using raxonet::_tnetdb;
using ttssim::Fault;
using raxonet_init = raxonet_test::SimFixture;

// Tests how descriptors are made and given back: the request INIT sends, the reply shapes it
// accepts, its refusals and failures, and the limits of the table. The fixture already holds
// descriptor d_, made with language 2 and speaker 3, so the tests expect further ones in the slots
// after it. Injected INIT faults supply replies the simulator would not send by itself, and the
// results are read straight from _tnetdb. Tests that make more descriptors release them again,
// since later expectations depend on which slots are free.
TEST_F(raxonet_init, InitAsksTheServerAndFillsTheSlot) {
  EXPECT_EQ(sim_->Transcripts().front(), "INIT 2 3\r\n");
  const TTSNETDB& db = _tnetdb[d_];
  EXPECT_EQ(db.nIndex, d_);
  EXPECT_STREQ(db.pHost, "127.0.0.1");
  EXPECT_EQ(std::string(db.pPort), port_);
  EXPECT_EQ(db.nConnTimeout, 5);
  EXPECT_EQ(db.nReadTimeout, 5);
  EXPECT_EQ(db.nLanguage, 2);
  EXPECT_EQ(db.nSpeaker, 3);
  EXPECT_STREQ(db.pVersion, "TTSSIM-1.0");
  EXPECT_EQ(db.nMaxOpen, 1024);
  EXPECT_EQ(db.nSampleRate, 8000);
  EXPECT_EQ(db.nOption7, 7);
  EXPECT_EQ(db.nOption10, 10);
}

TEST_F(raxonet_init, ShapesOfTheInitReply) {
  // The version and the first five numbers are required, and missing later ones become -1. Empty
  // fields are skipped, text that is not a number counts as 0, a quoted colon does not split, and
  // numbers past the ninth are dropped. "V:1:2:3:4" has only four numbers, so the fifth,
  // sample_rate, is named. The last two replies, 1459 and 3010 bytes long, check that a long
  // version survives whole.
  struct Case {
    std::string data;
    int code;             // 0: accepted
    const char* missing;  // the field named in the message when refused
    std::vector<int> values;
    std::string version;
  } cases[] = {
      {"V:1:2:3:4:5:6:7:8:9", 0, "", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "V"},
      {"V:1:2:3:4:5\r\n", 0, "", {1, 2, 3, 4, 5, -1, -1, -1, -1}, "V"},
      {"V:x:2:y:4:5:z", 0, "", {0, 2, 0, 4, 5, 0, -1, -1, -1}, "V"},
      {"::V::1:2:3:4:5:", 0, "", {1, 2, 3, 4, 5, -1, -1, -1, -1}, "V"},
      {"\"a:b\":1:2:3:4:5", 0, "", {1, 2, 3, 4, 5, -1, -1, -1, -1}, "\"a:b\""},
      {"V:1:2:3:4:5:6:7:8:9:10:11", 0, "", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "V"},
      {"V:1:2:3:4", 5, "sample_rate", {}, ""},
      {"V", 5, "maxopen", {}, ""},
      {"", 5, "version", {}, ""},
      {std::string(1459 - 10, 'L') + ":1:2:3:4:5",
       0,
       "",
       {1, 2, 3, 4, 5, -1, -1, -1, -1},
       std::string(1449, 'L')},
      {std::string(3000, 'B') + ":1:2:3:4:5",
       0,
       "",
       {1, 2, 3, 4, 5, -1, -1, -1, -1},
       std::string(3000, 'B')},
  };
  for (const Case& c : cases) {
    // The number after "+OK" is the byte count of the data that follows the line.
    sim_->AddFault(Fault::Raw("INIT", "+OK " + std::to_string(c.data.size()) + "\r\n" + c.data));
    raxonet_test::LogCapture log;
    int d = RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5);
    if (c.code != 0) {
      EXPECT_EQ(d, -1) << c.data;
      EXPECT_EQ(errno, c.code);
      EXPECT_TRUE(log.Contains(std::string("[-1] RAXONET_INIT: 5: ") + c.missing +
                               " value error: I/O error"))
          << log.Text();
      EXPECT_EQ(_tnetdb[d_ + 1].bUsed, 0);  // no slot taken
      continue;
    }
    // The slot is the same in each round because the RAXONET_EXIT below frees it again.
    ASSERT_EQ(d, d_ + 1) << c.data.substr(0, 40);
    const TTSNETDB& db = _tnetdb[d];
    EXPECT_EQ(std::string(db.pVersion), c.version);
    const int got[] = {db.nMaxOpen, db.nPitch,   db.nSpeed,   db.nVolume,  db.nSampleRate,
                       db.nOption7, db.nOption8, db.nOption9, db.nOption10};
    EXPECT_EQ(std::vector<int>(got, got + 9), c.values) << c.data.substr(0, 40);
    RAXONET_EXIT(d);
  }
}

TEST_F(raxonet_init, ControlDescriptorsContactNoServer) {
  std::size_t before = sim_->Connections();
  // A connect to this port would be refused, so success shows that none was tried.
  vektest::RefusingPort refusing;
  const std::string nowhere = std::to_string(refusing.port);
  // Any negative timeout selects the default, hence -1 and -7 for the two.
  int c = RAXONET_INIT(0, -1, "127.0.0.1", nowhere.c_str(), -1, -7);
  ASSERT_GE(c, 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(sim_->Connections(), before);
  EXPECT_STREQ(_tnetdb[c].pVersion, "CONTROL");
  EXPECT_EQ(_tnetdb[c].nConnTimeout, 60);
  EXPECT_EQ(_tnetdb[c].nReadTimeout, 180);
  EXPECT_EQ(_tnetdb[c].nSpeaker, -1);
  EXPECT_EQ(RAXONET_EXIT(c), 0);
}

TEST_F(raxonet_init, RefusalsAndFailures) {
  std::size_t before = sim_->Connections();
  EXPECT_EQ(RAXONET_INIT(0, 0, nullptr, port_.c_str(), 1, 1), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_EQ(RAXONET_INIT(10, 0, "127.0.0.1", port_.c_str(), 1, 1), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_EQ(RAXONET_INIT(0, 20, "127.0.0.1", port_.c_str(), 1, 1), -1);
  EXPECT_EQ(errno, 22);
  // The three refusals above come from the argument checks, before any connect.
  EXPECT_EQ(sim_->Connections(), before);

  int d = RAXONET_INIT(1042, 3, "127.0.0.1", port_.c_str(), 5, 5);  // Korean by its Windows id
  ASSERT_GE(d, 0);
  EXPECT_EQ(Last(), "INIT 0 3\r\n");
  EXPECT_EQ(_tnetdb[d].nLanguage, 0);
  RAXONET_EXIT(d);

  sim_->AddFault(Fault::Error("INIT", 300));
  EXPECT_EQ(RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5), -1);
  EXPECT_EQ(RAXONET_ERROR(), 300);

  // With no answer to INIT the read timeout of 1 runs out, which gives 62, "Timer expired".
  sim_->AddFault(Fault::Silent("INIT"));
  EXPECT_EQ(RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 1), -1);
  EXPECT_EQ(errno, 62);

  vektest::RefusingPort refusing;
  const std::string nowhere = std::to_string(refusing.port);
  EXPECT_EQ(RAXONET_INIT(0, 0, "127.0.0.1", nowhere.c_str(), 5, 5), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(raxonet_init, ExitGivesTheSlotBackOnce) {
  int d = RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5);
  ASSERT_GE(d, 0);
  errno = 9;
  EXPECT_EQ(RAXONET_EXIT(d), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(_tnetdb[d].pHost, nullptr);
  // The slot is in range but no longer in use, hence 30017; 1024 below is past the last slot,
  // 1023, and gives 22.
  EXPECT_EQ(RAXONET_EXIT(d), -1);
  EXPECT_EQ(errno, 30017);
  EXPECT_EQ(RAXONET_EXIT(1024), -1);
  EXPECT_EQ(errno, 22);
}

TEST_F(raxonet_init, TheTableHolds1024Descriptors) {
  // The loop starts at 1 because the fixture's descriptor is expected in slot 0.
  std::vector<int> taken = {d_};
  for (int i = 1; i < 1024; ++i) {
    // Even slots go through a full exchange with the simulator, odd ones are control descriptors;
    // both kinds share the one table.
    int d = RAXONET_INIT(0, i % 2 == 0 ? 0 : -1, "127.0.0.1", port_.c_str(), 5, 5);
    ASSERT_EQ(d, i) << "errno " << errno;
    taken.push_back(d);
  }
  {
    raxonet_test::LogCapture log;
    // The exchange with the server succeeds here; the call fails only when it then asks for a
    // slot.
    EXPECT_EQ(RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5), -1);
    EXPECT_EQ(errno, 10);
    EXPECT_STREQ(RAXONET_STRERR(RAXONET_ERROR()), "No child processes");
    EXPECT_TRUE(log.Contains("[-1] RAXONET_INIT: 10: TTSNETDB Full: No child processes"))
        << log.Text();
  }
  for (int d : taken) EXPECT_EQ(RAXONET_EXIT(d), 0);
  // d_ was released in the loop above and holds no descriptor until the INIT at the end of the
  // test.
  d_ = -1;
  // The last release leaves the library uninitialised; the next INIT starts afresh at slot 0.
  EXPECT_FALSE(raxonet::TablesInitialised());
  // Index 0 is within range, so the refusal comes from the uninitialised library and not from the
  // range check.
  EXPECT_EQ(CheckTTSDescriptorParameter(0), -1);
  EXPECT_EQ(errno, 30017);
  d_ = RAXONET_INIT(2, 3, "127.0.0.1", port_.c_str(), 5, 5);
  EXPECT_EQ(d_, 0);
}

TEST_F(raxonet_init, ParallelInitAndExit) {
  // Atomic because eight threads add to it; 8 threads with 20 rounds each make the 160 expected
  // below.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Half the threads talk to the server and half make control descriptors. The fixture's
        // descriptor stays open throughout, so no release here is the last one that would
        // uninitialise the library.
        int d = RAXONET_INIT(0, t % 2 == 0 ? 0 : -1, "127.0.0.1", port_.c_str(), 5, 5);
        if (d >= 0 && RAXONET_EXIT(d) == 0) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 160);
}

}  // namespace
