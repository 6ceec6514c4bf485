#include "server_state.h"

#include <algorithm>

namespace lvcsrsim {

Script ServerState::script() const {
  std::lock_guard<std::mutex> lock(mu_);
  return script_;
}

void ServerState::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void ServerState::record(const Request& request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(request);
}

size_t ServerState::openChannel(int connection, Utterance* utterance) {
  std::lock_guard<std::mutex> lock(mu_);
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
  return ++connections_;
}

void ServerState::handshakeFailed() {
  std::lock_guard<std::mutex> lock(mu_);
  ++handshakeFailures_;
}

void ServerState::log(const std::string& line) const {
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
