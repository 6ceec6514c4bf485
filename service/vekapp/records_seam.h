// The call records as the composition root makes them: the store the configuration names
// (RECORDS backend), the one writer, the console's live events, and the recorder the sessions
// are handed, which feeds both. Neither RECORDS nor CONSOLE: nothing is made and the sessions
// report nothing.
#pragma once

#include <functional>
#include <memory>

#include "vekconf/vekconf.h"
#include "vekconsole/live_feed.h"
#include "vekrecords/record_store.h"
#include "vekrecords/record_writer.h"
#include "veksessionmanager/call_recorder.h"

namespace vek {

struct RecordsRuntime {
  std::shared_ptr<records::RecordWriter> writer;  // none without RECORDS
  std::shared_ptr<console::LiveFeed> feed;        // none without CONSOLE
  std::shared_ptr<CallRecorder> recorder;
  // A new store on the same database, for readers (the console); opened by the caller. None
  // without RECORDS.
  std::function<std::unique_ptr<records::RecordStore>()> newStore;
};

// The store of `config` (sqlite or postgresql); VEKERRRECORDSBackend for a backend this build
// lacks.
std::pair<std::unique_ptr<records::RecordStore>, VekErr> NewRecordStore(
    const RecordsConfig& config);

// Starts the writer on the configured store (it opens the database on its own thread: a
// database that is down at start-up is retried, and calls go on meanwhile).
std::unique_ptr<RecordsRuntime> StartRecords(const VekConfig& config);

}  // namespace vek
