/*
 * Turns dotted text or raw bytes into a four-byte IPv4 endpoint, and that endpoint into a socket
 * address. Both setters fill the bytes, and String and ResolveVekNetAddr read only those and the
 * port. After SetIPv4String the kept text can differ from the bytes, while SetIPv4 rebuilds it
 * from them.
 */
#include "veknet/veknetaddr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace vek {

namespace {

// A part of the dotted text as a decimal integer with an optional sign; anything else is 0.
int64_t PartNumber(std::string_view part) {
  std::string_view digits = part;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects trailing characters such as 7x, and ec catches numbers beyond int64_t.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

}  // namespace

void VekNetAddr::SetIPv4String(std::string_view ip) {
  IPv4String = std::string(ip);
  std::size_t index = 0;
  std::size_t start = 0;
  while (index < IPv4.size()) {
    std::size_t dot = ip.find('.', start);
    std::string_view part = ip.substr(start, dot == std::string_view::npos ? ip.npos : dot - start);
    // The cast keeps the value modulo 256, so 300 becomes 44 and -1 becomes 255.
    IPv4[index++] = static_cast<uint8_t>(PartNumber(part));
    if (dot == std::string_view::npos) break;
    // After a trailing dot start equals ip.size(), where substr still yields an empty part, stored
    // as 0.
    start = dot + 1;
  }
}

void VekNetAddr::SetIPv4(std::span<const uint8_t> b) {
  for (std::size_t i = 0; i < b.size() && i < IPv4.size(); ++i) IPv4[i] = b[i];
  IPv4String = fmt::format("{}.{}.{}.{}", IPv4[0], IPv4[1], IPv4[2], IPv4[3]);
}

std::string VekNetAddr::String() const {
  return fmt::format("{}.{}.{}.{}:{}", IPv4[0], IPv4[1], IPv4[2], IPv4[3], Port);
}

std::pair<std::optional<VekResolvedAddr>, VekErr> VekNetAddr::ResolveVekNetAddr(
    std::string_view network) const {
  if (network != "tcp" && network != "udp") return {std::nullopt, nullptr};
  // Port is a plain int, so its range is checked before the cast below, which would wrap 65536 to
  // 0.
  if (Port < 0 || Port > 65535) {
    return {std::nullopt,
            VekErr(VEKERRNETResolveAddrError, fmt::format("address {}: invalid port", String()))};
  }
  VekResolvedAddr r;
  r.network = std::string(network);
  r.addr.sin_family = AF_INET;
  r.addr.sin_port = htons(static_cast<uint16_t>(Port));
  std::memcpy(&r.addr.sin_addr.s_addr, IPv4.data(), 4);  // already in network order
  return {r, nullptr};
}

VekNetAddr NewNetAddrWithIPPort(std::string_view ip, int port) {
  VekNetAddr a;
  a.SetIPv4String(ip);
  a.SetPort(port);
  return a;
}

VekNetAddr NetAddrFromSockaddr(const sockaddr_in& sa) {
  VekNetAddr a;
  uint8_t bytes[4];
  std::memcpy(bytes, &sa.sin_addr.s_addr, 4);
  // The address bytes are copied as they lie, already in network order; only the port needs
  // converting.
  a.SetIPv4(bytes);
  a.SetPort(ntohs(sa.sin_port));
  return a;
}

}  // namespace vek
