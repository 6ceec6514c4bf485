#include "command_assembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace callsim {

namespace {

uint64_t LE(const uint8_t* p, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

std::string TextUpToZero(const uint8_t* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Fills the decoded fields from the raw record (zeros where it was cut short).
void Decode(ReceivedCommand& c) {
  c.command = static_cast<uint32_t>(LE(&c.record[0], 4));
  c.resultCode = static_cast<uint32_t>(LE(&c.record[4], 4));
  c.payloadLen = LE(&c.record[8], 8);
  c.agentName = TextUpToZero(&c.record[16], 20);
  c.telNo = TextUpToZero(&c.record[36], 50);
}

}  // namespace

std::optional<ReceivedCommand> CommandAssembler::Feed(std::span<const uint8_t> bytes) {
  if (handedOver_) {
    surplus_ += bytes.size();
    return std::nullopt;
  }
  if (cmd_.recordBytes < kCommandRecordLen) {
    std::size_t take = std::min(kCommandRecordLen - cmd_.recordBytes, bytes.size());
    // An empty span may have no data at all: memcpy from a null pointer is undefined even for
    // zero bytes.
    if (take > 0) std::memcpy(&cmd_.record[cmd_.recordBytes], bytes.data(), take);
    cmd_.recordBytes += take;
    bytes = bytes.subspan(take);
    if (cmd_.recordBytes == kCommandRecordLen) {
      Decode(cmd_);
      // The audio announced comes next; one allocation for it (bounded, the length is the peer's).
      cmd_.audio.reserve(static_cast<std::size_t>(std::min<uint64_t>(cmd_.payloadLen, 16 << 20)));
    }
  }
  cmd_.audio.insert(cmd_.audio.end(), bytes.begin(), bytes.end());
  if (handOverWhenComplete_ && cmd_.recordBytes == kCommandRecordLen &&
      cmd_.audio.size() >= cmd_.payloadLen) {
    surplus_ += cmd_.audio.size() - cmd_.payloadLen;
    cmd_.audio.resize(static_cast<std::size_t>(cmd_.payloadLen));
    handedOver_ = true;
    return std::exchange(cmd_, ReceivedCommand{});
  }
  return std::nullopt;
}

std::optional<ReceivedCommand> CommandAssembler::End(bool peerClosed, bool timedOut) {
  if (handedOver_) return std::nullopt;
  cmd_.peerClosed = peerClosed;
  cmd_.timedOut = timedOut;
  if (cmd_.recordBytes == 0 && !timedOut) return std::nullopt;
  Decode(cmd_);
  handedOver_ = true;
  return std::exchange(cmd_, ReceivedCommand{});
}

uint64_t CommandAssembler::TakeSurplus() { return std::exchange(surplus_, 0); }

}  // namespace callsim
