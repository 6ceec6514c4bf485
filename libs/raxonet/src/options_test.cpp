/*
 * These tests run the option calls against a simulated server, with a descriptor d_ that the
 * fixture has opened. Values announced in the INIT reply are read back, changed options are
 * followed into the next request line, and refusals are checked by return value, errno and log
 * text together. Two tests open further descriptors to obtain other version texts, and they
 * release them themselves.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using ttssim::Fault;
using raxonet_options = raxonet_test::SimFixture;

TEST_F(raxonet_options, GetoptReturnsTheServersValues) {
  char version[RAXONET_VERSION_SIZE];
  ASSERT_EQ(RAXONET_GETOPT(d_, 1, version), 0);
  EXPECT_STREQ(version, "TTSSIM-1.0");
  // Indexed by option - 2, so option 6, the sample rate, is expected[4], which is 8000.
  const int expected[] = {1024, 100, 100, 100, 8000, 7, 8, 9, 10};
  for (int option = 2; option <= 10; ++option) {
    int value = -99;
    // A stale error shows that success resets errno to 0.
    errno = 5;
    ASSERT_EQ(RAXONET_GETOPT(d_, option, &value), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(value, expected[option - 2]) << option;
  }
}

// Options 7 and 10 appear in the line as 77 and 1010, while 8 and 9 keep the server's values.
TEST_F(raxonet_options, SetoptChangesLaterRequestLines) {
  int seven = 77;
  int ten = 1010;
  ASSERT_EQ(RAXONET_SETOPT(d_, 7, &seven), 0);
  ASSERT_EQ(RAXONET_SETOPT(d_, 10, &ten), 0);
  char* speech = nullptr;
  ASSERT_GT(RAXONET_BUFFER_S(d_, "hi", &speech, 273), 0);
  EXPECT_EQ(Last(), "BUFFER 2 3 273 -1 -1 -1 77 8 9 1010 0 0 0 2 0 0\r\nhi");
  RAXONET_FREE(speech);
  int value = 0;
  RAXONET_GETOPT(d_, 7, &value);
  EXPECT_EQ(value, 77);
}

// Pitch can be read but not set, which is why option 3 is refused here. The descriptor is checked
// before the other arguments, and a free one gives 30017 where an out-of-range one gives 22.
TEST_F(raxonet_options, RefusedOptions) {
  int value = 1;
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
    const char* logged;
  } cases[] = {
      {"set pitch", [&] { return RAXONET_SETOPT(d_, 3, &value); }, 22,
       "[-1] RAXONET_SETOPT: 22: Invalid request: Invalid argument"},
      {"set 11", [&] { return RAXONET_SETOPT(d_, 11, &value); }, 22,
       "RAXONET_SETOPT: 22: Invalid request"},
      {"set null", [&] { return RAXONET_SETOPT(d_, 7, nullptr); }, 22,
       "[-1] RAXONET_SETOPT: 22: Value is NULL: Invalid argument"},
      {"get 11", [&] { return RAXONET_GETOPT(d_, 11, &value); }, 22,
       "[-1] RAXONET_GETOPT: 22: Invalid request: Invalid argument"},
      {"get 0", [&] { return RAXONET_GETOPT(d_, 0, &value); }, 22,
       "RAXONET_GETOPT: 22: Invalid request"},
      {"get null", [&] { return RAXONET_GETOPT(d_, 2, nullptr); }, 22,
       "RAXONET_GETOPT: 22: Value is NULL"},
      {"free descriptor", [&] { return RAXONET_GETOPT(d_ + 1, 2, &value); }, 30017,
       "RAXONET_INIT function not initialized"},
      {"bad descriptor", [&] { return RAXONET_SETOPT(-1, 7, &value); }, 22,
       "Invalid TTS DB descriptor"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps an earlier refusal's message from satisfying this one.
    raxonet_test::LogCapture log;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, c.code) << c.name;
    EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
  }
}

// With -1 as the second argument the version reads "CONTROL" instead of the simulator's text.
TEST_F(raxonet_options, ControlDescriptorVersion) {
  int c = RAXONET_INIT(0, -1, "127.0.0.1", port_.c_str(), 1, 1);
  ASSERT_GE(c, 0);
  char version[RAXONET_VERSION_SIZE];
  ASSERT_EQ(RAXONET_GETOPT(c, 1, version), 0);
  EXPECT_STREQ(version, "CONTROL");
  RAXONET_EXIT(c);
}

TEST_F(raxonet_options, VersionCopyIsBounded) {
  std::string longVersion(300, 'v');
  // Five numbers follow the version, which makes the six required fields. The data is 310 bytes
  // long, so the reply starts with "+OK 310".
  std::string data = longVersion + ":1:2:3:4:5";
  sim_->AddFault(Fault::Raw("INIT", "+OK " + std::to_string(data.size()) + "\r\n" + data));
  int d = RAXONET_INIT(0, 0, "127.0.0.1", port_.c_str(), 5, 5);
  ASSERT_GE(d, 0);
  // The 64 extra bytes are filled with '#' and must survive, which shows that nothing is written
  // past RAXONET_VERSION_SIZE.
  char buffer[RAXONET_VERSION_SIZE + 64];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(RAXONET_GETOPT(d, 1, buffer), 0);
  EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(RAXONET_VERSION_SIZE - 1));
  for (std::size_t i = RAXONET_VERSION_SIZE; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  RAXONET_EXIT(d);
}

}  // namespace
