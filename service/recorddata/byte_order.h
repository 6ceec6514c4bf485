// Little-endian loads and stores for the gateway's records. Every multi-byte integer on the
// gateway link is little-endian whatever the host's byte order, so values are assembled byte by
// byte (the compiler turns this into one move on a little-endian host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vek {

// Reads sizeof(T) bytes at `p` as a little-endian integer. `p` must point at that many bytes.
template <typename T>
T LoadLE(const uint8_t* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}

// Writes `v` as sizeof(T) little-endian bytes at `p`.
template <typename T>
void StoreLE(uint8_t* p, T v) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace vek
