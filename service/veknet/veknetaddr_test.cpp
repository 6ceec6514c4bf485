/*
 * Checks how endpoints are built from text and from bytes, and what resolving them yields. The
 * cases pin down the lenient parsing, the bytes kept on partial updates, and the rule that the
 * bytes rather than the text reach the socket address.
 */
#include "veknet/veknetaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>

namespace vek {
namespace {

using Quad = std::array<uint8_t, 4>;

// In the last row each part keeps only its remainder by 256: 257 gives 1 and 65535 gives 255. The
// twenty-digit part does not fit int64_t and gives 0.
TEST(VekNetAddr, DottedTextArithmetic) {
  struct Case {
    const char* ip;
    Quad bytes;
  } cases[] = {
      {"10.0.0.7", {10, 0, 0, 7}},
      {"10.0.x.7", {10, 0, 0, 7}},    // a part that is not a number gives 0
      {"300.1.1.1", {44, 1, 1, 1}},   // low 8 bits
      {"10.0", {10, 0, 0, 0}},        // missing parts stay as they were (zero when fresh)
      {"-1.+2.3.4", {255, 2, 3, 4}},  // signed numbers, low 8 bits
      {"1.2.3.4.5", {1, 2, 3, 4}},    // parts after the fourth are ignored
      {"", {0, 0, 0, 0}},
      {"localhost", {0, 0, 0, 0}},  // no name service: a word gives 0
      {" 1.2.3.4", {0, 2, 3, 4}},
      {"99999999999999999999.1.1.1", {0, 1, 1, 1}},
      {"256.257.65535.65536", {0, 1, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    // A new address for each row starts with zero bytes, so the short texts have a known result.
    VekNetAddr a = NewNetAddrWithIPPort(c.ip, 9000);
    EXPECT_EQ(a.IPv4, c.bytes);
    EXPECT_EQ(a.IPv4String, c.ip);
    EXPECT_EQ(a.Port, 9000);
  }
  EXPECT_EQ(NewNetAddrWithIPPort("10.0.0.7", 9000).String(), "10.0.0.7:9000");
  EXPECT_EQ(NewNetAddrWithIPPort("300.1.1.1", 1).String(), "44.1.1.1:1");
}

TEST(VekNetAddr, ShortTextLeavesTheRemainingBytes) {
  VekNetAddr a = NewNetAddrWithIPPort("1.2.3.4", 80);
  // Only the first two bytes are written; 3 and 4 remain from the earlier text.
  a.SetIPv4String("9.8");
  EXPECT_EQ(a.IPv4, (Quad{9, 8, 3, 4}));
  EXPECT_EQ(a.IPv4String, "9.8");
  EXPECT_EQ(a.String(), "9.8.3.4:80");
}

TEST(VekNetAddr, SetIPv4CopiesWhatBothSidesHold) {
  VekNetAddr a = NewNetAddrWithIPPort("1.2.3.4", 80);
  const uint8_t two[] = {192, 168};
  a.SetIPv4(two);
  EXPECT_EQ(a.IPv4, (Quad{192, 168, 3, 4}));
  EXPECT_EQ(a.IPv4String, "192.168.3.4");
  const uint8_t six[] = {5, 6, 7, 8, 9, 10};
  a.SetIPv4(six);
  EXPECT_EQ(a.IPv4, (Quad{5, 6, 7, 8}));
  EXPECT_EQ(a.IPv4String, "5.6.7.8");
}

TEST(VekNetAddr, ResolvesOnlyTcpAndUdpFromTheBytes) {
  VekNetAddr a = NewNetAddrWithIPPort("127.0.0.1", 8080);
  // Overwriting the text shows that resolving reads the bytes.
  a.IPv4String = "not used";
  for (const char* network : {"tcp", "udp"}) {
    auto [r, err] = a.ResolveVekNetAddr(network);
    ASSERT_EQ(err, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->network, network);
    EXPECT_EQ(ntohs(r->addr.sin_port), 8080);
    EXPECT_EQ(ntohl(r->addr.sin_addr.s_addr), 0x7F000001u);
  }
  // The match is exact and case-sensitive, and an unknown network shows only in the missing
  // address.
  for (const char* network : {"sctp", "", "TCP", "tcp4"}) {
    auto [r, err] = a.ResolveVekNetAddr(network);
    EXPECT_FALSE(r) << network;
    EXPECT_EQ(err, nullptr) << network;
  }
  // One step beyond each end of the valid range.
  for (int port : {-1, 65536}) {
    auto [r, err] = NewNetAddrWithIPPort("127.0.0.1", port).ResolveVekNetAddr("tcp");
    EXPECT_FALSE(r);
    EXPECT_EQ(err, VEKERRNETResolveAddrError);
    EXPECT_NE(err.Cause().find("invalid port"), std::string::npos) << err.Cause();
  }
}

}  // namespace
}  // namespace vek
