/*
 * Moves whole byte counts over a socket, through tlswrap when a TLS head is present and with plain
 * recv and send otherwise. Reads wait in short polls so that a stop request or a silent peer ends
 * them; writes loop until the bytes are out or a call fails. The descriptor is not closed here.
 */
#include "transport.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "tlswrap.h"

namespace lvcsrsim {

namespace {

constexpr int kTickMs = 100;

}  // namespace

// Bytes OpenSSL has already decrypted no longer make the socket readable, so poll alone could wait
// for data that is already here.
bool Transport::pending() const {
  return tls_ != nullptr && tls_->pSSL != nullptr && SSL_pending(tls_->pSSL) > 0;
}

Transport::Status Transport::readExact(char* into, size_t n, const std::atomic<bool>& stop,
                                       int waitMs) {
  size_t got = 0;
  int waited = 0;
  while (got < n) {
    if (stop.load()) {
      return Status::Stopped;
    }
    if (!pending()) {
      pollfd pfd{fd_, POLLIN, 0};
      const int rc = poll(&pfd, 1, kTickMs);
      if (rc < 0 && errno != EINTR) {
        return Status::Closed;
      }
      if (rc <= 0) {
        // An interrupted poll counts as a full tick too. With waitMs 250 the limit is met on the
        // third tick, after about 300 ms.
        waited += kTickMs;
        if (waited >= waitMs) {
          return Status::TimedOut;
        }
        continue;
      }
    }
    waited = 0;
    int64_t rc;
    if (tls_ != nullptr) {
      rc = Read(tls_, into + got, static_cast<int64_t>(n - got));
    } else {
      do {
        rc = recv(fd_, into + got, n - got, 0);
      } while (rc < 0 && errno == EINTR);
    }
    if (rc <= 0) {
      return Status::Closed;
    }
    got += static_cast<size_t>(rc);
  }
  return Status::Ok;
}

bool Transport::writeAll(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int64_t rc;
    if (tls_ != nullptr) {
      rc = Write(tls_, bytes.data() + sent, static_cast<int64_t>(bytes.size() - sent));
    } else {
      do {
        rc = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      } while (rc < 0 && errno == EINTR);
    }
    if (rc <= 0) {
      return false;
    }
    sent += static_cast<size_t>(rc);
  }
  return true;
}

void Transport::hangUp() {
  if (tls_ != nullptr && tls_->pSSL != nullptr) {
    SSL_shutdown(tls_->pSSL);
  }
  shutdown(fd_, SHUT_RDWR);
}

}  // namespace lvcsrsim
