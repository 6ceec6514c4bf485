// Runs `openssl s_server` as an independent TLS peer on a free loopback port. What the test
// writes to its input is sent to the client; closing the input makes it end the connection.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asrtest {

class OpensslServer {
 public:
  struct Config {
    std::string cert;     // PEM certificate (ignored with noCert)
    std::string key;      // PEM key
    bool noCert = false;  // anonymous: no certificate at all (anonymous DH, TLS 1.2)
    std::vector<std::string> extraArgs;
  };

  OpensslServer() = default;
  ~OpensslServer();
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  // Whether the openssl command can be run here.
  static bool available();

  // Starts it and waits until it listens. False with what it printed on failure.
  bool start(const Config& config, std::string* error);
  uint16_t port() const { return port_; }
  // Sends bytes to the connected client (through s_server's input).
  void send(const std::string& bytes);
  // End of input: s_server closes the connection.
  void closeInput();
  // Waits (a few seconds at most) until its output contains `text`.
  bool waitForOutput(const std::string& text);
  std::string output() const;
  void stop();

 private:
  void drain();

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  std::thread reader_;
};

}  // namespace asrtest
