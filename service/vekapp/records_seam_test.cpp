// The recorder the sessions are handed, feeding the console's live events.
#include "vekapp/records_seam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// A record's texts come from the gateway (the caller number, the station) and the recogniser: a
// byte that is not UTF-8 is published as U+FFFD instead of throwing on the session's thread.
TEST(RecordsSeam, ALiveEventOfTextsThatAreNotUtf8HasReplacementCharacters) {
  vek::VekConfig config;
  config.Console = vek::ConsoleConfig{};
  auto runtime = vek::StartRecords(config);
  ASSERT_TRUE(runtime && runtime->feed && runtime->recorder);
  vek::records::CallRecord call;
  call.id = "000000000001";
  call.caller = "01\xff";
  call.station = "\xc3";
  runtime->recorder->CallStarted(call);
  auto events = runtime->feed->After(0, std::chrono::milliseconds(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "call-started");
  auto data = nlohmann::json::parse(events[0].data, nullptr, false);
  ASSERT_TRUE(data.is_object()) << events[0].data;
  EXPECT_EQ(data["caller"], "01\xEF\xBF\xBD");
  EXPECT_EQ(data["station"], "\xEF\xBF\xBD");
}

}  // namespace
