/*
 * Keeps call and turn records in PostgreSQL over a single libpq connection. Open connects, brings
 * the schema up to date and prepares the two write statements; until it succeeds the other
 * operations report "not connected", or version 0. Writing, deleting and migrating each run in a
 * transaction that is rolled back when a statement fails, while reads are plain statements. Values
 * travel as text both ways, and rows are decoded by column position, so the code here must follow
 * the column orders in schema.h. Nothing here locks the connection, so two threads must not use
 * one store at the same time.
 */
#include "vekrecords_pg/pg_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "vekrecords/schema.h"

namespace vek::records {

namespace {

// The key of the advisory lock that serializes the daemons' migrations.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7240411)";

// Owns one libpq result and frees it exactly once, which is why copying is disabled. A null
// result, which libpq returns when it runs out of memory, counts as a failure in Ok, and PQclear
// accepts it.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  // Commands without rows and queries report different success codes; a query that finds nothing
  // is still PGRES_TUPLES_OK.
  bool Ok() const {
    auto s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int Rows() const { return PQntuples(r_); }
  int64_t Affected() const { return std::strtoll(PQcmdTuples(r_), nullptr, 10); }
  // SQL NULL reads as an empty string here and as 0 in Int and Double, so a column that may be
  // NULL needs IsNull first.
  std::string Text(int row, int col) const { return PQgetvalue(r_, row, col); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  int64_t Int(int row, int col) const {
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
  }
  double Double(int row, int col) const { return std::strtod(PQgetvalue(r_, row, col), nullptr); }
  std::string Error() const {
    // libpq ends its messages with a newline, which would break a one-line error.
    std::string e = PQresultErrorMessage(r_);
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e;
  }

 private:
  PGresult* r_;
};

// Text parameters of one statement.
class Params {
 public:
  Params& Add(std::string v) {
    values_.push_back(std::move(v));
    return *this;
  }
  Params& Add(int64_t v) { return Add(std::to_string(v)); }
  int Count() const { return static_cast<int>(values_.size()); }
  // The pointers are rebuilt on each call because adding a value can move the strings. The array
  // returned holds until the next Add or Values, and no longer than this object.
  const char* const* Values() {
    pointers_.clear();
    for (const auto& v : values_) pointers_.push_back(v.c_str());
    return pointers_.data();
  }

 private:
  std::vector<std::string> values_;
  std::vector<const char*> pointers_;
};

// conn_ is null before Open, after Close and after a failed Open. A connection lost later leaves
// it set: statements then fail with libpq's error until Open is called again.
class PgStore final : public RecordStore {
 public:
  explicit PgStore(std::string dsn) : dsn_(std::move(dsn)) {}
  ~PgStore() override { Close(); }

  VekErr Open() override {
    // Opening again must first release the old connection, or it would leak.
    Close();
    // The dsn's own settings win over these defaults (it is expanded after them).
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    // The final argument 1 below makes libpq expand the dbname value as a whole connection string,
    // so the dsn can carry host, user and other settings.
    const char* values[] = {"5", "callbotd", dsn_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    // Null means libpq could not allocate; a refused connection still returns an object that has
    // to be finished. The error text lives in that object, so Fail runs before Close.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      VekErr err = Fail("connect");
      Close();
      return err;
    }
    // The server's notices ("already exists, skipping") are not the daemon's to print.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // This has to come before the prepares, since the server checks a prepared statement against
    // tables that must already exist.
    if (VekErr err = Migrate()) {
      Close();
      return err;
    }
    // Prepare closes the connection itself on failure, so these returns need no Close.
    if (VekErr err = Prepare("upsert_call", kUpsertCallSql, 16)) return err;
    if (VekErr err = Prepare("insert_turn", kInsertTurnSql, 17)) return err;
    return nullptr;
  }

  void Close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

  int SchemaVersion() override {
    if (!conn_) return 0;
    // A missing table, a missing row and a stored 0 all give 0; Migrate tells the last two apart.
    Result r(PQexec(conn_, "SELECT version FROM schema_version"));
    return r.Ok() && r.Rows() == 1 ? static_cast<int>(r.Int(0, 0)) : 0;
  }

  // Stores the whole batch or none of it. Since the statements replace a call and skip a known
  // turn, a caller can send the same batch again after an error.
  VekErr Write(std::span<const Record> batch) override {
    if (!conn_) return VekErr(VEKERRRECORDSStore, "not connected");
    if (VekErr err = Exec("BEGIN")) return err;
    for (const Record& record : batch) {
      Params p;
      const char* statement;
      if (const auto* c = std::get_if<CallRecord>(&record)) {
        statement = "upsert_call";
        // The order of the Adds is the numbering $1 to $16 of kUpsertCallSql. The duration is
        // computed here as the twelfth value and is stored but not read back.
        p.Add(c->id).Add(c->callId).Add(c->server).Add(int64_t{c->session}).Add(c->agent);
        p.Add(c->station).Add(c->caller).Add(c->mode).Add(c->startMs).Add(c->answerMs);
        p.Add(c->endMs).Add(c->DurationMs()).Add(std::string(EndCauseName(c->endCause)));
        p.Add(c->transferTo).Add(int64_t{c->turns}).Add(int64_t{c->botFailures});
      } else {
        const auto& t = std::get<TurnRecord>(record);
        statement = "insert_turn";
        p.Add(t.callRecordId).Add(int64_t{t.n}).Add(t.atMs);
        p.Add(std::string(TurnCauseName(t.cause))).Add(t.direction).Add(t.text);
        p.Add(t.recognizer).Add(t.recognizeMs).Add(t.waitMs).Add(t.botMs).Add(t.action);
        // The flags are sent as "0" or "1" because their columns are INTEGER, not BOOLEAN.
        p.Add(t.announcement).Add(t.ttsMs).Add(int64_t{t.ttsCached}).Add(t.firstByteMs);
        p.Add(int64_t{t.bargeIn}).Add(t.utterance);
      }
      const int n = p.Count();
      Result r(PQexecPrepared(conn_, statement, n, p.Values(), nullptr, nullptr, 0));
      // After an error PostgreSQL refuses further statements in the transaction, so without the
      // ROLLBACK the connection would be stuck for the next batch.
      if (!r.Ok()) {
        VekErr err(VEKERRRECORDSStore, "postgresql write: " + r.Error());
        Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
        return err;
      }
    }
    return Exec("COMMIT");
  }

  // Removes calls that started before ms, with their turns; a call starting exactly at ms stays.
  // The turns go first because they are found through their calls' rows: the other order would
  // leave them orphaned. The count is of calls and means something only when no error is returned.
  VekErr DeleteBefore(int64_t ms, int64_t& removed) override {
    removed = 0;
    if (!conn_) return VekErr(VEKERRRECORDSStore, "not connected");
    if (VekErr err = Exec("BEGIN")) return err;
    Params p;
    p.Add(ms);
    {
      Result r(PQexecParams(conn_,
                            "DELETE FROM turns WHERE call_record_id IN (SELECT id FROM calls WHERE "
                            "start_ms < $1)",
                            1, nullptr, p.Values(), nullptr, nullptr, 0));
      if (!r.Ok()) return Rollback("delete turns: " + r.Error());
    }
    Result r(PQexecParams(conn_, "DELETE FROM calls WHERE start_ms < $1", 1, nullptr, p.Values(),
                          nullptr, nullptr, 0));
    if (!r.Ok()) return Rollback("delete calls: " + r.Error());
    removed = r.Affected();
    return Exec("COMMIT");
  }

  VekErr FindCalls(const CallFilter& filter, CallPage& page) override {
    page = {};
    if (!conn_) return VekErr(VEKERRRECORDSStore, "not connected");
    // PostgreSQL's LIKE minds case, so the text search needs ILIKE.
    FindQuery q = BuildFindQuery(filter, "ILIKE");
    Params p;
    for (const auto& arg : q.args) {
      if (arg.number) {
        p.Add(arg.n);
      } else {
        p.Add(arg.text);
      }
    }
    const int n = p.Count();
    Result r(PQexecParams(conn_, q.sql.c_str(), n, nullptr, p.Values(), nullptr, nullptr, 0));
    if (!r.Ok()) return VekErr(VEKERRRECORDSStore, "postgresql search: " + r.Error());
    // The extra row is read as well; FinishPage needs it to know that another page exists.
    for (int i = 0; i < r.Rows(); ++i) page.calls.push_back(ReadCall(r, i));
    FinishPage(filter, page);
    return nullptr;
  }

  VekErr Minutes(int64_t fromMs, int64_t toMs, std::vector<MinuteStat>& out) override {
    out.clear();
    if (!conn_) return VekErr(VEKERRRECORDSStore, "not connected");
    Params p;
    p.Add(fromMs).Add(toMs);
    Result r(PQexecParams(conn_, kMinutesSql, 2, nullptr, p.Values(), nullptr, nullptr, 0));
    if (!r.Ok()) return VekErr(VEKERRRECORDSStore, "postgresql minutes: " + r.Error());
    for (int i = 0; i < r.Rows(); ++i) {
      MinuteStat m;
      m.minuteMs = r.Int(i, 0);
      m.calls = r.Int(i, 1);
      // The mean is NULL for a minute with calls but no measured wait. Otherwise it can have a
      // fraction, and adding 0.5 before the cut rounds it: 199.6 becomes 200. This works because
      // the query leaves out negative waits.
      m.meanWaitMs = r.IsNull(i, 2) ? -1 : static_cast<int64_t>(r.Double(i, 2) + 0.5);
      out.push_back(m);
    }
    return nullptr;
  }

  // Takes a record id or a bot call id; if several calls match, the latest start wins. A call not
  // found returns success with out empty. out is filled at the very end, so a failure reading the
  // turns does not leave a call without them.
  VekErr GetCall(const std::string& id, std::optional<CallWithTurns>& out) override {
    out.reset();
    if (!conn_) return VekErr(VEKERRRECORDSStore, "not connected");
    Params p;
    p.Add(id);
    std::string sql = fmt::format(
        "SELECT {} FROM calls WHERE id = $1 OR call_id = $1 ORDER BY start_ms DESC LIMIT 1",
        kCallColumns);
    Result c(PQexecParams(conn_, sql.c_str(), 1, nullptr, p.Values(), nullptr, nullptr, 0));
    if (!c.Ok()) return VekErr(VEKERRRECORDSStore, "postgresql call: " + c.Error());
    if (c.Rows() == 0) return nullptr;
    CallWithTurns found{ReadCall(c, 0), {}};
    Params q;
    // The turns are looked up by the record id just read, since the id passed in may have been the
    // bot's call id.
    q.Add(found.call.id);
    sql = fmt::format("SELECT {} FROM turns WHERE call_record_id = $1 ORDER BY n", kTurnColumns);
    Result t(PQexecParams(conn_, sql.c_str(), 1, nullptr, q.Values(), nullptr, nullptr, 0));
    if (!t.Ok()) return VekErr(VEKERRRECORDSStore, "postgresql turns: " + t.Error());
    for (int i = 0; i < t.Rows(); ++i) found.turns.push_back(ReadTurn(t, i));
    out = std::move(found);
    return nullptr;
  }

 private:
  VekErr Fail(const std::string& what) const {
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return VekErr(VEKERRRECORDSStore, "postgresql " + what + ": " + why);
  }

  VekErr Exec(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    if (r.Ok()) return nullptr;
    // The first 40 characters show which statement failed without putting a whole CREATE TABLE in
    // the message.
    return VekErr(VEKERRRECORDSStore,
                  fmt::format("postgresql {}: {}", sql.substr(0, 40), r.Error()));
  }

  VekErr Rollback(const std::string& why) {
    Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
    return VekErr(VEKERRRECORDSStore, "postgresql " + why);
  }

  // Prepared statements belong to the session, so each Open has to make them again. The error text
  // is copied before Close.
  VekErr Prepare(const char* name, const char* sql, int params) {
    Result r(PQprepare(conn_, name, sql, params, nullptr));
    if (r.Ok()) return nullptr;
    VekErr err(VEKERRRECORDSStore, std::string("postgresql prepare: ") + r.Error());
    Close();
    return err;
  }

  // Runs in one transaction, and PostgreSQL can roll back table changes, so a failed step leaves
  // the old schema whole. The lock comes before the version is read: a second daemon waits there,
  // then sees the version the first one committed and skips its steps. The lock ends with the
  // transaction, on either path.
  VekErr Migrate() {
    if (VekErr err = Exec("BEGIN")) return err;
    auto fail = [this](VekErr err) {
      Exec("ROLLBACK").IgnoreError();  // the failure before it is reported
      return err;
    };
    if (VekErr err = Exec(kMigrationLock)) return fail(err);
    if (VekErr err = Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
      return fail(err);
    int version = SchemaVersion();
    // The row is added only if the table is empty, because the UPDATE after a step needs one to
    // change.
    if (version == 0) {
      Result r(PQexec(conn_, "SELECT COUNT(*) FROM schema_version"));
      if (r.Ok() && r.Int(0, 0) == 0) {
        if (VekErr err = Exec("INSERT INTO schema_version (version) VALUES (0)")) return fail(err);
      }
    }
    // A newer daemon may have changed the tables in ways this code does not know, so it refuses to
    // open them.
    if (version > kSchemaVersion) {
      return fail(VekErr(VEKERRRECORDSStore,
                         fmt::format("the database's schema version {} is newer than this "
                                     "daemon's {}",
                                     version, kSchemaVersion)));
    }
    for (const Migration& step : Migrations()) {
      // A database at version 1 skips the first step and runs the second; a new one at 0 runs
      // both.
      if (step.version <= version) continue;
      for (std::string_view sql : step.postgresql) {
        if (VekErr err = Exec(std::string(sql))) return fail(err);
      }
      if (VekErr err = Exec(fmt::format("UPDATE schema_version SET version = {}", step.version)))
        return fail(err);
    }
    return Exec("COMMIT");
  }

  // The positions are those of kCallColumns. duration_ms is not among them, so end_cause follows
  // end_ms at 11. An end cause this build does not know reads as InProgress instead of failing the
  // read.
  static CallRecord ReadCall(const Result& r, int i) {
    CallRecord c;
    c.id = r.Text(i, 0);
    c.callId = r.Text(i, 1);
    c.server = r.Text(i, 2);
    c.session = static_cast<int>(r.Int(i, 3));
    c.agent = r.Text(i, 4);
    c.station = r.Text(i, 5);
    c.caller = r.Text(i, 6);
    c.mode = r.Text(i, 7);
    c.startMs = r.Int(i, 8);
    c.answerMs = r.Int(i, 9);
    c.endMs = r.Int(i, 10);
    c.endCause = EndCauseFromName(r.Text(i, 11)).value_or(EndCause::InProgress);
    c.transferTo = r.Text(i, 12);
    c.turns = static_cast<int>(r.Int(i, 13));
    c.botFailures = static_cast<int>(r.Int(i, 14));
    return c;
  }

  // The positions are those of kTurnColumns, and an unknown cause reads as Speech. Adding or
  // moving a column means changing both together.
  static TurnRecord ReadTurn(const Result& r, int i) {
    TurnRecord t;
    t.callRecordId = r.Text(i, 0);
    t.n = static_cast<int>(r.Int(i, 1));
    t.atMs = r.Int(i, 2);
    t.cause = TurnCauseFromName(r.Text(i, 3)).value_or(TurnCause::Speech);
    t.direction = r.Text(i, 4);
    t.text = r.Text(i, 5);
    t.recognizer = r.Text(i, 6);
    t.recognizeMs = r.Int(i, 7);
    t.waitMs = r.Int(i, 8);
    t.botMs = r.Int(i, 9);
    t.action = r.Text(i, 10);
    t.announcement = r.Text(i, 11);
    t.ttsMs = r.Int(i, 12);
    t.ttsCached = r.Int(i, 13) != 0;
    t.firstByteMs = r.Int(i, 14);
    t.bargeIn = r.Int(i, 15) != 0;
    t.utterance = r.Text(i, 16);
    return t;
  }

  const std::string dsn_;
  PGconn* conn_ = nullptr;
};

}  // namespace

// No connection is made here; the caller must call Open and check its error.
std::unique_ptr<RecordStore> NewPgStore(std::string dsn) {
  return std::make_unique<PgStore>(std::move(dsn));
}

}  // namespace vek::records
