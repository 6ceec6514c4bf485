// DTMF collection: digits arrive as call signals whatever the dialogue is doing; a "DTMF" turn
// sends them once the entry is complete, one entry per turn. Keys collected after that (the
// sent entry's included) are dropped when the next "DTMF" turn is spoken, so none of them is
// carried into the next entry.
#include <string_view>

#include "vekhttpclient/vekhttpclient.h"
#include "veksessionmanager/session.h"

namespace vek {

void VekSession::AddDtmf() {
  std::string digit = cs ? cs->InOut : "";
  if (digit == "10") {
    digit = "#";
  } else if (digit == "11") {
    digit = "*";
  }
  std::lock_guard lock(m);
  if (dtmfSwallowEnd_) {
    // The entry just sent was complete by count: an end signal keyed right after it closes that
    // entry and must not be taken as the whole of the next one.
    const std::string& end = options_->dtmfEndSignal;
    std::string held = dtmfEndHeld_ + digit;
    if (!end.empty() && std::string_view(end).starts_with(held)) {
      if (held.size() < end.size()) {
        dtmfEndHeld_ = std::move(held);  // a longer end signal: wait for its next key
        return;
      }
      digit.clear();  // the whole end signal: swallowed
    } else {
      digit = std::move(held);  // not the end signal: the keys start the next entry
    }
    dtmfSwallowEnd_ = false;
    dtmfEndHeld_.clear();
  }
  dtmf += digit;
  // No entry is that long: a caller (or a gateway) that keeps keying cannot grow the buffer, and
  // the newest keys, the end signal among them, are the ones kept.
  if (dtmf.size() > kMaxDtmfKeys) dtmf.erase(0, dtmf.size() - kMaxDtmfKeys);
}

void VekSession::ResetDtmf() {
  std::lock_guard lock(m);
  dtmf.clear();
  dtmfEntrySent_ = false;  // a new turn takes a new entry
}

std::string VekSession::GetDtmf(const std::string& dtmfEnd) {
  std::lock_guard lock(m);
  bool countReached = botStatus && static_cast<int64_t>(dtmf.size()) == botStatus->Data.MaxDigit;
  if (countReached || dtmf.find(dtmfEnd) != std::string::npos) return dtmf;
  if (dtmf.find('*') != std::string::npos) return custid;  // a star asks for the calling number
  return {};
}

void VekSession::DTMFCB() {
  const std::string& end = options_->dtmfEndSignal;
  std::string digits = GetDtmf(end);
  {
    std::lock_guard lock(m);
    if (!botStatus || botStatus->Action != "DTMF" || digits.empty()) return;
    // The turn has its entry: keys that follow it (an end signal after the count was reached,
    // keys typed before the next question) must not be sent as another entry of this turn.
    if (dtmfEntrySent_) return;
    dtmfEntrySent_ = true;
    dtmfSwallowEnd_ = static_cast<int64_t>(dtmf.size()) == botStatus->Data.MaxDigit &&
                      dtmf.find(end) == std::string::npos;
    dtmfEndHeld_.clear();
  }
  callLog_.Asked(records::TurnCause::Digits, digits, heardAt_.load());
  PostBotRequest(NewRequest("DTMF", digits));
}

}  // namespace vek
