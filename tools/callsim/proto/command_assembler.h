// One command connection from the service, as the gateway reads it: the 86-byte command record,
// then the audio it announces. The transport (a thread per connection, or an event loop) feeds
// the bytes as they arrive and gets the command back once it is to be handed over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace callsim {

inline constexpr std::size_t kCommandRecordLen = 86;

struct ReceivedCommand {
  std::array<uint8_t, kCommandRecordLen> record{};  // the raw record (zeros past a short one)
  uint32_t command = 0;
  uint32_t resultCode = 0;
  uint64_t payloadLen = 0;
  std::string agentName;  // the record's text fields, cut at their first zero byte
  std::string telNo;
  std::vector<uint8_t> audio;   // every byte after the record
  std::size_t recordBytes = 0;  // bytes of the record that arrived (86 unless cut short)
  bool peerClosed = false;      // the service closed the connection before the hand-over
  bool timedOut = false;        // the idle time-out ended the wait

  // The record arrived whole and exactly payloadLen bytes of audio followed it.
  bool Complete() const { return recordBytes == kCommandRecordLen && audio.size() == payloadLen; }
};

class CommandAssembler {
 public:
  // `handOverWhenComplete`: hand the command over as soon as the record and payloadLen bytes of
  // audio are in (the service keeps the link open after the audio); otherwise only at the end of
  // the connection, with everything that arrived.
  explicit CommandAssembler(bool handOverWhenComplete)
      : handOverWhenComplete_(handOverWhenComplete) {}

  // Takes the next bytes of the connection. Returns the command when it is complete and is handed
  // over now; bytes after the hand-over are only counted (TakeSurplus).
  std::optional<ReceivedCommand> Feed(std::span<const uint8_t> bytes);
  // The connection ended: the command as it stands, unless it was handed over already or nothing
  // arrived (a silent connection that timed out is still reported).
  std::optional<ReceivedCommand> End(bool peerClosed, bool timedOut);

  bool HandedOver() const { return handedOver_; }
  // Surplus audio bytes counted since the last call.
  uint64_t TakeSurplus();

 private:
  const bool handOverWhenComplete_;
  ReceivedCommand cmd_;
  bool handedOver_ = false;
  uint64_t surplus_ = 0;
};

}  // namespace callsim
