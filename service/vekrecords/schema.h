// The records' tables, shared by the backends: the columns, the versioned migrations (each
// backend's own spelling where the two differ) and the search query. Statements are written with
// "$1" placeholders (PostgreSQL's); SQLite reads them as "?1".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vekrecords/record_store.h"

namespace vek::records {

inline constexpr int kSchemaVersion = 2;

struct Migration {
  int version;
  std::vector<std::string_view> sqlite;
  std::vector<std::string_view> postgresql;
};

// From version 0 (empty) up; a store applies the steps above its version in one transaction.
const std::vector<Migration>& Migrations();

// The columns read back, in the order ReadCall/ReadTurn expect.
inline constexpr const char* kCallColumns =
    "id, call_id, server, session, agent, station, caller, mode, start_ms, answer_ms, end_ms, "
    "end_cause, transfer_to, turns, bot_failures";
inline constexpr const char* kTurnColumns =
    "call_record_id, n, at_ms, cause, direction, text, recognizer, recognize_ms, wait_ms, bot_ms, "
    "action, announcement, tts_ms, tts_cached, first_byte_ms, barge_in, utterance";

// $1..$16: id, call_id, server, session, agent, station, caller, mode, start_ms, answer_ms,
// end_ms, duration_ms, end_cause, transfer_to, turns, bot_failures. A later record of the same
// call replaces the earlier one.
inline constexpr const char* kUpsertCallSql =
    "INSERT INTO calls (id, call_id, server, session, agent, station, caller, mode, start_ms, "
    "answer_ms, end_ms, duration_ms, end_cause, transfer_to, turns, bot_failures) VALUES ($1, $2, "
    "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) ON CONFLICT (id) DO UPDATE SET "
    "call_id = excluded.call_id, server = excluded.server, session = excluded.session, agent = "
    "excluded.agent, station = excluded.station, caller = excluded.caller, mode = excluded.mode, "
    "start_ms = excluded.start_ms, answer_ms = excluded.answer_ms, end_ms = excluded.end_ms, "
    "duration_ms = excluded.duration_ms, end_cause = excluded.end_cause, transfer_to = "
    "excluded.transfer_to, turns = excluded.turns, bot_failures = excluded.bot_failures";

// $1..$17 in kTurnColumns order; a turn written twice (a batch retried) is kept once.
inline constexpr const char* kInsertTurnSql =
    "INSERT INTO turns (call_record_id, n, at_ms, cause, direction, text, recognizer, "
    "recognize_ms, wait_ms, bot_ms, action, announcement, tts_ms, tts_cached, first_byte_ms, "
    "barge_in, utterance) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
    "$15, $16, $17) ON CONFLICT (call_record_id, n) DO NOTHING";

// $1 from, $2 to: rows of (minute ms, calls, mean wait ms or NULL), by minute.
inline constexpr const char* kMinutesSql =
    "SELECT minute, SUM(calls), MAX(wait) FROM (SELECT (start_ms / 60000) * 60000 AS minute, "
    "COUNT(*) AS calls, NULL AS wait FROM calls WHERE start_ms >= $1 AND start_ms < $2 GROUP BY 1 "
    "UNION ALL SELECT (at_ms / 60000) * 60000, 0, AVG(wait_ms) FROM turns WHERE at_ms >= $1 AND "
    "at_ms < $2 AND wait_ms >= 0 GROUP BY 1) AS m GROUP BY minute ORDER BY minute";

// "$n" -> "?n" for SQLite.
std::string SqliteParams(std::string_view sql);

struct QueryArg {
  bool number = false;
  int64_t n = 0;
  std::string text;
};

struct FindQuery {
  std::string sql;  // with "$n" placeholders
  std::vector<QueryArg> args;
};

// The search of FindCalls: newest first, one more row than the page so that the caller knows
// whether a next page exists. `like` is the backend's case-insensitive LIKE ("LIKE", "ILIKE").
FindQuery BuildFindQuery(const CallFilter& filter, std::string_view like);
// Cuts the extra row off and sets the cursor of the next page.
void FinishPage(const CallFilter& filter, CallPage& page);

}  // namespace vek::records
