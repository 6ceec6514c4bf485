// Server control: one administrative command on a connection of its own, through a control
// descriptor made and released by the call. START also reaches a server that refuses TCP
// connections, by a UDP datagram to the same port.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raxonet_internal.h"

namespace raxonet {
namespace {

constexpr char kStartLine[] = "START\r\n";

int FailAfterExit(int descriptor, int code, const char* format) {
  RAXONET_EXIT(descriptor);
  plprintf(kLogError, -1, format, ErrNum(code), ErrText(code));
  errno = code;
  return -1;
}

// The request line of a command; false for a command outside 1..7.
bool ControlLine(int command, int language, char* line, std::size_t size) {
  switch (command) {
    case RAXONET_CONTROL_START:
      std::snprintf(line, size, "START\r\n");
      return true;
    case RAXONET_CONTROL_STOP:
      std::snprintf(line, size, "STOP\r\n");
      return true;
    case RAXONET_CONTROL_RESTART:
      std::snprintf(line, size, "RESTART\r\n");
      return true;
    case RAXONET_CONTROL_EXIT:
      std::snprintf(line, size, "EXIT\r\n");
      return true;
    case RAXONET_CONTROL_STAT:
      std::snprintf(line, size, "STAT\r\n");
      return true;
    case RAXONET_CONTROL_USAGE:
      // A refused language is logged by the check; the command still goes out as asked.
      CheckLanguageSpeakerParameter(&language, -1);
      std::snprintf(line, size, "USAGE %d\r\n", language);
      return true;
    case RAXONET_CONTROL_CHANNEL:
      std::snprintf(line, size, "CHANNEL\r\n");
      return true;
    default:
      return false;
  }
}

// One datagram "START\r\n" to host:port; the outcome is not checked. False when no UDP socket
// could be made. A host name is resolved as for the TCP connect.
bool SendUdpStart(const char* host, const char* port) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::strtol(port, nullptr, 10)));
  bool known = inet_pton(AF_INET, host, &addr.sin_addr) == 1;
  if (!known) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
      addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      known = true;
    }
    if (found != nullptr) freeaddrinfo(found);
  }
  if (known)
    sendto(sock, kStartLine, sizeof kStartLine - 1, MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(sock);
  return true;
}

// Decimal value of the n-th (1-based) space-separated token of a copy of `line`.
bool Token(const char* line, int n, int* value) {
  char copy[kLineSize];
  std::snprintf(copy, sizeof copy, "%s", line);
  char* cursor = nullptr;
  char* token = lstrqstok_r(copy, " ", &cursor);
  for (int i = 1; token != nullptr && i < n; ++i) token = lstrqstok_r(nullptr, " ", &cursor);
  if (token == nullptr) return false;
  *value = ParseDecimal(token);
  return true;
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

extern "C" int RAXONET_CONTROL(const char* host, const char* port, int connectTimeout,
                               int readTimeout, int command, char* result, int resultSize,
                               int language) {
  if (CheckHostPortParameter(host, port) < 0) return -1;
  int d = RAXONET_INIT(-1, -1, host, port, connectTimeout, readTimeout);
  if (d < 0) return -1;
  bool wantsText = command == RAXONET_CONTROL_USAGE || command == RAXONET_CONTROL_CHANNEL;
  // A buffer without room for even its NUL counts as none.
  if (wantsText && (result == nullptr || resultSize < 1))
    return FailAfterExit(d, kEINVAL, "RAXONET_CONTROL: %d: Value is NULL: %s\n");
  char line[64];
  if (!ControlLine(command, language, line, sizeof line))
    return FailAfterExit(d, kEINVAL, "RAXONET_CONTROL: %d: Invalid request: %s\n");

  const TTSNETDB& db = _tnetdb[d];
  int sock = RAXOSOCK_CONNECT(db.pHost, db.pPort, db.nConnTimeout);
  if (sock < 0) {
    int code = errno;
    if (command == RAXONET_CONTROL_START) {
      bool sent = SendUdpStart(db.pHost, db.pPort);
      RAXONET_EXIT(d);
      errno = sent ? 0 : code;
      return sent ? 0 : -1;
    }
    return FailAfterExit(d, code, "RAXONET_CONTROL: %d: connect error: %s\n");
  }

  char reply[kLineSize] = "";
  char* data = nullptr;
  int n = SendSocketCommand(-1, sock, line, nullptr, db.nReadTimeout, reply, nullptr, 0,
                            command == RAXONET_CONTROL_CHANNEL ? &data : nullptr);
  if (n < 0) return FailAfterExit(d, errno, "RAXONET_CONTROL: %d: command send error: %s\n");
  if (command <= RAXONET_CONTROL_EXIT) {
    CloseSocketMultiOS(sock);
    RAXONET_EXIT(d);
    errno = 0;
    return 0;
  }
  if (SendSocketCommand(-1, sock, "QUIT\r\n", nullptr, db.nReadTimeout, nullptr, nullptr, 0,
                        nullptr) < 0) {
    int code = errno;
    std::free(data);
    return FailAfterExit(d, code, "RAXONET_CONTROL: %d: QUIT error: %s\n");
  }
  CloseSocketMultiOS(sock);
  RAXONET_EXIT(d);

  int value = 0;
  if (command == RAXONET_CONTROL_STAT) {
    if (!Token(reply, 2, &value)) value = 4;
  } else if (command == RAXONET_CONTROL_USAGE) {
    // The text after "+OK ", line end included, always NUL-terminated.
    const char* text = reply + std::min<std::size_t>(4, std::strlen(reply));
    std::size_t length =
        std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(resultSize) - 1);
    std::memcpy(result, text, length);
    result[length] = '\0';
  } else {
    if (n == 0 || data == nullptr) {
      plprintf(kLogError, -1, "RAXONET_CONTROL: %d: buffer is NULL: %s\n", ErrNum(kENODATA),
               ErrText(kENODATA));
      errno = kENODATA;
      return -1;
    }
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n),
                                               static_cast<std::size_t>(resultSize) - 1);
    std::memcpy(result, data, length);
    result[length] = '\0';
    std::free(data);
    if (!Token(reply, 3, &value)) value = 0;
  }
  errno = 0;
  return value;
}
