/*
 * Holds relay records under three limits: age, number of records and text bytes. The map, the age
 * list and the byte total change together, and each entry keeps the iterator of its own list node,
 * so removal needs no search. A put shortens the text, removes the token's old record, drops
 * records from the front of the list while a limit is exceeded, then appends the new one at the
 * back.
 */
#include "vekhttp/scenario_tokens.h"

#include "veklog/veklog.h"

namespace vek {

namespace {

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
size_t CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // Bytes of the form 10xxxxxx continue a character. With limit 4, "abc" plus a two-byte character
  // has one at index 4, so the cut moves back to 3.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

bool TokenTable::Expired(const Entry& e, int64_t nowMs) const {
  return nowMs - e.updatedMs >= limits_.expiry.count();
}

ResStatus TokenTable::Get(const std::string& token, int64_t nowMs) const {
  auto it = byToken_.find(token);
  if (it == byToken_.end() || Expired(it->second, nowMs)) return ResStatus{};
  return it->second.status;
}

void TokenTable::Drop(std::unordered_map<std::string, Entry>::iterator it, const char* why) {
  Log().Printf(LOG_LEVEL_WARN, -1, "Scenario token [{}] dropped: {}", LogText(it->first), why);
  textBytes_ -= it->second.status.TransLateText.size();
  age_.erase(it->second.age);
  // Last, because the log line and the list erase still read the entry.
  byToken_.erase(it);
}

void TokenTable::Erase(const std::string& token) {
  auto it = byToken_.find(token);
  if (it == byToken_.end()) return;
  textBytes_ -= it->second.status.TransLateText.size();
  age_.erase(it->second.age);
  byToken_.erase(it);
}

void TokenTable::Put(const std::string& token, ResStatus status, int64_t nowMs) {
  if (size_t keep = CutAtCharacter(status.TransLateText, limits_.maxTextBytes);
      keep < status.TransLateText.size()) {
    Log().Printf(LOG_LEVEL_WARN, -1, "Scenario token [{}]: relay text of {} bytes cut to {}",
                 LogText(token), status.TransLateText.size(), keep);
    status.TransLateText.resize(keep);
  }
  Erase(token);  // replaced as a whole; the old record's text no longer counts
  // List order is update order, so if the front has not expired, nothing behind it has.
  while (!age_.empty()) {
    auto oldest = byToken_.find(age_.front());
    if (Expired(oldest->second, nowMs)) {
      Drop(oldest, "expired");
    } else if (byToken_.size() >= limits_.maxTokens) {
      Drop(oldest, "the table is full, the oldest token makes room");
    } else if (textBytes_ + status.TransLateText.size() > limits_.maxTotalTextBytes) {
      Drop(oldest, "the relay texts are at their limit, the oldest token makes room");
    } else {
      break;
    }
  }
  age_.push_back(token);
  textBytes_ += status.TransLateText.size();
  byToken_[token] = Entry{std::move(status), nowMs, std::prev(age_.end())};
}

}  // namespace vek
