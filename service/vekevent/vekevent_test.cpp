#include "vekevent/vekevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

namespace vek {
namespace {

using namespace std::chrono_literals;

// Every test starts from a free table and empty queues (the table and queues are process-wide).
class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetChannelNum(4);
    // Init frees the slots but not the queues. ClearJob then removes leftover numbers, and its
    // attempts to free their already free slots have no effect.
    handle.Init();
    for (EventSystem* q : GetEvtSystemInstance()) q->ClearJob();
  }
  EventH handle = NewEventH();
};

TEST_F(EventTest, SlotsAreHandedOutRoundRobinFromZero) {
  auto [first, err1] = handle.AllocEvent(1);
  auto [second, err2] = handle.AllocEvent(2);
  ASSERT_EQ(err1, nullptr);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(first->ID, 0);
  EXPECT_EQ(second->ID, 1);
  // The cursor is at 2 after two allocations, and freeing slot 0 does not move it back.
  EXPECT_EQ(handle.RemoveEvent(first), nullptr);
  auto [third, err3] = handle.AllocEvent(3);
  EXPECT_EQ(third->ID, 2);  // a slot freed just now is not reused at once
}

TEST_F(EventTest, JobsComeOutInPostingOrderWithTheirValues) {
  const int session = 2;
  for (std::string text : {"first", "second", "third"}) {
    auto [ev, err] = handle.AllocEvent(text);
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(handle.PostEvent(session, ev), nullptr);
  }
  for (std::string expected : {"first", "second", "third"}) {
    auto [ev, err] = handle.GetEvent(session);
    ASSERT_EQ(err, nullptr);
    ASSERT_TRUE(ev);
    // GetEvent hands back a separate Event that shares the value, so the value is readable
    // although its slot is already free.
    EXPECT_EQ(std::any_cast<std::string>(*ev->Data), expected);
    EXPECT_EQ(handle.RemoveEvent(ev.get()), VEKERREVTRemove);  // already freed by GetEvent
  }
  auto [none, err] = handle.GetEvent(session);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_FALSE(handle.GetEvent(3).first);  // other queues untouched
}

TEST_F(EventTest, FullTableFailsUntilASlotIsFreed) {
  for (int i = 0; i < MAX_EVENT_NUM; ++i) {
    auto [ev, err] = handle.AllocEvent(i);
    ASSERT_EQ(err, nullptr) << i;
    // Only this job is posted; the other slots are occupied without being in a queue.
    if (i == 1234) {
      ASSERT_EQ(handle.PostEvent(0, ev), nullptr);
    }
  }
  auto [none, full] = handle.AllocEvent(-1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(full, VEKERREVTAlloc);

  auto [taken, err] = handle.GetEvent(0);  // frees slot 1234
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::any_cast<int>(*taken->Data), 1234);
  // The cursor stands at 65536 and wraps to 0, then passes the occupied slots 0 to 1233 before it
  // finds the free one.
  auto [again, err2] = handle.AllocEvent(7);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(again->ID, 1234);
}

// One session's flood of work (a call's digits) stops at that session's share: another session's
// work still gets slots, and call starts and ends get the slots kept for them even when the
// sessions' work holds everything else.
TEST_F(EventTest, OneSessionsWorkCannotTakeOtherSessionsSlotsNorTheCallEdges) {
  const int share = SessionSlotShare();
  ASSERT_EQ(share, (MAX_EVENT_NUM - CallEdgeReserve()) / 4);
  for (int i = 0; i < share; ++i) {
    auto [ev, err] = handle.AllocEventFor(0, i, SlotUse::Work);
    ASSERT_EQ(err, nullptr) << i;
    ASSERT_EQ(handle.PostEvent(0, ev), nullptr);
  }
  EXPECT_EQ(handle.AllocEventFor(0, -1, SlotUse::Work).second, VEKERREVTAlloc);
  auto [start, err] = handle.AllocEventFor(0, std::string("call end"), SlotUse::CallEdge);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(handle.PostEvent(0, start), nullptr);
  // The other sessions fill their shares too: their work gets slots up to the last one.
  for (int session = 1; session < 4; ++session) {
    for (int i = 0; i < share; ++i) {
      ASSERT_EQ(handle.AllocEventFor(session, i, SlotUse::Work).second, nullptr) << session;
    }
    EXPECT_EQ(handle.AllocEventFor(session, -1, SlotUse::Work).second, VEKERREVTAlloc);
  }
  // Every session's work is at its share: the call edges still find their slots.
  for (int session = 0; session < 4; ++session) {
    EXPECT_EQ(handle.AllocEventFor(session, std::string("call start"), SlotUse::CallEdge).second,
              nullptr);
  }
  // A job taken frees a slot of the session's share, and only that session gets it back.
  auto [taken, takeErr] = handle.GetEvent(0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::any_cast<int>(*taken->Data), 0);
  EXPECT_EQ(handle.AllocEventFor(1, -1, SlotUse::Work).second, VEKERREVTAlloc);
  EXPECT_EQ(handle.AllocEventFor(0, 7, SlotUse::Work).second, nullptr);
  // The queue's order is kept: the call end comes after the digits posted before it.
  int left = 0;
  std::string last;
  for (;;) {
    auto [ev, e] = handle.GetEvent(0);
    if (!ev) break;
    ++left;
    if (const auto* text = std::any_cast<std::string>(ev->Data.get())) last = *text;
  }
  EXPECT_EQ(left, share);  // share - 1 digits and the call end
  EXPECT_EQ(last, "call end");
}

TEST_F(EventTest, ShareAndReserveFollowTheNumberOfSessions) {
  struct Case {
    int channels, reserve, share;
  } cases[] = {{1, 1024, MAX_EVENT_NUM - 1024},
               {256, 1024, (MAX_EVENT_NUM - 1024) / 256},
               {1000, 4000, (MAX_EVENT_NUM - 4000) / 1000},
               {100000, MAX_EVENT_NUM / 4, 1}};
  for (const auto& c : cases) {
    SetChannelNum(c.channels);
    EXPECT_EQ(CallEdgeReserve(), c.reserve) << c.channels;
    EXPECT_EQ(SessionSlotShare(), c.share) << c.channels;
  }
  SetChannelNum(4);
}

TEST_F(EventTest, ClearJobEmptiesTheQueueAndFreesItsSlots) {
  std::vector<Event> posted;
  for (int i = 0; i < 3; ++i) {
    auto [ev, err] = handle.AllocEvent(i);
    posted.push_back(Event{nullptr, ev->ID});
    ASSERT_EQ(handle.PostEvent(1, ev), nullptr);
  }
  GetMyEventSystem(1)->ClearJob();
  EXPECT_EQ(GetMyEventSystem(1)->GetJob().first, -1);
  for (const Event& ev : posted) {
    EXPECT_EQ(handle.RemoveEvent(&ev), VEKERREVTRemove) << ev.ID;  // free already
  }
}

TEST_F(EventTest, ClearJobKeepingLeavesChosenJobsFirstInOrder) {
  for (std::string text : {"drop 1", "keep 1", "drop 2", "keep 2"}) {
    auto [ev, err] = handle.AllocEvent(text);
    ASSERT_EQ(handle.PostEvent(1, ev), nullptr);
  }
  GetMyEventSystem(1)->ClearJobKeeping(
      [](const std::any& v) { return std::any_cast<std::string>(v).rfind("keep", 0) == 0; });
  auto [later, err] = handle.AllocEvent(std::string("posted after"));
  ASSERT_EQ(handle.PostEvent(1, later), nullptr);
  for (std::string expected : {"keep 1", "keep 2", "posted after"}) {
    auto [ev, e] = handle.GetEvent(1);
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::any_cast<std::string>(*ev->Data), expected);
  }
  EXPECT_FALSE(handle.GetEvent(1).first);
  // The dropped jobs' slots are free again: the table holds nothing now.
  int taken = 0;
  for (int i = 0; i < 8; ++i) {
    Event slot{nullptr, i};
    taken += handle.RemoveEvent(&slot) == nullptr;
  }
  EXPECT_EQ(taken, 0);
}

TEST_F(EventTest, BadArgumentsAreRefused) {
  auto [ev, err] = handle.AllocEvent(1);
  EXPECT_EQ(handle.PostEvent(-1, ev), VEKERRInvalidParam);
  EXPECT_EQ(handle.PostEvent(0, nullptr), VEKERRInvalidParam);
  EXPECT_EQ(handle.PostEvent(99, ev), VEKERRInvalidParam);  // no such session
  EXPECT_EQ(handle.GetEvent(-1).second, VEKERRInvalidParam);
  EXPECT_EQ(handle.GetEvent(99).second, VEKERRInvalidParam);
  EXPECT_EQ(handle.RemoveEvent(nullptr), VEKERRInvalidParam);
  EXPECT_EQ(handle.RemoveEvent(ev), nullptr);
  EXPECT_EQ(handle.RemoveEvent(ev), VEKERREVTRemove);
}

TEST_F(EventTest, WaitingReaderIsWokenByAPost) {
  std::jthread poster([this] {
    std::this_thread::sleep_for(50ms);
    auto [ev, err] = handle.AllocEvent(std::string("wake"));
    ASSERT_EQ(handle.PostEvent(3, ev), nullptr);
  });
  // Far longer than the poster needs: the call returns as soon as the job arrives.
  auto [ev, err] = handle.WaitEvent(3, 30s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::any_cast<std::string>(*ev->Data), "wake");
  auto [none, err2] = handle.WaitEvent(3, 1ms);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err2, nullptr);
}

TEST_F(EventTest, WakeEndsOneWaitWithoutAJobAndLosesNoJob) {
  EventSystem* queue = GetMyEventSystem(2);
  ASSERT_NE(queue, nullptr);
  // A wake that comes before the wait still ends it: the reader looks at its time-out again.
  queue->Wake();
  auto [slot, err] = queue->WaitJob(30s);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(err, nullptr);
  // A job waiting beside a wake is handed out, and the wake is used up with it.
  auto [ev, allocErr] = handle.AllocEvent(std::string("job"));
  ASSERT_EQ(allocErr, nullptr);
  ASSERT_EQ(handle.PostEvent(2, ev), nullptr);
  queue->Wake();
  auto [got, gotErr] = handle.WaitEvent(2, 30s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::any_cast<std::string>(*got->Data), "job");
  EXPECT_EQ(queue->WaitJob(1ms).first, -1);
}

TEST_F(EventTest, WaitingReaderIsEndedByAStopRequest) {
  std::stop_source stop;
  std::atomic<bool> waiting{false};
  std::jthread reader([&] {
    waiting.store(true);
    // Far longer than the test may take: only the stop request ends this wait.
    auto [ev, err] = handle.WaitEvent(3, std::chrono::hours(1), stop.get_token());
    EXPECT_EQ(ev, nullptr);
    EXPECT_EQ(err, nullptr);
  });
  while (!waiting.load()) std::this_thread::yield();
  stop.request_stop();
  reader.join();
  // Once stopped, a wait returns at once: with the job already queued, or with none.
  auto [slot, allocErr] = handle.AllocEvent(std::string("queued"));
  ASSERT_EQ(handle.PostEvent(3, slot), nullptr);
  auto [ev, err] = handle.WaitEvent(3, std::chrono::hours(1), stop.get_token());
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::any_cast<std::string>(*ev->Data), "queued");
  auto [none, err2] = handle.WaitEvent(3, std::chrono::hours(1), stop.get_token());
  EXPECT_EQ(none, nullptr);
}

TEST_F(EventTest, ManyPostersOneReaderLoseNothing) {
  // All 16000 jobs fit in the 65536 slots even if nothing is read yet, so AllocEvent cannot fail
  // for lack of room.
  constexpr int kPosters = 8, kEach = 2000;
  std::vector<std::jthread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([this, p] {
      EventH h;
      for (int i = 0; i < kEach; ++i) {
        auto [ev, err] = h.AllocEvent(std::pair<int, int>(p, i));
        ASSERT_EQ(err, nullptr);
        ASSERT_EQ(h.PostEvent(0, ev), nullptr);
      }
    });
  }
  // next[p] is the number expected from poster p; jobs of different posters may interleave.
  std::vector<int> next(kPosters, 0);
  for (int got = 0; got < kPosters * kEach;) {
    auto [ev, err] = handle.WaitEvent(0, 30s);
    ASSERT_TRUE(ev) << "lost after " << got;
    auto [p, i] = std::any_cast<std::pair<int, int>>(*ev->Data);
    EXPECT_EQ(i, next[p]++);  // each poster's jobs stay in order
    ++got;
  }
}

}  // namespace
}  // namespace vek
