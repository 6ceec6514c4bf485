#include "vekrecords_sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "vekrecords/schema.h"

namespace vek::records {

namespace {

// One prepared statement, finalized when it goes.
class Stmt {
 public:
  // The length is passed, so the text needs no terminator, and SQLite keeps its own copy, so a
  // temporary string may go once this returns. After a failed prepare stmt_ is null: check ok()
  // before binding or stepping.
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  Stmt& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once; BindCall and BindTurn pass temporary
    // strings that are gone before Step runs.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(stmt_); }
  // A stepped statement refuses new bindings until it is reset. Clearing them as well keeps one
  // record's values from reaching the next.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double Double(int col) const { return sqlite3_column_double(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    // The text is fetched before its byte count, as the fetch may convert the value and change its
    // size. NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// The connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite does not lock it: two threads must
// not use one store at the same time. Threads that work in parallel need a store each on the same
// path.
class SqliteStore final : public RecordStore {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {}
  ~SqliteStore() override { Close(); }

  VekErr Open() override {
    // Opening again replaces the connection instead of leaking the old handle.
    Close();
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // The error code only keeps this from throwing. If the folder is still missing, the open below
    // fails and reports it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (sqlite3_open_v2(path_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open usually still leaves a handle that holds the message, so the error is built
      // before Close releases it.
      VekErr err = Fail("open " + path_);
      Close();
      return err;
    }
    // A reader and the writer wait for each other's short locks rather than fail.
    sqlite3_busy_timeout(db_, 5000);
    // In WAL mode NORMAL syncs at checkpoints rather than at each commit: a power cut may lose the
    // last commits but does not corrupt the file.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
      if (VekErr err = Exec(pragma)) {
        Close();
        return err;
      }
    }
    if (VekErr err = Migrate()) {
      Close();
      return err;
    }
    return nullptr;
  }

  void Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  int SchemaVersion() override {
    // 0 covers a closed store, a table that cannot be read and a table without a row.
    if (!db_) return 0;
    Stmt q(db_, "SELECT version FROM schema_version");
    if (!q.ok() || q.Step() != SQLITE_ROW) return 0;
    return static_cast<int>(q.Int(0));
  }

  VekErr Write(std::span<const Record> batch) override {
    if (!db_) return VekErr(VEKERRRECORDSStore, "not open");
    // IMMEDIATE takes the write lock now, so a wait for another writer happens here, under the
    // busy timeout, and not halfway through the batch.
    if (VekErr err = Exec("BEGIN IMMEDIATE")) return err;
    Stmt call(db_, SqliteParams(kUpsertCallSql));
    Stmt turn(db_, SqliteParams(kInsertTurnSql));
    if (!call.ok() || !turn.ok()) return Rollback("prepare");
    for (const Record& record : batch) {
      if (const auto* c = std::get_if<CallRecord>(&record)) {
        BindCall(call, *c);
        if (call.Step() != SQLITE_DONE) return Rollback("write a call");
        call.Reset();
      } else {
        // Whatever is not a CallRecord is taken for a TurnRecord, and std::get throws on anything
        // else: a new kind of record needs its own branch.
        BindTurn(turn, std::get<TurnRecord>(record));
        if (turn.Step() != SQLITE_DONE) return Rollback("write a turn");
        turn.Reset();
      }
    }
    if (VekErr err = Exec("COMMIT")) {
      // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then
      // fail.
      Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
      return err;
    }
    return nullptr;
  }

  VekErr DeleteBefore(int64_t ms, int64_t& removed) override {
    removed = 0;
    if (!db_) return VekErr(VEKERRRECORDSStore, "not open");
    if (VekErr err = Exec("BEGIN IMMEDIATE")) return err;
    // Turns go first, because they are found through their calls' rows. A call that starts exactly
    // at ms is kept, with its turns.
    Stmt turns(
        db_, "DELETE FROM turns WHERE call_record_id IN (SELECT id FROM calls WHERE start_ms < ?)");
    Stmt calls(db_, "DELETE FROM calls WHERE start_ms < ?");
    if (!turns.ok() || !calls.ok()) return Rollback("prepare");
    turns.Bind(1, ms);
    calls.Bind(1, ms);
    if (turns.Step() != SQLITE_DONE) return Rollback("delete turns");
    if (calls.Step() != SQLITE_DONE) return Rollback("delete calls");
    // sqlite3_changes counts the rows of the latest statement only, so this is the number of
    // calls, without their turns.
    removed = sqlite3_changes(db_);
    return Exec("COMMIT");
  }

  VekErr FindCalls(const CallFilter& filter, CallPage& page) override {
    page = {};
    if (!db_) return VekErr(VEKERRRECORDSStore, "not open");
    FindQuery query = BuildFindQuery(filter, "LIKE");
    Stmt q(db_, SqliteParams(query.sql));
    if (!q.ok()) return Fail("prepare search");
    // SQLite numbers parameters from 1, while result columns count from 0. The arguments must come
    // in the order of the placeholders in the query.
    int i = 1;
    for (const auto& arg : query.args) {
      if (arg.number) {
        q.Bind(i++, arg.n);
      } else {
        q.Bind(i++, arg.text);
      }
    }
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) page.calls.push_back(ReadCall(q));
    // The loop also ends on an error, so anything but SQLITE_DONE means the rows are incomplete.
    if (rc != SQLITE_DONE) return Fail("search");
    FinishPage(filter, page);
    return nullptr;
  }

  VekErr Minutes(int64_t fromMs, int64_t toMs, std::vector<MinuteStat>& out) override {
    out.clear();
    if (!db_) return VekErr(VEKERRRECORDSStore, "not open");
    Stmt q(db_, SqliteParams(kMinutesSql));
    if (!q.ok()) return Fail("prepare minutes");
    q.Bind(1, fromMs).Bind(2, toMs);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
      MinuteStat m;
      m.minuteMs = q.Int(0);
      m.calls = q.Int(1);
      // A minute without a mean gives -1, which keeps it apart from a mean of 0. Others round to
      // the nearest millisecond: 12.6 + 0.5 = 13.1 becomes 13.
      m.meanWaitMs = q.IsNull(2) ? -1 : static_cast<int64_t>(q.Double(2) + 0.5);
      out.push_back(m);
    }
    if (rc != SQLITE_DONE) return Fail("minutes");
    return nullptr;
  }

  VekErr GetCall(const std::string& id, std::optional<CallWithTurns>& out) override {
    out.reset();
    if (!db_) return VekErr(VEKERRRECORDSStore, "not open");
    // The id may be the record's own or a call_id. Several records can match, and the one that
    // started last wins. ?1 stands twice but is bound once.
    Stmt q(db_, fmt::format("SELECT {} FROM calls WHERE id = ?1 OR call_id = ?1 "
                            "ORDER BY start_ms DESC LIMIT 1",
                            kCallColumns));
    if (!q.ok()) return Fail("prepare call");
    q.Bind(1, id);
    int rc = q.Step();
    // No such call is not an error: the caller sees success and an empty out.
    if (rc == SQLITE_DONE) return nullptr;
    if (rc != SQLITE_ROW) return Fail("read call");
    CallWithTurns found{ReadCall(q), {}};
    Stmt t(db_,
           fmt::format("SELECT {} FROM turns WHERE call_record_id = ? ORDER BY n", kTurnColumns));
    if (!t.ok()) return Fail("prepare turns");
    // Turns hang on the record's own id, which differs from the argument when the match was by
    // call_id.
    t.Bind(1, found.call.id);
    while ((rc = t.Step()) == SQLITE_ROW) found.turns.push_back(ReadTurn(t));
    if (rc != SQLITE_DONE) return Fail("read turns");
    // Set only when the turns are complete, so a failure leaves out empty.
    out = std::move(found);
    return nullptr;
  }

 private:
  // Reads the connection's latest error, so call it before anything else runs on the connection. A
  // null handle means SQLite could not allocate one.
  VekErr Fail(const std::string& what) const {
    return VekErr(VEKERRRECORDSStore,
                  fmt::format("sqlite {}: {}", what, db_ ? sqlite3_errmsg(db_) : "out of memory"));
  }

  VekErr Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return nullptr;
    std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return VekErr(VEKERRRECORDSStore, fmt::format("sqlite {}: {}", sql.substr(0, 40), why));
  }

  VekErr Rollback(const std::string& what) {
    // The message is taken first, since the ROLLBACK would replace it.
    VekErr err = Fail(what);
    Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
    return err;
  }

  VekErr Migrate() {
    // The write lock is held from before the version is read until the commit, so a second process
    // opening the file waits and then finds the schema already migrated.
    if (VekErr err = Exec("BEGIN IMMEDIATE")) return err;
    if (VekErr err = Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
      Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
      return err;
    }
    int version = SchemaVersion();
    // The later steps only UPDATE the version, which needs a row to exist.
    if (version == 0) {
      if (VekErr err = Exec("INSERT INTO schema_version (version) VALUES (0)")) {
        Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
        return err;
      }
    }
    if (version > kSchemaVersion) {
      Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
      return VekErr(VEKERRRECORDSStore,
                    fmt::format("the database's schema version {} is newer than this daemon's {}",
                                version, kSchemaVersion));
    }
    for (const Migration& step : Migrations()) {
      // Steps must be listed in ascending order. A database at version 1 skips step 1 and runs
      // step 2 onwards; a failure in any step rolls back all of them.
      if (step.version <= version) continue;
      for (std::string_view sql : step.sqlite) {
        if (VekErr err = Exec(std::string(sql))) {
          Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
          return err;
        }
      }
      if (VekErr err = Exec(fmt::format("UPDATE schema_version SET version = {}", step.version))) {
        Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
        return err;
      }
    }
    return Exec("COMMIT");
  }

  // The positions must match the placeholders of kUpsertCallSql. The duration at 12 is computed
  // from the record and is not read back, so ReadCall's columns do not simply run one behind
  // these.
  static void BindCall(Stmt& s, const CallRecord& c) {
    s.Bind(1, c.id).Bind(2, c.callId).Bind(3, c.server).Bind(4, int64_t{c.session});
    s.Bind(5, c.agent).Bind(6, c.station).Bind(7, c.caller).Bind(8, c.mode);
    s.Bind(9, c.startMs).Bind(10, c.answerMs).Bind(11, c.endMs).Bind(12, c.DurationMs());
    s.Bind(13, std::string(EndCauseName(c.endCause))).Bind(14, c.transferTo);
    s.Bind(15, int64_t{c.turns}).Bind(16, int64_t{c.botFailures});
  }

  static void BindTurn(Stmt& s, const TurnRecord& t) {
    s.Bind(1, t.callRecordId).Bind(2, int64_t{t.n}).Bind(3, t.atMs);
    s.Bind(4, std::string(TurnCauseName(t.cause))).Bind(5, t.direction).Bind(6, t.text);
    s.Bind(7, t.recognizer).Bind(8, t.recognizeMs).Bind(9, t.waitMs).Bind(10, t.botMs);
    s.Bind(11, t.action).Bind(12, t.announcement).Bind(13, t.ttsMs);
    s.Bind(14, int64_t{t.ttsCached}).Bind(15, t.firstByteMs).Bind(16, int64_t{t.bargeIn});
    s.Bind(17, t.utterance);
  }

  // The column numbers follow the order of kCallColumns; change both together.
  static CallRecord ReadCall(const Stmt& q) {
    CallRecord c;
    c.id = q.Text(0);
    c.callId = q.Text(1);
    c.server = q.Text(2);
    c.session = static_cast<int>(q.Int(3));
    c.agent = q.Text(4);
    c.station = q.Text(5);
    c.caller = q.Text(6);
    c.mode = q.Text(7);
    c.startMs = q.Int(8);
    c.answerMs = q.Int(9);
    c.endMs = q.Int(10);
    // A name this build does not know reads as InProgress rather than failing the whole query.
    c.endCause = EndCauseFromName(q.Text(11)).value_or(EndCause::InProgress);
    c.transferTo = q.Text(12);
    c.turns = static_cast<int>(q.Int(13));
    c.botFailures = static_cast<int>(q.Int(14));
    return c;
  }

  // Follows the order of kTurnColumns. Here each column is one less than its position in BindTurn,
  // such as utterance at 16 and 17.
  static TurnRecord ReadTurn(const Stmt& q) {
    TurnRecord t;
    t.callRecordId = q.Text(0);
    t.n = static_cast<int>(q.Int(1));
    t.atMs = q.Int(2);
    t.cause = TurnCauseFromName(q.Text(3)).value_or(TurnCause::Speech);
    t.direction = q.Text(4);
    t.text = q.Text(5);
    t.recognizer = q.Text(6);
    t.recognizeMs = q.Int(7);
    t.waitMs = q.Int(8);
    t.botMs = q.Int(9);
    t.action = q.Text(10);
    t.announcement = q.Text(11);
    t.ttsMs = q.Int(12);
    t.ttsCached = q.Int(13) != 0;
    t.firstByteMs = q.Int(14);
    t.bargeIn = q.Int(15) != 0;
    t.utterance = q.Text(16);
    return t;
  }

  const std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<RecordStore> NewSqliteStore(std::string path) {
  return std::make_unique<SqliteStore>(std::move(path));
}

}  // namespace vek::records
