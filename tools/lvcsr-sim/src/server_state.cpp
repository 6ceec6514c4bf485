/*
 * Holds the script, the request log, the channel records and the counters that all connection
 * threads share. The methods touch this data under mu_ and hand out copies, so a caller can read
 * its result without a lock while other threads go on. The model list is a second copy, taken from
 * the script on first use and then changed by the lexicon calls.
 */
#include "server_state.h"

#include <algorithm>

namespace lvcsrsim {

Script ServerState::script() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy, so a connection can keep using its script after setScript has replaced it.
  return script_;
}

void ServerState::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
  // Makes the next use copy the new script's models, which drops earlier lexicon changes.
  lexiconLoaded_ = false;
}

// Takes no lock itself: its callers already hold mu_, and locking a std::mutex twice in one thread
// is undefined.
void ServerState::loadLexicon() {
  if (!lexiconLoaded_) {
    lexicon_ = script_.models;
    lexiconLoaded_ = true;
  }
}

std::vector<Model> ServerState::models() {
  std::lock_guard<std::mutex> lock(mu_);
  loadLexicon();
  return lexicon_;
}

bool ServerState::addToLexicon(int64_t model, const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard<std::mutex> lock(mu_);
  loadLexicon();
  for (Model& m : lexicon_) {
    if (m.id != model) {
      continue;
    }
    for (KeywordSet& set : m.keywordSets) {
      if (set.name == name) {
        // Entries are appended as they come; duplicates are kept.
        set.entries.insert(set.entries.end(), entries.begin(), entries.end());
        return true;
      }
    }
    // A new set gets the highest id plus one, and at least 1: with ids 1 and 4 it becomes 5.
    int64_t next = 1;
    for (const KeywordSet& set : m.keywordSets) {
      next = std::max(next, set.id + 1);
    }
    m.keywordSets.push_back(KeywordSet{next, name, entries});
    return true;
  }
  return false;
}

bool ServerState::deleteFromLexicon(int64_t model, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  loadLexicon();
  for (Model& m : lexicon_) {
    if (m.id != model) {
      continue;
    }
    const auto before = m.keywordSets.size();
    std::erase_if(m.keywordSets, [&](const KeywordSet& set) { return set.name == name; });
    // The change in size tells whether a set of that name was there.
    return m.keywordSets.size() != before;
  }
  return false;
}

void ServerState::record(const Request& request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(request);
}

size_t ServerState::openChannel(int connection, Utterance* utterance) {
  std::lock_guard<std::mutex> lock(mu_);
  // The channel number is its position in channels_, which updateChannel later uses as an index.
  // Once the utterances run out, the last one repeats: with two scripted, channel 5 plays min(5,
  // 1) = 1.
  const size_t index = channels_.size();
  if (!script_.utterances.empty()) {
    *utterance = script_.utterances[std::min(index, script_.utterances.size() - 1)];
  } else {
    *utterance = Utterance{};
  }
  ChannelRecord record;
  record.connection = connection;
  channels_.push_back(record);
  return index;
}

int ServerState::nextConnection() {
  std::lock_guard<std::mutex> lock(mu_);
  // Numbers start at 1, and the latest number is also the count of connections.
  return ++connections_;
}

void ServerState::handshakeFailed() {
  std::lock_guard<std::mutex> lock(mu_);
  ++handshakeFailures_;
}

void ServerState::log(const std::string& line) const {
  // Runs without mu_, so the callback may be called from several threads at once; options_ is
  // const and needs no lock.
  if (options_.log) {
    options_.log(line);
  }
}

std::vector<Request> ServerState::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<ChannelRecord> ServerState::channels() const {
  std::lock_guard<std::mutex> lock(mu_);
  return channels_;
}

int ServerState::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

int ServerState::handshakeFailures() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handshakeFailures_;
}

}  // namespace lvcsrsim
