// The command assembler on its own: pieces of any size, the empty one included.
#include "command_assembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace callsim {
namespace {

std::vector<uint8_t> Record(uint64_t payloadLen) {
  std::vector<uint8_t> r(kCommandRecordLen, 0);
  r[0] = 2;  // bye
  for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<uint8_t>(payloadLen >> (8 * i));
  r[16] = 'a';
  return r;
}

// A transport may hand over an empty read (a span with no data at all): it changes nothing, before
// the record, in the middle of it and after it (the sanitizer build once reported a memcpy from
// the null pointer here).
TEST(CommandAssembler, EmptyPiecesChangeNothing) {
  const std::vector<uint8_t> record = Record(2);
  CommandAssembler a(/*handOverWhenComplete=*/true);
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>()));
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>(record).first(40)));
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>()));
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>(record).subspan(40)));
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>()));
  const uint8_t audio[] = {7, 8};
  auto cmd = a.Feed(audio);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->Complete());
  EXPECT_EQ(cmd->command, 2u);
  EXPECT_EQ(cmd->agentName, "a");
  EXPECT_EQ(cmd->audio, std::vector<uint8_t>({7, 8}));
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>()));
  EXPECT_EQ(a.TakeSurplus(), 0u);
}

TEST(CommandAssembler, NothingButEmptyPiecesIsASilentConnection) {
  CommandAssembler a(/*handOverWhenComplete=*/false);
  EXPECT_FALSE(a.Feed(std::span<const uint8_t>()));
  EXPECT_FALSE(a.End(/*peerClosed=*/true, /*timedOut=*/false));
}

}  // namespace
}  // namespace callsim
