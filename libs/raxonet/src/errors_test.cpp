/*
 * These tests pin down the error table and the three calls that read it: one maps an errno value
 * to an error number, one maps a number to its text, and one does the first step on the current
 * errno. Row positions matter because lookups stop at the first match, so reordering the table
 * changes results.
 */
#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "raxonet_internal.h"

namespace {

TEST(raxonet_errors, TableKeepsItsRowsInOrder) {
  ASSERT_EQ(raxonet::WsMsgRows(), 120);
  const raxonet::WsMsg* t = raxonet::wsmsgs;
  EXPECT_EQ(t[0].code, 1);
  // A lookup of text for 11 therefore still finds the earlier "Try again".
  EXPECT_EQ(t[36].code, 11);  // the second row for 11 comes after the plain system rows
  EXPECT_STREQ(t[36].text,
               "Operation would block(The socket operation could not complete without blocking)");
  EXPECT_EQ(t[46].code, 30010);
  EXPECT_EQ(t[46].number, 216);
  EXPECT_EQ(t[119].code, 11004);
  EXPECT_EQ(t[119].number, 220);
  // Row 120 is the all-zero terminator, just past the counted rows.
  EXPECT_EQ(t[120].code, 0);
  EXPECT_EQ(t[120].number, 0);
}

// 11004 occurs twice and yields 219, not the 220 of the last row. Negative codes lose their sign,
// INT_MIN saturates to INT_MAX, and 104 has no row, so it gives 0.
TEST(raxonet_errors, NumbersAndTextsTakeTheFirstMatchingRow) {
  struct Case {
    int code;
    int number;
  } numbers[] = {{11004, 219}, {-304, 304}, {30017, 302}, {30019, 304}, {10035, 11},
                 {10060, 110}, {62, 62},    {0, 0},       {104, 0},     {INT_MIN, INT_MAX}};
  for (const Case& c : numbers) EXPECT_EQ(RAXONET_ERRNO(c.code), c.number) << c.code;

  struct Text {
    int number;
    const char* text;
  } texts[] = {{11, "Try again"},
               {115, "Operation now in progress"},
               {302, "INIT API function not initialized"},
               {304, "Channel not opened, or Channel closed"},
               {216, "No such host is known"},
               {10, "No child processes"},
               {9999, "Unknown error"},
               {0, "Unknown error"}};
  for (const Text& t : texts) EXPECT_STREQ(RAXONET_STRERR(t.number), t.text) << t.number;
}

// A negative errno is a server code, so -304 reports 304, while 30018 goes through the table to
// 303.
TEST(raxonet_errors, ErrorReportsTheCallingThreadsErrno) {
  errno = -304;
  EXPECT_EQ(RAXONET_ERROR(), 304);
  errno = 30018;
  EXPECT_EQ(RAXONET_ERROR(), 303);
  EXPECT_STREQ(RAXONET_STRERR(RAXONET_ERROR()), "Format is not supported");
}

}  // namespace
