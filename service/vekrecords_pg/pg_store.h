// The record store of a fleet: a PostgreSQL database that several daemons write (libpq). The
// schema is created and migrated by version under an advisory lock, so daemons starting together
// migrate it once. The connection string is libpq's (keywords or a postgresql:// URI); its
// password, or the one PGPASSFILE gives, is never logged.
#pragma once

#include <memory>
#include <string>

#include "vekrecords/record_store.h"

namespace vek::records {

std::unique_ptr<RecordStore> NewPgStore(std::string dsn);

}  // namespace vek::records
