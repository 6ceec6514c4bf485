// The PostgreSQL record store on a real server that the test starts itself (testing/pg_server.sh:
// initdb and pg_ctl in a temporary folder on a free loopback port): the store contract every
// backend keeps, the password from PGPASSFILE and never in an error, daemons migrating one
// database together, and a server stopped in the middle of the writing.
#include "vekrecords_pg/pg_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "eventually.h"
#include "pg_server.h"
#include "tempdir.h"
#include "vekrecords/record_writer.h"
#include "vekrecords/test_support/store_contract_test.h"

namespace {

using namespace vek::records;
using vek::VekErr;
using vektest::SampleCall;
using vektest::SampleTurn;
using vektest::StoreContract;

using vektest::PgServer;

std::string& LastDb() {
  static std::string db;
  return db;
}

vektest::StoreFactory Postgres() {
  return {"postgresql",
          [] {
            EXPECT_TRUE(PgServer::Get().Running());
            LastDb() = PgServer::Get().NewDatabase();
            return NewPgStore(PgServer::Get().Dsn(LastDb()));
          },
          [] { return NewPgStore(PgServer::Get().Dsn(LastDb())); }};
}

INSTANTIATE_TEST_SUITE_P(Postgres, StoreContract, testing::Values(Postgres()),
                         [](const auto& info) { return info.param.name; });

TEST(PgStore, ThePasswordComesFromPgpassfileAndNeverAppearsInAnError) {
  PgServer& pg = PgServer::Get();
  ASSERT_TRUE(pg.Running());
  std::string db = pg.NewDatabase();
  {
    auto store = NewPgStore(pg.Dsn(db, false) + " password=wrong-s3cret");
    VekErr err = store->Open();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Cause().find("password authentication failed"), std::string::npos) << err.Cause();
    EXPECT_EQ(err.Cause().find("wrong-s3cret"), std::string::npos) << err.Cause();
  }
  vektest::TempDir home;
  std::string passfile = home.Write(
      "pgpass", "127.0.0.1:" + std::to_string(pg.port) + ":*:callbot:" + pg.password + "\n");
  ::chmod(passfile.c_str(), 0600);
  ::setenv("PGPASSFILE", passfile.c_str(), 1);
  auto store = NewPgStore(pg.Dsn(db, false));
  VekErr err = store->Open();
  ::unsetenv("PGPASSFILE");
  ASSERT_FALSE(err) << err.Cause();
  EXPECT_EQ(store->SchemaVersion(), 2);
}

TEST(PgStore, DaemonsStartingTogetherMigrateTheDatabaseOnce) {
  PgServer& pg = PgServer::Get();
  ASSERT_TRUE(pg.Running());
  std::string db = pg.NewDatabase();
  std::atomic<int> ok{0};
  std::vector<std::thread> daemons;
  for (int i = 0; i < 6; ++i) {
    daemons.emplace_back([&] {
      auto store = NewPgStore(pg.Dsn(db));
      VekErr err = store->Open();
      EXPECT_FALSE(err) << err.Cause();
      if (!err && store->SchemaVersion() == 2) ++ok;
    });
  }
  for (auto& d : daemons) d.join();
  EXPECT_EQ(ok.load(), 6);
}

int CountCalls(RecordStore& store) {
  CallFilter filter;
  filter.limit = 500;
  int n = 0;
  for (;;) {
    CallPage page;
    VekErr err = store.FindCalls(filter, page);
    EXPECT_FALSE(err) << err.Cause();
    if (err) return -1;
    n += static_cast<int>(page.calls.size());
    if (!page.next) return n;
    filter.before = page.next;
  }
}

// The server goes down while calls are recorded: the records are held, the writer reconnects
// once it is back, and nothing is lost.
TEST(PgStore, AServerStoppedInTheMiddleLosesNoRecord) {
  PgServer& pg = PgServer::Get();
  ASSERT_TRUE(pg.Running());
  std::string db = pg.NewDatabase();
  WriterOptions options;
  options.retryMin = std::chrono::milliseconds(20);
  options.retryMax = std::chrono::milliseconds(200);
  RecordWriter writer(NewPgStore(pg.Dsn(db)), options);
  auto submitCalls = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string id = "c" + std::to_string(i);
      EXPECT_TRUE(writer.Submit(SampleCall(id, 1000 + i)));
      EXPECT_TRUE(writer.Submit(SampleTurn(id, 1, "hello")));
    }
  };
  submitCalls(0, 500);
  ASSERT_TRUE(writer.Flush(std::chrono::seconds(60)));
  EXPECT_EQ(writer.Written(), 1000);

  pg.Stop();
  submitCalls(500, 1000);
  EXPECT_TRUE(vektest::Eventually([&] { return !writer.Connected(); }));
  EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(300)));
  pg.Restart();
  ASSERT_TRUE(writer.Flush(std::chrono::seconds(60)));
  EXPECT_EQ(writer.Written(), 2000);
  EXPECT_EQ(writer.Dropped(), 0);
  auto reader = NewPgStore(pg.Dsn(db));
  ASSERT_FALSE(reader->Open());
  EXPECT_EQ(CountCalls(*reader), 1000);
}

}  // namespace
