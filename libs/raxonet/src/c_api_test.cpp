/*
 * Runs the C caller against a simulated server and, when its result is not 0, prints the message
 * it left.
 */
#include <string>

#include <gtest/gtest.h>

#include "ttssim.h"

extern "C" int raxonet_c_api_walk(const char* port, char* why, int whySize);

TEST(raxonet_c_api, ACProgramUsesTheLibrary) {
  ttssim::Server sim;
  ASSERT_TRUE(sim.Start());
  std::string port = std::to_string(sim.port());
  char why[256] = "";
  EXPECT_EQ(raxonet_c_api_walk(port.c_str(), why, sizeof why), 0) << why;
}
