/*
 * Holds the table definitions for the backends and turns a call filter into one SQL query. A store
 * runs the migration steps its database lacks, runs the query that BuildFindQuery makes, and
 * passes the rows it read to FinishPage, whose cursor goes back into the filter for the next page.
 * The two page functions must get the same filter, because one asks for limit + 1 rows and the
 * other cuts at limit. Filter values travel as numbered arguments, while the limit and the LIKE
 * operator are written into the text.
 */
#include "vekrecords/schema.h"

#include <algorithm>

#include <fmt/format.h>

namespace vek::records {

// Steps must stay in rising version order, with the last one equal to kSchemaVersion, because a
// store runs them in list order and skips those at or below its own version. A database that has
// passed a step does not run it again, so a table change needs a new step in both spellings.
// PostgreSQL's INTEGER has 32 bits, too few for epoch milliseconds, hence BIGINT there; SQLite's
// INTEGER holds 64.
const std::vector<Migration>& Migrations() {
  // Indexes: the list is read newest first (start_ms, id), filtered by caller, agent or end
  // cause within a time range; a call is found by its bot call id; turns by their call.
  static const std::vector<Migration> kSteps{
      {1,
       {
           "CREATE TABLE calls (id TEXT PRIMARY KEY, call_id TEXT NOT NULL, server TEXT NOT NULL, "
           "session INTEGER NOT NULL, agent TEXT NOT NULL, station TEXT NOT NULL, caller TEXT NOT "
           "NULL, mode TEXT NOT NULL, start_ms INTEGER NOT NULL, answer_ms INTEGER NOT NULL, "
           "end_ms "
           "INTEGER NOT NULL, duration_ms INTEGER NOT NULL, end_cause TEXT NOT NULL, transfer_to "
           "TEXT NOT NULL, turns INTEGER NOT NULL, bot_failures INTEGER NOT NULL)",
           "CREATE INDEX calls_start ON calls (start_ms, id)",
           "CREATE INDEX calls_caller ON calls (caller, start_ms)",
           "CREATE INDEX calls_agent ON calls (agent, start_ms)",
           "CREATE INDEX calls_end_cause ON calls (end_cause, start_ms)",
           "CREATE INDEX calls_call_id ON calls (call_id)",
           "CREATE TABLE turns (call_record_id TEXT NOT NULL, n INTEGER NOT NULL, at_ms INTEGER "
           "NOT "
           "NULL, cause TEXT NOT NULL, direction TEXT NOT NULL, text TEXT NOT NULL, recognizer "
           "TEXT "
           "NOT NULL, recognize_ms INTEGER NOT NULL, wait_ms INTEGER NOT NULL, bot_ms INTEGER NOT "
           "NULL, action TEXT NOT NULL, announcement TEXT NOT NULL, tts_ms INTEGER NOT NULL, "
           "tts_cached INTEGER NOT NULL, first_byte_ms INTEGER NOT NULL, barge_in INTEGER NOT "
           "NULL, "
           "utterance TEXT NOT NULL, PRIMARY KEY (call_record_id, n))",
       },
       {
           "CREATE TABLE calls (id TEXT PRIMARY KEY, call_id TEXT NOT NULL, server TEXT NOT NULL, "
           "session INTEGER NOT NULL, agent TEXT NOT NULL, station TEXT NOT NULL, caller TEXT NOT "
           "NULL, mode TEXT NOT NULL, start_ms BIGINT NOT NULL, answer_ms BIGINT NOT NULL, end_ms "
           "BIGINT NOT NULL, duration_ms BIGINT NOT NULL, end_cause TEXT NOT NULL, transfer_to "
           "TEXT NOT NULL, turns INTEGER NOT NULL, bot_failures INTEGER NOT NULL)",
           "CREATE INDEX calls_start ON calls (start_ms, id)",
           "CREATE INDEX calls_caller ON calls (caller, start_ms)",
           "CREATE INDEX calls_agent ON calls (agent, start_ms)",
           "CREATE INDEX calls_end_cause ON calls (end_cause, start_ms)",
           "CREATE INDEX calls_call_id ON calls (call_id)",
           "CREATE TABLE turns (call_record_id TEXT NOT NULL, n INTEGER NOT NULL, at_ms BIGINT NOT "
           "NULL, cause TEXT NOT NULL, direction TEXT NOT NULL, text TEXT NOT NULL, recognizer "
           "TEXT "
           "NOT NULL, recognize_ms BIGINT NOT NULL, wait_ms BIGINT NOT NULL, bot_ms BIGINT NOT "
           "NULL, action TEXT NOT NULL, announcement TEXT NOT NULL, tts_ms BIGINT NOT NULL, "
           "tts_cached INTEGER NOT NULL, first_byte_ms BIGINT NOT NULL, barge_in INTEGER NOT NULL, "
           "utterance TEXT NOT NULL, PRIMARY KEY (call_record_id, n))",
       }},
      // The per-minute chart reads the turns by their time.
      {2, {"CREATE INDEX turns_at ON turns (at_ms)"}, {"CREATE INDEX turns_at ON turns (at_ms)"}},
  };
  return kSteps;
}

// The numbers stay, so "$12" becomes "?12" and a placeholder used twice still names one argument.
// Each '$' is replaced, even inside a quoted literal, so the statements must not use it for
// anything else.
std::string SqliteParams(std::string_view sql) {
  std::string out(sql);
  std::replace(out.begin(), out.end(), '$', '?');
  return out;
}

namespace {

// LIKE's own characters taken literally.
std::string LikePattern(std::string_view text) {
  // "100%" becomes "%100\%%": the outer signs match any text around it and the escaped one matches
  // itself. This relies on the query naming the backslash in its ESCAPE clause.
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

}  // namespace

FindQuery BuildFindQuery(const CallFilter& filter, std::string_view like) {
  FindQuery q;
  std::vector<std::string> where;
  // The value is stored before the number is taken, so the first one is "$1", and a placeholder's
  // number is its position in q.args. Binding the arguments in list order depends on this.
  auto arg = [&](QueryArg value) {
    q.args.push_back(std::move(value));
    return fmt::format("${}", q.args.size());
  };
  auto num = [](int64_t n) { return QueryArg{true, n, {}}; };
  auto text = [](std::string s) { return QueryArg{false, 0, std::move(s)}; };
  // Zero or less means no bound. The range includes fromMs and leaves out toMs, so adjoining
  // ranges do not share a call.
  if (filter.fromMs > 0) where.push_back("start_ms >= " + arg(num(filter.fromMs)));
  if (filter.toMs > 0) where.push_back("start_ms < " + arg(num(filter.toMs)));
  if (!filter.caller.empty()) where.push_back("caller = " + arg(text(filter.caller)));
  if (!filter.agent.empty()) where.push_back("agent = " + arg(text(filter.agent)));
  if (filter.endCause)
    where.push_back("end_cause = " + arg(text(std::string(EndCauseName(*filter.endCause)))));
  if (!filter.text.empty()) {
    // Both LIKE tests name the same placeholder, so the pattern is bound once.
    std::string p = arg(text(LikePattern(filter.text)));
    where.push_back(fmt::format(
        "EXISTS (SELECT 1 FROM turns t WHERE t.call_record_id = calls.id AND (t.text {0} {1} "
        "ESCAPE '\\' OR t.announcement {0} {1} ESCAPE '\\'))",
        like, p));
  }
  if (filter.before) {
    // The cursor is the last row already shown, and the id settles ties within a millisecond.
    // After (5000, "c07") come (5000, "c06") and anything at 4999, but not (5000, "c08"). This has
    // to agree with the ORDER BY below, or pages would skip or repeat calls.
    std::string start = arg(num(filter.before->first));
    std::string id = arg(text(filter.before->second));
    where.push_back(fmt::format("(start_ms < {0} OR (start_ms = {0} AND id < {1}))", start, id));
  }
  q.sql = fmt::format("SELECT {} FROM calls", kCallColumns);
  for (size_t i = 0; i < where.size(); ++i) q.sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  q.sql += fmt::format(" ORDER BY start_ms DESC, id DESC LIMIT {}", filter.limit + 1);
  return q;
}

void FinishPage(const CallFilter& filter, CallPage& page) {
  page.next.reset();
  // With a limit of 10, an eleventh row proves there is a next page; ten or fewer rows are the
  // last page and leave the cursor empty.
  if (static_cast<int>(page.calls.size()) <= filter.limit) return;
  page.calls.resize(static_cast<size_t>(filter.limit));
  // Taken after the cut, so it names the last row kept. The row cut off then opens the next page;
  // a cursor on that row itself would skip it.
  page.next = std::make_pair(page.calls.back().startMs, page.calls.back().id);
}

}  // namespace vek::records
