// The records as the API and the live events show them (field names in camelCase; times in ms
// since 1970, durations in ms, -1 for a step a turn did not have).
#pragma once

#include <nlohmann/json.hpp>

#include "vekrecords/record_store.h"
#include "vekrecords/records.h"

namespace vek::console {

nlohmann::ordered_json CallJson(const records::CallRecord& call);
nlohmann::ordered_json TurnJson(const records::TurnRecord& turn);
// The call with its "turns" list.
nlohmann::ordered_json CallWithTurnsJson(const records::CallWithTurns& call);

}  // namespace vek::console
