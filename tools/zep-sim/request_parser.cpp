/*
 * Decodes a request as a state machine: Feed hands incoming bytes to the current stage, which
 * consumes what it can and picks the next one. Fixed-size fields gather in field_ until complete;
 * their handler then decodes them, clears field_ and sets want_ for the variable part that
 * follows. Audio and final payloads are only counted, while the header text is kept for Field to
 * search. A failure moves to kBroken, which no stage leaves.
 */
#include "request_parser.h"

#include <algorithm>

namespace zepsim {
namespace {

int16_t Int16At(const std::string& s, std::size_t at) {
  // Without the unsigned casts a high byte would sign-extend where char is signed. FE FF gives
  // 0xFFFE, which is -2.
  const auto lo = static_cast<uint8_t>(s[at]);
  const auto hi = static_cast<uint8_t>(s[at + 1]);
  return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

int32_t Int32At(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return static_cast<int32_t>(v);
}

}  // namespace

bool RequestParser::Feed(const uint8_t* data, std::size_t n) {
  while (n > 0 && stage_ != Stage::kBroken) {
    switch (stage_) {
      case Stage::kHeaderLength:
        if (TakeField(data, n, 2)) OnHeaderLength();
        break;
      case Stage::kHeaderText: {
        // Here want_ stays the full text length and header_ shows the progress; in kAudio want_
        // itself counts down.
        const std::size_t k = std::min(n, want_ - header_.size());
        header_.append(reinterpret_cast<const char*>(data), k);
        data += k;
        n -= k;
        if (header_.size() == want_) stage_ = Stage::kBlockHead;
        break;
      }
      case Stage::kBlockHead:
        if (TakeField(data, n, 6)) OnBlockHead();
        break;
      case Stage::kAudio: {
        const std::size_t k = std::min(n, want_);
        audioBytes_ += k;
        want_ -= k;
        data += k;
        n -= k;
        if (want_ == 0) stage_ = Stage::kBlockHead;
        break;
      }
      case Stage::kFinal:
        // There is no end to this stage, so bytes behind the payload are counted too.
        finalBytes_ += n;
        n = 0;
        break;
      case Stage::kBroken:
        break;
    }
  }
  return stage_ != Stage::kBroken;
}

bool RequestParser::TakeField(const uint8_t*& data, std::size_t& n, std::size_t size) {
  const std::size_t k = std::min(n, size - field_.size());
  field_.append(reinterpret_cast<const char*>(data), k);
  data += k;
  n -= k;
  return field_.size() == size;
}

void RequestParser::OnHeaderLength() {
  const int len = Int16At(field_, 0);
  field_.clear();
  if (len <= 0 || len > kMaxHeaderText) {
    Fail("bad header length " + std::to_string(len));
    return;
  }
  want_ = static_cast<std::size_t>(len);
  stage_ = Stage::kHeaderText;
}

void RequestParser::OnBlockHead() {
  const int32_t count = Int32At(field_, 0);
  const int frame = Int16At(field_, 4);
  field_.clear();
  // Must come before the range check, which refuses negative counts.
  if (count == -1) {
    finalSeen_ = true;
    speechFrame_ = frame;
    stage_ = Stage::kFinal;
    return;
  }
  if (count < 0 || count > kMaxAudioBytes) {
    Fail("bad block head: count " + std::to_string(count));
    return;
  }
  ++audioBlocks_;
  want_ = static_cast<std::size_t>(count);
  stage_ = want_ > 0 ? Stage::kAudio : Stage::kBlockHead;
}

void RequestParser::Fail(std::string why) {
  stage_ = Stage::kBroken;
  error_ = std::move(why);
}

std::string RequestParser::Field(std::string_view key) const {
  std::string_view rest = header_;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // For the last pair amp is npos and substr takes the rest. The first matching key wins, and
    // the value may itself contain '=': "USER=a=b" gives "a=b".
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) {
      return std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace zepsim
