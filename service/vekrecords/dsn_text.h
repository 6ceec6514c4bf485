// A PostgreSQL connection string as it may be written in a log: without its password.
#pragma once

#include <string>
#include <string_view>

namespace vek::records {

// "host=db password=x user=bot" -> "host=db password=*** user=bot"; the URI form
// "postgresql://bot:x@db/calls" -> "postgresql://bot:***@db/calls". Quoted values
// (password='a b') are taken whole.
std::string DsnWithoutPassword(std::string_view dsn);

}  // namespace vek::records
