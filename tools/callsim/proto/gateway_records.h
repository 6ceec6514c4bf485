// The gateway's side of the records: builds the call-signal records and voice packets a voice
// gateway sends, byte for byte, with its own layout (independent of the service's parsers, so
// that a mistake on one side shows up against the other).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace callsim {

inline constexpr std::size_t kCallSignalLen = 81;
inline constexpr std::size_t kVoicePacketLen = 340;
inline constexpr std::size_t kVoicePayloadLen = 320;

using CallSignalRecord = std::array<uint8_t, kCallSignalLen>;
using VoicePacket = std::array<uint8_t, kVoicePacketLen>;

// One call event. Text fields are copied as raw bytes, cut to their width and zero-padded.
struct CallSignalFields {
  std::string channelID;  // 13 bytes
  std::string serverID;   // 2 bytes
  std::string agentID;    // 16 bytes
  std::string station;    // 4 bytes
  int64_t createTime = 0;
  uint8_t eventType = 'S';  // 'S' call start, 'D' DTMF digit, anything else call end ('E')
  int64_t startTime = 0;
  int64_t endTime = 0;
  uint8_t inOut = 0;   // the digit of a 'D' event (see DtmfByte)
  std::string custID;  // 20 bytes, the caller's number
};

CallSignalRecord BuildCallSignal(const CallSignalFields& f);

// The InOut byte of a DTMF digit: '#' is 0xFE, '*' is 0xFF, any other digit its own character.
uint8_t DtmfByte(char digit);

// The three events of a call.
CallSignalRecord CallStart(const std::string& agentID, const std::string& station,
                           const std::string& custID);
CallSignalRecord Dtmf(const std::string& agentID, const std::string& station, char digit);
CallSignalRecord CallEnd(const std::string& agentID, const std::string& station);

// Voice packet directions.
inline constexpr uint8_t RX = 0;  // the caller's side
inline constexpr uint8_t TX = 1;  // the other side

struct VoicePacketFields {
  uint16_t serverID = 0;
  int64_t createTime = 0;
  uint32_t station = 0;
  uint32_t seq = 0;
  uint8_t type = RX;
  uint8_t codec = 0;
};

// One packet; `payload` is cut to 320 bytes or zero-padded to it.
VoicePacket BuildVoicePacket(const VoicePacketFields& f, std::span<const uint8_t> payload);
// The same packet written in place at `out` (kVoicePacketLen bytes), for a sender that batches
// packets in one buffer.
void WriteVoicePacket(const VoicePacketFields& f, std::span<const uint8_t> payload, uint8_t* out);

// Splits 16-bit 8 kHz PCM into packets of 20 ms (the last one zero-padded), numbering them from
// first.seq on.
std::vector<VoicePacket> BuildVoicePackets(VoicePacketFields first, std::span<const uint8_t> pcm);

// 20 ms of a constant level: 160 samples of `sample`, little-endian.
std::array<uint8_t, kVoicePayloadLen> ConstantPayload(int16_t sample);

}  // namespace callsim
