/*
 * Runs the same cases against whichever backend the suite is instantiated with, seeing it through
 * the RecordStore interface alone. Each case takes a store on an empty database from the factory,
 * opens it, writes sample records in batches and checks what the reading methods return. The
 * sample builders fill fields with fixed values or values derived from their arguments, so a
 * column stored or read in the wrong place shows up as a mismatch.
 */
#include "vekrecords/test_support/store_contract_test.h"

namespace vektest {

using namespace vek::records;
using vek::VekErr;

// A start of 5000 gives the call id "5000@agent", which the lookup by call id relies on; a start
// of 0 leaves it empty. The end fields keep their defaults, as for a call still in progress.
CallRecord SampleCall(const std::string& id, int64_t startMs, const std::string& caller) {
  CallRecord c;
  c.id = id;
  c.callId = startMs ? std::to_string(startMs) + "@agent" : "";
  c.server = "tenant/1";
  c.session = 3;
  c.agent = "AGT001";
  c.station = "1001";
  c.caller = caller;
  c.mode = "voicegateway";
  c.startMs = startMs;
  return c;
}

// Some fields depend on n so that rows can be told apart: turn 1 is the Init turn, even turns are
// cached, and turn 3 is a barge-in. The time is 1000 + n whatever the call's start, so a case
// about times must set it itself.
TurnRecord SampleTurn(const std::string& callRecordId, int n, const std::string& text) {
  TurnRecord t;
  t.callRecordId = callRecordId;
  t.n = n;
  t.atMs = 1000 + n;
  t.cause = n == 1 ? TurnCause::Init : TurnCause::Speech;
  t.direction = "RX";
  t.text = text;
  t.recognizer = "GOOGLE";
  t.recognizeMs = 120;
  t.waitMs = 300;
  t.botMs = 80;
  t.action = "STT";
  t.announcement = "answer " + std::to_string(n);
  t.ttsMs = 40;
  t.ttsCached = n % 2 == 0;
  t.firstByteMs = 350;
  t.bargeIn = n == 3;
  t.utterance = "/voice/" + std::to_string(n) + ".pcm";
  return t;
}

namespace {

// The zero keeps text order equal to number order ("c07" before "c10"), which holds up to 99.
std::string fmt_id(int i) { return "c" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// A fatal ASSERT cannot be used in a function that returns a value, so a failed open is recorded
// and the case goes on.
std::unique_ptr<RecordStore> Opened(std::unique_ptr<RecordStore> store) {
  VekErr err = store->Open();
  EXPECT_FALSE(err) << err.Cause();
  return store;
}

// A failure here ends this helper but not the case that called it.
void WriteAll(RecordStore& store, std::vector<Record> records) {
  VekErr err = store.Write(records);
  ASSERT_FALSE(err) << err.Cause();
}

TEST_P(StoreContract, ACallIsReadBackWithItsTurnsAndItsEnd) {
  auto store = Opened(GetParam().fresh());
  EXPECT_EQ(store->SchemaVersion(), 2);
  CallRecord call = SampleCall("r1", 5000);
  WriteAll(*store, {call, SampleTurn("r1", 1, ""), SampleTurn("r1", 2, "I want my balance")});
  // The call is written again under the same id, now with its end: 65000 - 5000 gives the duration
  // of 60000 checked below.
  call.endMs = 65000;
  call.answerMs = 5400;
  call.endCause = EndCause::Transfer;
  call.transferTo = "5551234";
  call.turns = 3;
  call.botFailures = 1;
  // The turn stands before its call here, so a store must accept either order within a batch.
  WriteAll(*store, {SampleTurn("r1", 3, "an agent please"), call});

  std::optional<CallWithTurns> got;
  ASSERT_FALSE(store->GetCall("r1", got));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->call.callId, "5000@agent");
  EXPECT_EQ(got->call.endCause, EndCause::Transfer);
  EXPECT_EQ(got->call.transferTo, "5551234");
  EXPECT_EQ(got->call.DurationMs(), 60000);
  EXPECT_EQ(got->call.answerMs, 5400);
  EXPECT_EQ(got->call.turns, 3);
  EXPECT_EQ(got->call.botFailures, 1);
  EXPECT_EQ(got->call.caller, "01012345678");
  ASSERT_EQ(got->turns.size(), 3u);
  // This refers into got, so the checks through it have to come before the next GetCall, which
  // refills got.
  const TurnRecord& t = got->turns[2];
  EXPECT_EQ(t.n, 3);
  EXPECT_EQ(t.cause, TurnCause::Speech);
  EXPECT_EQ(t.text, "an agent please");
  EXPECT_EQ(t.recognizer, "GOOGLE");
  EXPECT_EQ(t.recognizeMs, 120);
  EXPECT_EQ(t.waitMs, 300);
  EXPECT_EQ(t.botMs, 80);
  EXPECT_EQ(t.announcement, "answer 3");
  EXPECT_TRUE(t.bargeIn);
  EXPECT_FALSE(t.ttsCached);
  EXPECT_TRUE(got->turns[1].ttsCached);
  EXPECT_EQ(t.utterance, "/voice/3.pcm");
  EXPECT_EQ(got->turns[0].cause, TurnCause::Init);

  // By the bot's call id too.
  ASSERT_FALSE(store->GetCall("5000@agent", got));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->call.id, "r1");
  // A call that is not found is no error, and the result of the previous lookup must be cleared.
  ASSERT_FALSE(store->GetCall("nope", got));
  EXPECT_FALSE(got);
}

TEST_P(StoreContract, ABatchWrittenTwiceChangesNothing) {
  auto store = Opened(GetParam().fresh());
  std::vector<Record> batch{SampleCall("r1", 5000), SampleTurn("r1", 1, "a"),
                            SampleTurn("r1", 2, "b")};
  WriteAll(*store, batch);
  // The second write meets existing keys: the call is replaced by equal values and the turns must
  // not be doubled.
  WriteAll(*store, batch);
  std::optional<CallWithTurns> got;
  ASSERT_FALSE(store->GetCall("r1", got));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->turns.size(), 2u);
}

TEST_P(StoreContract, RecordsOutliveTheConnectionAndTheSchemaIsNotMadeTwice) {
  auto store = Opened(GetParam().fresh());
  WriteAll(*store, {SampleCall("r1", 5000)});
  store->Close();
  // The same store must open again after Close. The steps create their tables without IF NOT
  // EXISTS, so running them a second time would fail here.
  ASSERT_FALSE(store->Open());
  // The first store is still open, so this also covers two connections to one database.
  auto other = Opened(GetParam().again());
  EXPECT_EQ(other->SchemaVersion(), 2);
  std::optional<CallWithTurns> got;
  ASSERT_FALSE(other->GetCall("r1", got));
  EXPECT_TRUE(got);
}

TEST_P(StoreContract, SearchFiltersNewestFirstWithACursor) {
  auto store = Opened(GetParam().fresh());
  std::vector<Record> batch;
  // Calls start one second apart, c00 at 10000 and c24 at 34000. Caller "0700" has the multiples
  // of 5, "AGT001" the odd numbers and BotBye the multiples of 3; the expected lists below follow
  // from these.
  for (int i = 0; i < 25; ++i) {
    CallRecord c = SampleCall(fmt_id(i), 10000 + i * 1000, i % 5 == 0 ? "0700" : "0800");
    c.agent = i % 2 ? "AGT001" : "AGT002";
    c.endCause = i % 3 == 0 ? EndCause::BotBye : EndCause::CallerHangup;
    c.endMs = c.startMs + 500;
    batch.push_back(c);
    batch.push_back(SampleTurn(c.id, 1, i == 7 ? "my 100% CARD_lost" : "hello"));
  }
  WriteAll(*store, batch);

  auto ids = [](const CallPage& page) {
    std::vector<std::string> out;
    for (const auto& c : page.calls) out.push_back(c.id);
    return out;
  };
  // Paging: 10 + 10 + 5, newest first, nothing twice.
  CallFilter filter;
  filter.limit = 10;
  std::vector<std::string> seen;
  for (int page = 0; page < 3; ++page) {
    CallPage got;
    ASSERT_FALSE(store->FindCalls(filter, got));
    for (auto& id : ids(got)) seen.push_back(id);
    // The first two pages must offer a cursor; the third holds the remaining 5 calls and must not.
    EXPECT_EQ(got.next.has_value(), page < 2);
    if (!got.next) break;
    filter.before = got.next;
  }
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen.front(), fmt_id(24));
  EXPECT_EQ(seen.back(), fmt_id(0));

  struct Case {
    const char* what;
    CallFilter filter;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  {
    CallFilter f;
    f.caller = "0700";
    cases.push_back({"caller", f, {fmt_id(20), fmt_id(15), fmt_id(10), fmt_id(5), fmt_id(0)}});
  }
  {
    CallFilter f;
    f.caller = "0700";
    f.agent = "AGT001";
    // Both conditions must hold: of 0, 5, 10, 15 and 20, the odd ones are 5 and 15.
    cases.push_back({"caller and agent", f, {fmt_id(15), fmt_id(5)}});
  }
  {
    CallFilter f;
    f.fromMs = 10000 + 20 * 1000;
    f.toMs = 10000 + 23 * 1000;
    // c20 starts exactly at fromMs and is included; c23 starts exactly at toMs and is left out.
    cases.push_back({"time range", f, {fmt_id(22), fmt_id(21), fmt_id(20)}});
  }
  {
    CallFilter f;
    f.endCause = EndCause::BotBye;
    f.fromMs = 10000 + 15 * 1000;
    cases.push_back({"end cause", f, {fmt_id(24), fmt_id(21), fmt_id(18), fmt_id(15)}});
  }
  {
    CallFilter f;
    f.text = "card_LOST";  // case does not matter; "_" is taken literally
    cases.push_back({"text", f, {fmt_id(7)}});
  }
  {
    CallFilter f;
    f.text = "100%";
    cases.push_back({"text with %", f, {fmt_id(7)}});
  }
  {
    CallFilter f;
    f.text = "CARDxlost";
    cases.push_back({"no match", f, {}});
  }
  for (const Case& c : cases) {
    CallPage got;
    ASSERT_FALSE(store->FindCalls(c.filter, got)) << c.what;
    EXPECT_EQ(ids(got), c.want) << c.what;
  }
}

TEST_P(StoreContract, CallsAndWaitsPerMinute) {
  auto store = Opened(GetParam().fresh());
  constexpr int64_t M = 60000;
  // A whole number of minutes, so base is itself the start of a minute and the offsets below fall
  // where they seem to.
  const int64_t base = 28000000 * M;
  std::vector<Record> batch;
  auto turn = [&](const std::string& id, int n, int64_t at, int64_t wait) {
    TurnRecord t = SampleTurn(id, n, "x");
    t.atMs = at;
    t.waitMs = wait;
    batch.push_back(t);
  };
  batch.push_back(SampleCall("a", base + 1000));
  turn("a", 1, base + 1500, -1);  // an init turn: no wait
  turn("a", 2, base + 2000, 300);
  turn("a", 3, base + M + 10, 500);
  batch.push_back(SampleCall("b", base + 5000));
  turn("b", 1, base + 5100, 100);
  batch.push_back(SampleCall("c", base + 3 * M));
  // Minute 10 lies past the end of the range asked for, which is minute 5.
  batch.push_back(SampleCall("outside", base + 10 * M));
  WriteAll(*store, batch);
  std::vector<MinuteStat> got;
  ASSERT_FALSE(store->Minutes(base, base + 5 * M, got));
  // Minutes without calls or waits have no row: 0, 1 and 3 are present, 2 and 4 are not.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].minuteMs, base);
  EXPECT_EQ(got[0].calls, 2);
  // The mean of 300 and 100. The -1 of the init turn must be left out; counted in, it would pull
  // the mean down to 133.
  EXPECT_EQ(got[0].meanWaitMs, 200);
  EXPECT_EQ(got[1].minuteMs, base + M);
  // A minute with a turn but no call start still gets a row, with zero calls.
  EXPECT_EQ(got[1].calls, 0);
  EXPECT_EQ(got[1].meanWaitMs, 500);
  EXPECT_EQ(got[2].minuteMs, base + 3 * M);
  EXPECT_EQ(got[2].calls, 1);
  // A call without measured waits gives -1, which keeps "no wait known" apart from a wait of 0.
  EXPECT_EQ(got[2].meanWaitMs, -1);
}

TEST_P(StoreContract, OldCallsAreDeletedWithTheirTurns) {
  auto store = Opened(GetParam().fresh());
  WriteAll(*store, {SampleCall("old", 1000), SampleTurn("old", 1, "x"), SampleCall("new", 9000),
                    SampleTurn("new", 1, "y")});
  // Starts at a value no deletion can give, so the store must set it. The count is of calls; the
  // deleted turn is not added.
  int64_t removed = -1;
  ASSERT_FALSE(store->DeleteBefore(5000, removed));
  EXPECT_EQ(removed, 1);
  std::optional<CallWithTurns> got;
  ASSERT_FALSE(store->GetCall("old", got));
  EXPECT_FALSE(got);
  ASSERT_FALSE(store->GetCall("new", got));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->turns.size(), 1u);
  // The old call's turn went with it: a call of that id written again has none.
  WriteAll(*store, {SampleCall("old", 1000)});
  ASSERT_FALSE(store->GetCall("old", got));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->turns.empty());
}

}  // namespace

}  // namespace vektest
