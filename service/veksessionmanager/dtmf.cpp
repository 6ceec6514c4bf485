// DTMF collection: digits arrive as call signals whatever the dialogue is doing; a "DTMF" turn
// sends them once the entry is complete.
#include "session.h"
#include "vekhttpclient.h"

namespace vek {

void VekSession::AddDtmf() {
  std::string digit = cs ? cs->InOut : "";
  if (digit == "10") {
    digit = "#";
  } else if (digit == "11") {
    digit = "*";
  }
  std::lock_guard lock(m);
  dtmf += digit;
  // No entry is that long: a caller (or a gateway) that keeps keying cannot grow the buffer, and
  // the newest keys, the end signal among them, are the ones kept.
  if (dtmf.size() > MAX_DTMF_KEYS) dtmf.erase(0, dtmf.size() - MAX_DTMF_KEYS);
}

void VekSession::ResetDtmf() {
  std::lock_guard lock(m);
  dtmf.clear();
}

std::string VekSession::GetDtmf(const std::string& dtmfEnd) {
  std::lock_guard lock(m);
  bool countReached = botStatus && static_cast<int64_t>(dtmf.size()) == botStatus->Data.MaxDigit;
  if (countReached || dtmf.find(dtmfEnd) != std::string::npos) return dtmf;
  if (dtmf.find('*') != std::string::npos) return custid;  // a star asks for the calling number
  return {};
}

void VekSession::DTMFCB() {
  std::string digits = GetDtmf(options_->dtmfEndSignal);
  {
    std::lock_guard lock(m);
    if (!botStatus || botStatus->Action != "DTMF" || digits.empty()) return;
  }
  PostBotRequest(NewRequest("DTMF", digits));
}

}  // namespace vek
