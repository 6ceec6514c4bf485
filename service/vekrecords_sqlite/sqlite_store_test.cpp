// The record store and its writer on a real SQLite file in a temporary folder.
#include "vekrecords_sqlite/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "eventually.h"
#include "log_capture.h"
#include "tempdir.h"
#include "vekmetrics/vekmetrics.h"
#include "vekrecords/record_writer.h"
#include "vekrecords/schema.h"
#include "vekrecords/test_support/store_contract_test.h"

namespace {

using namespace vek::records;
using vek::VekErr;
using vektest::SampleCall;
using vektest::SampleTurn;
using vektest::StoreContract;

// One folder for all the stores of the contract suite, made on first use and kept until the
// process ends.
vektest::TempDir& Dir() {
  static vektest::TempDir dir;
  return dir;
}

// Remembers the file of the latest new store, so that the factory's second function can open the
// same one again.
std::string& LastFile() {
  static std::string file;
  return file;
}

// The first function gives a store on a new file, db1/calls.db, then db2/calls.db and so on, so no
// test sees another's records. The second gives another store on the latest file, for tests that
// reopen or share it.
vektest::StoreFactory Sqlite() {
  return {"sqlite",
          [] {
            static int n = 0;
            LastFile() = Dir().File("db" + std::to_string(++n) + "/calls.db");
            return NewSqliteStore(LastFile());
          },
          [] { return NewSqliteStore(LastFile()); }};
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreContract, testing::Values(Sqlite()),
                         [](const auto& info) { return info.param.name; });

// All the calls in the store, counted by paging through them.
int CountCalls(RecordStore& store) {
  // With pages of at most 500, the counts of 1000 and 3000 below need several pages, so the cursor
  // is tested along with the total.
  CallFilter filter;
  filter.limit = 500;
  int n = 0;
  for (;;) {
    CallPage page;
    EXPECT_FALSE(store.FindCalls(filter, page));
    n += static_cast<int>(page.calls.size());
    if (!page.next) return n;
    // The cursor of one page is the upper bound of the next; a page without one is the last.
    filter.before = page.next;
  }
}

// Opens the file a second time with plain SQLite while the store is still open. WAL mode is
// recorded in the file itself, so a connection that never asked for it reports it too.
TEST(SqliteStore, TheFileIsInWalModeInAFolderMadeForIt) {
  vektest::TempDir dir;
  std::string file = dir.File("data/sub/calls.db");
  auto store = NewSqliteStore(file);
  ASSERT_FALSE(store->Open());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The first store makes a valid database and is closed by the end of its scope. The version is
// then raised to 99 by hand, and the next Open must fail in Migrate before any step runs.
TEST(SqliteStore, ANewerSchemaThanTheDaemonsIsRefused) {
  vektest::TempDir dir;
  std::string file = dir.File("calls.db");
  {
    auto store = NewSqliteStore(file);
    ASSERT_FALSE(store->Open());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = NewSqliteStore(file);
  VekErr err = store->Open();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Cause().find("newer"), std::string::npos) << err.Cause();
}

// Builds a version 1 database by hand from the first migration's statements, with one call in it.
// Open must run only the later steps, since creating the same tables again would fail, and must
// leave the call in place.
TEST(SqliteStore, ADatabaseOfAnEarlierVersionIsMigrated) {
  vektest::TempDir dir;
  std::string file = dir.File("calls.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto exec = [&](std::string sql) {
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  exec("CREATE TABLE schema_version (version INTEGER NOT NULL)");
  exec("INSERT INTO schema_version (version) VALUES (1)");
  for (std::string_view sql : Migrations().at(0).sqlite) exec(std::string(sql));
  // The values go by position, one for each of the 16 columns as the first migration makes them,
  // with the duration among them. A later migration does not affect this line.
  exec(
      "INSERT INTO calls VALUES ('old', '', '', 0, 'a', 's', 'c', 'voicegateway', 5, 0, 0, 0, "
      "'bot-bye', '', 0, 0)");
  sqlite3_close(db);

  auto store = NewSqliteStore(file);
  ASSERT_FALSE(store->Open());
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  std::optional<CallWithTurns> got;
  ASSERT_FALSE(store->GetCall("old", got));
  EXPECT_TRUE(got);  // the records stayed
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // Looks in SQLite's own catalogue for an object that the migrated schema must contain.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'turns_at'", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A real store that can be taken down and brought back, as a database server is.
class SwitchableStore final : public RecordStore {
 public:
  // Takes ownership of the real store and passes calls on to it. While down is set, only Open and
  // Write fail; reads, deletions and Close still reach the real store.
  explicit SwitchableStore(std::unique_ptr<RecordStore> real) : real_(std::move(real)) {}
  // Atomic, because the test sets it while the writer's thread reads it.
  std::atomic<bool> down{false};
  // Counts the attempts that reach the real store; those refused while down are left out.
  std::atomic<int> opens{0};

  VekErr Open() override {
    if (down) return VekErr(VEKERRRECORDSStore, "connection refused");
    ++opens;
    return real_->Open();
  }
  void Close() override { real_->Close(); }
  int SchemaVersion() override { return real_->SchemaVersion(); }
  VekErr Write(std::span<const Record> batch) override {
    if (down) return VekErr(VEKERRRECORDSStore, "server closed the connection");
    return real_->Write(batch);
  }
  VekErr DeleteBefore(int64_t ms, int64_t& removed) override {
    if (beforeDelete) beforeDelete();
    return real_->DeleteBefore(ms, removed);
  }
  // Not guarded by a lock, so set it before the store is handed to a writer.
  std::function<void()> beforeDelete;  // runs on the writer's thread as a deletion starts
  VekErr FindCalls(const CallFilter& f, CallPage& p) override { return real_->FindCalls(f, p); }
  VekErr GetCall(const std::string& id, std::optional<CallWithTurns>& out) override {
    return real_->GetCall(id, out);
  }
  VekErr Minutes(int64_t from, int64_t to, std::vector<MinuteStat>& out) override {
    return real_->Minutes(from, to, out);
  }

 private:
  std::unique_ptr<RecordStore> real_;
};

// An upper limit for slow machines, not an expected duration.
constexpr auto kFlush = std::chrono::seconds(60);

// 8 threads submit 125 calls each, and each call takes 5 records: its start, 3 turns and its end.
// That makes 5000 records written but only 1000 calls, because the end has the same id as the
// start and updates its row.
TEST(RecordWriter, AThousandCallsFromManyThreadsAreAllWritten) {
  vektest::TempDir dir;
  RecordWriter writer(NewSqliteStore(dir.File("calls.db")));
  std::vector<std::thread> sessions;
  for (int s = 0; s < 8; ++s) {
    sessions.emplace_back([&writer, s] {
      for (int i = 0; i < 125; ++i) {
        std::string id = "s" + std::to_string(s) + "-" + std::to_string(i);
        // With i below 125 the steps of 1000 keep the threads' ranges apart, so every call has its
        // own start time.
        CallRecord call = SampleCall(id, 1000000 + s * 1000 + i);
        EXPECT_TRUE(writer.Submit(call));
        for (int n = 1; n <= 3; ++n) EXPECT_TRUE(writer.Submit(SampleTurn(id, n, "hello")));
        call.endMs = call.startMs + 100;
        call.endCause = EndCause::BotBye;
        call.turns = 3;
        EXPECT_TRUE(writer.Submit(call));
      }
    });
  }
  for (auto& t : sessions) t.join();
  ASSERT_TRUE(writer.Flush(kFlush));
  EXPECT_EQ(writer.Written(), 5000);
  EXPECT_EQ(writer.Dropped(), 0);
  auto reader = NewSqliteStore(dir.File("calls.db"));
  ASSERT_FALSE(reader->Open());
  EXPECT_EQ(CountCalls(*reader), 1000);
  std::optional<CallWithTurns> got;
  // The last call of the last thread. BotBye shows that the end record was applied after the start
  // record.
  ASSERT_FALSE(reader->GetCall("s7-124", got));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->call.endCause, EndCause::BotBye);
  EXPECT_EQ(got->turns.size(), 3u);
}

TEST(RecordWriter, ADatabaseThatIsDownHoldsThenDropsWithOneWarningAndRecovers) {
  vektest::LogCapture log(vek::LOG_LEVEL_INFO);
  vektest::TempDir dir;
  auto owned = std::make_unique<SwitchableStore>(NewSqliteStore(dir.File("calls.db")));
  // The writer takes the ownership below, and this reference stays valid as long as the writer
  // keeps the store.
  SwitchableStore& store = *owned;
  WriterOptions options;
  options.capacity = 100;
  options.retryMin = std::chrono::milliseconds(5);
  options.retryMax = std::chrono::milliseconds(20);
  RecordWriter writer(std::move(owned), options);
  ASSERT_TRUE(writer.Submit(SampleCall("before", 1)));
  // Makes sure the writer has connected and written once, so what follows is a lost connection and
  // not a failed first one.
  ASSERT_TRUE(writer.Flush(kFlush));

  store.down = true;
  // The counter is shared by the whole process and other tests may have raised it, so only the
  // difference is checked.
  const uint64_t droppedBefore = vek::metrics::Metrics().recordsDropped.Value();
  // Up to the capacity is held (the writer may hold one batch of it in hand), then dropped.
  int accepted = 0;
  for (int i = 0; i < 400; ++i)
    accepted += writer.Submit(SampleCall("c" + std::to_string(i), 10 + i));
  // How many get in depends on when the writer takes its batch. If 150 are accepted, 250 must be
  // dropped, and after the recovery Written is 151 with the call from before.
  EXPECT_GE(accepted, 100);
  EXPECT_LE(accepted, 200);
  EXPECT_EQ(writer.Dropped(), 400 - accepted);
  EXPECT_EQ(vek::metrics::Metrics().recordsDropped.Value() - droppedBefore,
            static_cast<uint64_t>(400 - accepted));  // callbotd_records_dropped_total
  EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(100)));

  store.down = false;
  ASSERT_TRUE(writer.Flush(kFlush));
  EXPECT_EQ(writer.Written(), 1 + accepted);
  EXPECT_GE(store.opens.load(), 2);  // reconnected
  // The message may be logged just after Flush returns, so the test polls for it.
  ASSERT_TRUE(vektest::Eventually([&] {
    return log.Text().find("call record(s) were dropped; writing again") != std::string::npos;
  }));
  std::string text = log.Text();
  size_t warnings = 0;
  for (size_t at = 0;
       (at = text.find("records are dropped until it drains", at)) != std::string::npos; ++at)
    ++warnings;
  // Hundreds of drops in one outage must give a single warning, not one for each record.
  EXPECT_EQ(warnings, 1u) << text;
  EXPECT_NE(text.find("server closed the connection"), std::string::npos);
}

// There is no Flush before the Stop, so the Stop itself has to write out the queue.
TEST(RecordWriter, StopWritesWhatIsStillQueued) {
  vektest::TempDir dir;
  {
    RecordWriter writer(NewSqliteStore(dir.File("calls.db")));
    for (int i = 0; i < 3000; ++i) writer.Submit(SampleCall("c" + std::to_string(i), 10 + i));
    writer.Stop();
    EXPECT_EQ(writer.Written(), 3000);
    EXPECT_FALSE(writer.Submit(SampleCall("late", 1)));  // after the stop: dropped
  }
  auto reader = NewSqliteStore(dir.File("calls.db"));
  ASSERT_FALSE(reader->Open());
  EXPECT_EQ(CountCalls(*reader), 3000);
}

// The store is down from the beginning, so nothing is ever written. Stop may spend 200 ms trying,
// and the 10 records it then gives up must be counted as dropped rather than vanish.
TEST(RecordWriter, AStopWithTheDatabaseDownCountsWhatItCouldNotWrite) {
  vektest::TempDir dir;
  auto owned = std::make_unique<SwitchableStore>(NewSqliteStore(dir.File("calls.db")));
  owned->down = true;
  WriterOptions options;
  // Well above the retry delays of 5 to 20 ms, so there is time for retries before the Stop gives
  // up.
  options.flushOnStop = std::chrono::milliseconds(200);
  options.retryMin = std::chrono::milliseconds(5);
  options.retryMax = std::chrono::milliseconds(20);
  RecordWriter writer(std::move(owned), options);
  for (int i = 0; i < 10; ++i) writer.Submit(SampleCall("c" + std::to_string(i), 10 + i));
  writer.Stop();
  EXPECT_EQ(writer.Written(), 0);
  EXPECT_EQ(writer.Dropped(), 10);
}

// With a fixed clock and 90 days the limit is 1800000000000 - 90 * 86400000 = 1792224000000. The
// two calls lie one day on either side of it, so only "old" goes.
TEST(RecordWriter, RetentionDeletesTheCallsOlderThanItsDays) {
  vektest::TempDir dir;
  constexpr int64_t DAY = 24LL * 3600 * 1000;
  const int64_t now = 1800000000000;  // 2027
  WriterOptions options;
  options.retentionDays = 90;
  options.nowMs = [now] { return now; };
  RecordWriter writer(NewSqliteStore(dir.File("calls.db")), options);
  writer.Submit(SampleCall("old", now - 91 * DAY));
  writer.Submit(SampleTurn("old", 1, "x"));
  writer.Submit(SampleCall("recent", now - 89 * DAY));
  ASSERT_TRUE(writer.Flush(kFlush));
  writer.DeleteExpiredNow();
  // The deletion runs on the writer's thread, and this waits for it.
  ASSERT_TRUE(writer.Flush(kFlush));
  // Counts calls: the turn deleted along with "old" adds nothing.
  EXPECT_EQ(writer.Deleted(), 1);
  auto reader = NewSqliteStore(dir.File("calls.db"));
  ASSERT_FALSE(reader->Open());
  std::optional<CallWithTurns> got;
  ASSERT_FALSE(reader->GetCall("old", got));
  // GetCall succeeds when there is no such call and leaves the result empty.
  EXPECT_FALSE(got);
  ASSERT_FALSE(reader->GetCall("recent", got));
  EXPECT_TRUE(got);
}

// A Flush returns only once a deletion asked for has run, also when the writer has already taken
// the request and is deleting.
TEST(RecordWriter, FlushWaitsForADeletionUnderWay) {
  vektest::TempDir dir;
  constexpr int64_t kDay = 24LL * 3600 * 1000;
  const int64_t now = 1800000000000;
  auto owned = std::make_unique<SwitchableStore>(NewSqliteStore(dir.File("calls.db")));
  SwitchableStore* store = owned.get();
  // Declared before the writer, so they outlive its thread, which uses them through beforeDelete.
  // A promise can be set only once, so this test must cause just one deletion.
  std::promise<void> entered;
  std::promise<void> release;
  // Shared, because std::function needs a callable that can be copied and a plain future cannot
  // be.
  std::shared_future<void> released = release.get_future().share();
  store->beforeDelete = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  WriterOptions options;
  options.retentionDays = 90;
  options.nowMs = [now] { return now; };
  RecordWriter writer(std::move(owned), options);
  writer.Submit(SampleCall("old", now - 91 * kDay));
  ASSERT_TRUE(writer.Flush(kFlush));
  writer.DeleteExpiredNow();
  entered.get_future().wait();  // the writer is deleting, held here
  // Nothing can make this Flush true while the deletion is held: it must wait, and give up.
  EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(50)));
  // Has to be reached whatever the check above gives, which is why that one is an EXPECT: leaving
  // the test early would keep the writer's thread waiting here.
  release.set_value();
  ASSERT_TRUE(writer.Flush(kFlush));
  EXPECT_EQ(writer.Deleted(), 1);
}

}  // namespace
