// A database that keeps the call records: the interface each backend (SQLite, PostgreSQL)
// implements. A store is used by one thread at a time (the writer, or one console request on a
// store of its own); it reconnects only when asked (Open after a failure).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vekerror/vekerror.h"
#include "vekrecords/records.h"

namespace vek::records {

// The search of past calls. Empty fields do not filter.
struct CallFilter {
  int64_t fromMs = 0;  // calls started at or after
  int64_t toMs = 0;    // calls started before (0: no bound)
  std::string caller;  // exact caller number
  std::string agent;   // exact agent name
  std::optional<EndCause> endCause;
  std::string text;  // contained in a turn's text or announcement
  int limit = 50;    // 1..500
  // Paging, newest first: the calls strictly older than this (start, id) pair.
  std::optional<std::pair<int64_t, std::string>> before;
};

struct CallPage {
  std::vector<CallRecord> calls;
  // The cursor of the next page (the last call's start and id), none on the last page.
  std::optional<std::pair<int64_t, std::string>> next;
};

// One minute of the per-minute chart.
struct MinuteStat {
  int64_t minuteMs = 0;     // the minute's start, ms since 1970
  int64_t calls = 0;        // calls started in it
  int64_t meanWaitMs = -1;  // the callers' mean wait of the turns started in it; -1: none
};

struct CallWithTurns {
  CallRecord call;
  std::vector<TurnRecord> turns;  // in turn order
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Connects (or opens the file) and brings the schema to the current version. Called again
  // after a failure to reconnect.
  virtual VekErr Open() = 0;
  virtual void Close() = 0;
  // The schema version the store is at (after Open).
  virtual int SchemaVersion() = 0;

  // Writes `batch` in one transaction: a call record replaces the call's earlier one, a turn
  // already written is left as it is (a batch written twice after a failure changes nothing).
  virtual VekErr Write(std::span<const Record> batch) = 0;
  // Deletes the calls that started before `ms` and their turns; `removed` gets the number of calls.
  virtual VekErr DeleteBefore(int64_t ms, int64_t& removed) = 0;

  virtual VekErr FindCalls(const CallFilter& filter, CallPage& page) = 0;
  // Calls and the callers' mean wait per minute in [fromMs, toMs), minutes with neither left out.
  virtual VekErr Minutes(int64_t fromMs, int64_t toMs, std::vector<MinuteStat>& out) = 0;
  // The call whose record id or bot call id is `id` (the newest one when a call id repeats).
  virtual VekErr GetCall(const std::string& id, std::optional<CallWithTurns>& out) = 0;
};

// The store failed (the cause says how): the database is down, the file cannot be written...
extern const VekError* const VEKERRRECORDSStore;
// A record store was configured that this build does not know.
extern const VekError* const VEKERRRECORDSBackend;

}  // namespace vek::records
