// Base64 as the Google APIs use it: standard alphabet with padding in JSON bodies, and the URL-safe
// alphabet without padding in JSON Web Tokens. The coding itself is OpenSSL's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::gcloud {

std::string Base64Encode(std::span<const uint8_t> bytes);
inline std::string Base64Encode(std::string_view text) {
  return Base64Encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Decodes standard base64 with padding. Nothing when the text has a character outside the
// alphabet (white space included), a length that is not a multiple of four, or misplaced padding.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

// The URL-safe form without padding ("-" and "_" for "+" and "/").
std::string Base64UrlEncode(std::string_view bytes);
// Its inverse; nothing for text that is not URL-safe base64.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace vek::gcloud
