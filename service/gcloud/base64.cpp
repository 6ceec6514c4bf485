/*
 * Wraps OpenSSL's block coder with exact output sizes and strict input checks. Decoding checks the
 * whole text before OpenSSL sees it, then drops the bytes that only padding produced. The URL-safe
 * pair translates characters and padding around the standard pair, so the same strictness applies
 * to both.
 */
#include "gcloud/base64.h"

#include <openssl/evp.h>

namespace vek::gcloud {
namespace {

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // EVP_EncodeBlock takes an int length: encode in pieces that are a multiple of 3 bytes.
  constexpr size_t kPiece = 3 * (1u << 20);
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - at);
    // EVP_EncodeBlock also writes a terminating zero: the next piece overwrites it, and after the
    // last piece it lands on the string's own terminator.
    written +=
        static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                            bytes.data() + at, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Only the last two places may hold padding. For "YW=I" pad becomes 1, the loop below still
  // checks index 2, and the text is refused.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!InAlphabet(text[i])) return std::nullopt;
  }
  std::vector<uint8_t> out(3 * (text.size() / 4));
  // EVP_DecodeBlock takes an int length and keeps no state between pieces that are whole quads.
  constexpr size_t kPiece = 4 * (1u << 20);
  size_t written = 0;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    size_t n = std::min(kPiece, text.size() - at);
    int got = EVP_DecodeBlock(out.data() + written,
                              reinterpret_cast<const unsigned char*>(text.data() + at),
                              static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<size_t>(got);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(written - pad);
  // For "YWI=" OpenSSL reports 3 bytes and pad is 1, so 2 remain. Empty text gives an empty
  // vector, not nullopt.
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;
    }
  }
  // One leftover character carries 6 bits, too few for a byte, so no padding could complete it.
  if (s.size() % 4 == 1) return std::nullopt;
  while (s.size() % 4 != 0) s += '=';
  auto bytes = Base64Decode(s);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vek::gcloud
