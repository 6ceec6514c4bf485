// A streaming recognition server for tests and demos. It reads a client's header block, audio
// blocks and final block (see request_parser.h), then answers with a 4-byte head (int16 code,
// int16 size) and the text, following a script: slow answers, replies written in pieces, early
// hang-ups.
//
//   zepsim::Server sim({.code = 1, .text = "0123456789"});
//   sim.Start();                      // 127.0.0.1, a free port
//   ... connect to sim.port() ...
//   sim.WaitForExchanges(1, 5s);
//   sim.Exchanges()[0].header;        // what the client sent
//   sim.Stop();                       // also done by the destructor
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zepsim {

// What one connection brought and how it ended.
struct Exchange {
  std::string raw;     // every byte received, in order (the first kMaxRawBytes)
  std::string header;  // the header text
  std::string user;    // its USER value
  std::string type;    // its FTYPE value
  std::size_t audioBlocks = 0;
  std::size_t audioBytes = 0;  // audio bytes, block heads not counted
  bool finalSeen = false;
  int speechFrame = 0;         // the final block's int16 after the -1
  std::size_t finalBytes = 0;  // bytes after the final block's head, read until the client closed
  std::size_t replyBytes = 0;  // reply bytes written (head included)
  // Empty when the client sent a whole request and the reply went out as scripted; otherwise why
  // the exchange stopped ("client closed before the final block", "malformed request: ...", ...).
  std::string error;

  static constexpr std::size_t kMaxRawBytes = 1 << 20;
};

struct Script {
  std::int16_t code = 0;
  std::string text = "hello world";
  // When set, gives the reply text from what the client sent (it replaces `text`).
  std::function<std::string(const Exchange&)> textFor{};
  // The size put in the reply head; -1: the text's length.
  int announcedSize = -1;
  // The reply (head and text together) is written in pieces of these sizes, `pieceGap` apart;
  // whatever remains goes in one last piece. Empty: one write.
  std::vector<std::size_t> pieces{};
  std::chrono::milliseconds pieceGap{0};
  // Wait this long after the final block before answering (a slow server).
  std::chrono::milliseconds replyDelay{0};
  // Hang up after writing this many reply bytes (0: before the head); -1: write the whole reply.
  long closeAfterReplyBytes = -1;
  // Hang up as soon as the header block has been read, leaving the rest unread.
  bool hangUpAfterHeader = false;
};

class Server {
 public:
  Server() : Server(Script{}) {}
  explicit Server(Script script);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on host:port (port 0: a free port) and serves each connection in a task of its own.
  // Returns false, with the reason in *error when given, if it cannot listen.
  bool Start(const std::string& host = "127.0.0.1", std::uint16_t port = 0,
             std::string* error = nullptr);
  // The port listened on, once started.
  std::uint16_t port() const { return port_; }
  // Closes the listener, ends every connection and waits for their tasks. Safe to call twice.
  void Stop();

  // Applies to connections accepted from now on.
  void SetScript(Script script);
  // How long a connection waits for the client's next bytes before giving up (default 10 s).
  void SetIoTimeout(std::chrono::milliseconds timeout);
  // Connections beyond this many at once are closed at once (default 64).
  void SetMaxConnections(std::size_t count);
  // Called on a connection's task with each exchange as it ends (set before Start).
  void SetOnExchange(std::function<void(const Exchange&)> callback);

  // The exchanges that have ended, in the order they ended.
  std::vector<Exchange> Exchanges() const;
  // Waits until `count` exchanges have ended or `timeout` passes; true in the first case.
  bool WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;

  void AcceptLoop();
  void Admit(int fd);
  void Serve(int fd, Script script);
  void Record(Exchange exchange);

  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd that turns readable when the server stops
  std::uint16_t port_ = 0;
  std::chrono::milliseconds ioTimeout_{10000};
  std::size_t maxConnections_ = 64;
  std::function<void(const Exchange&)> onExchange_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<Exchange> exchanges_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::jthread acceptor_;
};

}  // namespace zepsim
