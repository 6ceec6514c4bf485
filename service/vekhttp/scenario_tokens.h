// The scenario bot's records per conversation token. Tokens arrive in requests from anyone who
// can reach the HTTP port, so the table is bounded: a record expires when it has not been
// updated for TokenLimits::expiry, the oldest record makes room when the table is full, and the
// relay texts waiting in the records are bounded per token and in total.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace vek {

// What the bot keeps per token. Only Count and TransLateText are read back.
struct ResStatus {
  int64_t Count = 0;   // number of updates
  std::string Status;  // a scenario method
  int64_t NotUnderstand = 0;
  int64_t PreEventNum = 0;
  int64_t PreEventNum2 = 0;
  int64_t LoopCount = 0;
  std::string TransLateText;  // text waiting to be spoken in this conversation

  bool operator==(const ResStatus&) const = default;
};

struct TokenLimits {
  // As long as a call session may stay idle: a conversation quiet for longer has ended.
  std::chrono::milliseconds expiry = std::chrono::hours(1);
  size_t maxTokens = 10000;
  // A relay text longer than this is cut (at a character boundary) before it is queued.
  size_t maxTextBytes = 64 * 1024;
  // The relay texts of all tokens together; the oldest records make room.
  size_t maxTotalTextBytes = 16 * 1024 * 1024;
};

// Not locked: the scenario bot holds its lock around each call.
class TokenTable {
 public:
  explicit TokenTable(TokenLimits limits) : limits_(limits) {}

  // The token's record, or a zero record for an unknown (or expired) token.
  ResStatus Get(const std::string& token, int64_t nowMs) const;
  // Stores the record, replacing the previous one, after dropping expired records and, when the
  // table or its texts would pass their bounds, the oldest ones (each drop is logged).
  void Put(const std::string& token, ResStatus status, int64_t nowMs);
  // Forgets the token (its conversation has ended).
  void Erase(const std::string& token);

  size_t Size() const { return byToken_.size(); }
  size_t TextBytes() const { return textBytes_; }

 private:
  struct Entry {
    ResStatus status;
    int64_t updatedMs = 0;
    std::list<std::string>::iterator age;  // place in age_
  };
  bool Expired(const Entry& e, int64_t nowMs) const;
  void Drop(std::unordered_map<std::string, Entry>::iterator it, const char* why);

  const TokenLimits limits_;
  std::unordered_map<std::string, Entry> byToken_;
  std::list<std::string> age_;  // tokens, least recently updated first
  size_t textBytes_ = 0;
};

}  // namespace vek
