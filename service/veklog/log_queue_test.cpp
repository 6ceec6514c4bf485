#include "veklog/log_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace vek {
namespace {

using namespace std::chrono_literals;

TEST(LogQueue, AFullQueueRefusesAndTheNextBatchCountsTheRefusals) {
  LogQueue queue(10);
  EXPECT_EQ(queue.Push("12345\n", SourceLocation::current(), 1), LogQueue::PushResult::kQueued);
  EXPECT_EQ(queue.Push("12345\n", SourceLocation::current(), 1), LogQueue::PushResult::kFull);
  EXPECT_EQ(queue.Push("1234\n", SourceLocation::current(), 0), LogQueue::PushResult::kFull);
  EXPECT_EQ(queue.Push("123\n", SourceLocation::current(), 0), LogQueue::PushResult::kQueued);

  LogQueue::Batch batch;
  ASSERT_TRUE(queue.Take(batch, 0us));
  EXPECT_EQ(batch.bytes, "12345\n123\n");
  ASSERT_EQ(batch.entries.size(), 2u);
  EXPECT_EQ(batch.entries[0].size, 6u);
  EXPECT_EQ(batch.entries[1].errorDepth, 0);
  EXPECT_EQ(batch.dropped, 2u);
  EXPECT_EQ(batch.last, 2u);
  // Taken lines free their room.
  EXPECT_EQ(queue.Push("123456789\n", SourceLocation::current(), 1), LogQueue::PushResult::kQueued);
}

TEST(LogQueue, CloseHandsOverWhatIsLeftThenEnds) {
  LogQueue queue(1024);
  ASSERT_EQ(queue.Push("last\n", SourceLocation::current(), 1), LogQueue::PushResult::kQueued);
  queue.Close();
  EXPECT_EQ(queue.Push("late\n", SourceLocation::current(), 1), LogQueue::PushResult::kClosed);
  LogQueue::Batch batch;
  ASSERT_TRUE(queue.Take(batch, 1s));
  EXPECT_EQ(batch.bytes, "last\n");
  EXPECT_FALSE(queue.Take(batch, 1s));
}

// A flush waits for the writer to report the lines queued before it, and cuts the writer's
// gathering pause short (the pause here is far longer than any test would wait).
TEST(LogQueue, FlushWaitsForTheLinesQueuedBeforeIt) {
  LogQueue queue(1024);
  std::string written;
  std::thread writer([&] {
    LogQueue::Batch batch;
    while (queue.Take(batch, std::chrono::hours(1))) {
      written += batch.bytes;
      queue.Written(batch.last);
    }
    queue.WriterGone();
  });
  ASSERT_EQ(queue.Push("one\n", SourceLocation::current(), 1), LogQueue::PushResult::kQueued);
  ASSERT_EQ(queue.Push("two\n", SourceLocation::current(), 1), LogQueue::PushResult::kQueued);
  queue.Flush();
  EXPECT_EQ(written, "one\ntwo\n");
  queue.Close();
  writer.join();
  queue.Flush();  // the writer is gone: returns at once
}

}  // namespace
}  // namespace vek
