/*
 * Translates fault names to values and back through one table, and builds a complete scripted
 * utterance from a word list.
 */
#include "lvcsrsim/script.h"

#include <utility>

namespace lvcsrsim {

namespace {

constexpr std::pair<const char*, Fault> kFaultNames[] = {
    {"none", Fault::None},           {"nack", Fault::Nack},           {"error", Fault::Error},
    {"silent", Fault::Silent},       {"garbage", Fault::Garbage},     {"empty", Fault::Empty},
    {"truncated", Fault::Truncated}, {"malformed", Fault::Malformed}, {"hangup", Fault::HangUp},
};

}  // namespace

std::optional<Fault> faultFromName(const std::string& name) {
  for (const auto& [text, fault] : kFaultNames) {
    if (name == text) {
      return fault;
    }
  }
  return std::nullopt;
}

const char* faultName(Fault fault) {
  for (const auto& [text, f] : kFaultNames) {
    if (f == fault) {
      return text;
    }
  }
  // A value that is not in the table reads as "none".
  return "none";
}

Utterance utteranceOf(const std::vector<std::string>& words, int epdAfterChunk) {
  Utterance u;
  u.result = resultFromWords(words);
  u.epdAfterChunk = epdAfterChunk;
  u.phonicsJson = words.empty() ? "" : "{\"text\":\"" + u.result.text + "\"}";
  // The mid result holds all words but the last: {"a", "b", "c"} gives "a b". For an empty list
  // nothing is subtracted, because stepping back from end() would be undefined there.
  u.mid = resultFromWords(
      std::vector<std::string>(words.begin(), words.end() - (words.empty() ? 0 : 1)));
  return u;
}

}  // namespace lvcsrsim
