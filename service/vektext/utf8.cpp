#include "vektext/utf8.h"

namespace vek::text {

size_t Utf8Length(std::string_view s, uint32_t* codePoint) {
  if (s.empty()) return 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(0);
  size_t length = 0;
  uint32_t lowest = 0;
  uint32_t value = 0;
  if (b < 0x80) {
    length = 1, value = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, lowest = 0x80, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, lowest = 0x800, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, lowest = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at(k) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  if (codePoint != nullptr) *codePoint = value;
  return length;
}

}  // namespace vek::text
