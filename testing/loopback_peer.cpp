/*
 * Plays the server side of a TCP connection with blocking sockets, where poll puts a time limit on
 * accepting and reading. The constructor sets up one listener that lasts as long as the object,
 * and Accept replaces the current connection, which the sending and reading methods then share.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vektest {

namespace {

// True when `fd` has something to read (data, end of stream or an error) within `timeoutMs`.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

}  // namespace

LoopbackPeer::LoopbackPeer(int backlog) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so bind picks a free one and getsockname writes it back into
  // addr.
  socklen_t len = sizeof addr;
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, backlog) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_ >= 0) close(listen_);
    throw std::runtime_error("loopback peer: no listener");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  CloseServerSide();
  close(listen_);
}

bool LoopbackPeer::Accept(int timeoutMs) {
  CloseServerSide();
  if (!Readable(listen_, timeoutMs)) return false;
  server_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  return server_ >= 0;
}

void LoopbackPeer::Send(std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A single send may take only part of the bytes, so done marks where the next one continues.
    ssize_t n = send(server_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string LoopbackPeer::ReceiveSome(int timeoutMs) const {
  char buf[65536];
  if (!Readable(server_, timeoutMs)) return {};
  ssize_t n = recv(server_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string LoopbackPeer::Received(int quietMs, int maxMs) const {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  char buf[65536];
  // The quiet period starts anew after each read: with quietMs 100, chunks 60 ms apart are joined,
  // while a 150 ms gap ends the collection.
  while (std::chrono::steady_clock::now() < end && Readable(server_, quietMs)) {
    ssize_t n = recv(server_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool LoopbackPeer::ClientClosed(int timeoutMs) const {
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (!Readable(server_, 50)) continue;
    // Bytes still unread are thrown away while looking for the close, so call Received first if
    // they matter.
    if (recv(server_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

void LoopbackPeer::CloseServerSide() {
  if (server_ >= 0) close(server_);
  // With -1 here a second close does nothing, and poll ignores the negative descriptor, so reads
  // just time out.
  server_ = -1;
}

}  // namespace vektest
