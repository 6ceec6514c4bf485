// State of a running simulator shared by its connection threads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lvcsr_sock_head.h"
#include "lvcsrsim/server.h"

namespace lvcsrsim {

class ServerState {
 public:
  explicit ServerState(ServerOptions options, Script script)
      : options_(std::move(options)), script_(std::move(script)) {}

  const ServerOptions& options() const { return options_; }
  std::atomic<bool>& stopping() { return stopping_; }

  Script script() const;
  void setScript(Script script);

  void record(const Request& request);
  // Opens a recognition channel for `connection`: its number and the utterance it plays.
  size_t openChannel(int connection, Utterance* utterance);
  // Applies `change` to channel `index` under the lock.
  template <typename F>
  void updateChannel(size_t index, F change) {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < channels_.size()) {
      change(channels_[index]);
    }
  }

  // The server's model list with its keyword sets (a copy of the script's, changed by the
  // common-lexicon requests).
  std::vector<Model> models();
  // Adds entries to keyword set `name` of model `model` (creating the set); false for an unknown
  // model.
  bool addToLexicon(int64_t model, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries);
  // Removes keyword set `name` of model `model`; false when there is none.
  bool deleteFromLexicon(int64_t model, const std::string& name);

  int nextConnection();
  void handshakeFailed();
  void log(const std::string& line) const;

  std::vector<Request> requests() const;
  std::vector<ChannelRecord> channels() const;
  int connections() const;
  int handshakeFailures() const;

 private:
  const ServerOptions options_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  Script script_;
  void loadLexicon();  // under mu_

  std::vector<Request> requests_;
  std::vector<ChannelRecord> channels_;
  bool lexiconLoaded_ = false;
  std::vector<Model> lexicon_;
  int connections_ = 0;
  int handshakeFailures_ = 0;
};

// Serves one accepted connection until the client leaves, the server stops or the connection
// idles out. Closes the descriptor.
void serveConnection(ServerState& state, int fd, LVCSR_SOCK_HEAD* tlsContext);

}  // namespace lvcsrsim
