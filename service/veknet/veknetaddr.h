// An IPv4 endpoint: always a dotted IPv4 address and a port. The service never consults a name
// service: addresses are numbers.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vekerror/vekerror.h"

namespace vek {

// An address resolved for one network ("tcp" or "udp"), ready for the socket calls.
struct VekResolvedAddr {
  std::string network;
  sockaddr_in addr{};
};

struct VekNetAddr {
  std::array<uint8_t, 4> IPv4{};  // network order: IPv4[0] is the first number of the text
  std::string IPv4String;         // the dotted text as given, or as built from the bytes
  int Port = 0;

  // Stores `ip` as IPv4String, splits it at "." and stores each part's number (its low 8 bits)
  // at the part's position. A part that is not a decimal number gives 0; parts missing from a
  // short text leave their bytes as they were; parts after the fourth are ignored.
  void SetIPv4String(std::string_view ip);
  // Copies min(b.size(), 4) bytes into IPv4, then rebuilds IPv4String from all four bytes.
  void SetIPv4(std::span<const uint8_t> b);
  void SetPort(int port) { Port = port; }
  // "%d.%d.%d.%d:%d" of the four bytes and the port.
  std::string String() const;

  // Builds the endpoint from the bytes and the port (not from IPv4String) for "tcp" or "udp".
  // Any other network gives neither an address nor an error. A port outside 0..65535 gives
  // VEKERRNETResolveAddrError with the cause attached.
  std::pair<std::optional<VekResolvedAddr>, VekErr> ResolveVekNetAddr(
      std::string_view network) const;
};

// A fresh address filled by SetIPv4String(ip), with `port`.
VekNetAddr NewNetAddrWithIPPort(std::string_view ip, int port);

// The address of a socket address (used for the local and peer addresses of a connection).
VekNetAddr NetAddrFromSockaddr(const sockaddr_in& sa);

}  // namespace vek
