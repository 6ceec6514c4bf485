/*
 * Maps turn and call end causes to their stored names and back through one table per enum, and
 * makes record ids and masked digits. Both directions scan the same table, so a name written by
 * one is understood by the other. The record store's error values are defined here too, behind the
 * exported pointers.
 */
#include "vekrecords/records.h"

#include <array>
#include <random>

#include <fmt/format.h>

#include "vekrecords/record_store.h"

namespace vek::records {

namespace {

constexpr std::array<std::pair<TurnCause, std::string_view>, 5> kTurnCauses{{
    {TurnCause::Init, "init"},
    {TurnCause::Speech, "speech"},
    {TurnCause::Digits, "digits"},
    {TurnCause::NoInput, "no-input"},
    {TurnCause::MaxSpeech, "max-speech"},
}};

constexpr std::array<std::pair<EndCause, std::string_view>, 7> kEndCauses{{
    {EndCause::InProgress, "in-progress"},
    {EndCause::BotBye, "bot-bye"},
    {EndCause::CallerHangup, "caller-hangup"},
    {EndCause::Transfer, "transfer"},
    {EndCause::Expiry, "expiry"},
    {EndCause::BotFailure, "bot-failure"},
    {EndCause::Shutdown, "shutdown"},
}};

template <typename Table, typename E>
std::string_view NameIn(const Table& table, E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  // A value without a row gets this text, which is in neither table and so does not convert back.
  return "unknown";
}

template <typename E, typename Table>
std::optional<E> ValueIn(const Table& table, std::string_view name) {
  for (const auto& [v, n] : table)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

std::string_view TurnCauseName(TurnCause cause) { return NameIn(kTurnCauses, cause); }
std::optional<TurnCause> TurnCauseFromName(std::string_view name) {
  return ValueIn<TurnCause>(kTurnCauses, name);
}
std::string_view EndCauseName(EndCause cause) { return NameIn(kEndCauses, cause); }
std::optional<EndCause> EndCauseFromName(std::string_view name) {
  return ValueIn<EndCause>(kEndCauses, name);
}

std::string MaskDigits(std::string_view digits) { return std::string(digits.size(), '*'); }

std::string NewRecordId(int64_t startMs) {
  // One generator per thread needs no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The mask keeps 48 bits, exactly 12 hex digits: 1700000000000 gives 018bcfe56800. The zero
  // padding is what makes text order follow time.
  return fmt::format("{:012x}{:08x}", static_cast<uint64_t>(startMs) & 0xffffffffffffULL,
                     static_cast<uint32_t>(random()));
}

}  // namespace vek::records

namespace vek::records {

namespace {
// Constant initialisation makes these usable from other static initialisers.
constinit VekError storeErrorValue{"vekrecords: Record Store Error", 9500};
constinit VekError backendErrorValue{"vekrecords: Unknown Record Store", 9501};
}  // namespace

const VekError* const VEKERRRECORDSStore = &storeErrorValue;
const VekError* const VEKERRRECORDSBackend = &backendErrorValue;

}  // namespace vek::records
