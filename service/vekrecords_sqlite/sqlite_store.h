// The embedded record store: one SQLite file (WAL mode, so the console reads while the writer
// writes), made with its folder when missing. The schema is created and migrated by version.
#pragma once

#include <memory>
#include <string>

#include "vekrecords/record_store.h"

namespace vek::records {

// A store on the file `path` (absolute, or relative to the working directory).
std::unique_ptr<RecordStore> NewSqliteStore(std::string path);

}  // namespace vek::records
