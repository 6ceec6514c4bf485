/*
 * Writes call-signal records and voice packets into byte arrays at fixed offsets, with integers in
 * little-endian order whatever the host uses. CallStart, Dtmf and CallEnd fill in the fields of
 * one event and leave the layout to BuildCallSignal. BuildVoicePackets cuts the audio and goes
 * through BuildVoicePacket to WriteVoicePacket, where the packet layout is kept.
 */
#include "gateway_records.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace callsim {

namespace {

// Writes no padding: the rest of the field keeps the zeros the caller put there. A text that fills
// its width has no closing zero.
void PutText(uint8_t* at, std::size_t width, const std::string& text) {
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

template <typename T>
void PutLE(uint8_t* at, T value) {
  // Negative values go out in two's complement: -5 in 64 bits becomes FB followed by seven bytes
  // FF.
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

CallSignalRecord BuildCallSignal(const CallSignalFields& f) {
  CallSignalRecord r{};
  PutText(&r[0], 13, f.channelID);
  PutText(&r[13], 2, f.serverID);
  PutText(&r[15], 16, f.agentID);
  PutText(&r[31], 4, f.station);
  PutLE(&r[35], f.createTime);
  r[43] = f.eventType;
  PutLE(&r[44], f.startTime);
  PutLE(&r[52], f.endTime);
  r[60] = f.inOut;
  // The last field ends at 61 + 20 = 81, which is kCallSignalLen.
  PutText(&r[61], 20, f.custID);
  return r;
}

uint8_t DtmfByte(char digit) {
  if (digit == '#') return 0xFE;
  if (digit == '*') return 0xFF;
  return static_cast<uint8_t>(digit);
}

CallSignalRecord CallStart(const std::string& agentID, const std::string& station,
                           const std::string& custID) {
  CallSignalFields f;
  f.agentID = agentID;
  f.station = station;
  f.custID = custID;
  f.eventType = 'S';
  return BuildCallSignal(f);
}

CallSignalRecord Dtmf(const std::string& agentID, const std::string& station, char digit) {
  CallSignalFields f;
  f.agentID = agentID;
  f.station = station;
  f.eventType = 'D';
  f.inOut = DtmfByte(digit);
  return BuildCallSignal(f);
}

CallSignalRecord CallEnd(const std::string& agentID, const std::string& station) {
  CallSignalFields f;
  f.agentID = agentID;
  f.station = station;
  f.eventType = 'E';
  return BuildCallSignal(f);
}

void WriteVoicePacket(const VoicePacketFields& f, std::span<const uint8_t> payload, uint8_t* out) {
  PutLE(&out[0], f.serverID);
  PutLE(&out[2], f.createTime);
  PutLE(&out[10], f.station);
  PutLE(&out[14], f.seq);
  out[18] = f.type;
  out[19] = f.codec;
  const std::size_t n = std::min(payload.size(), kVoicePayloadLen);
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(&out[20], payload.data(), n);
  // Cleared explicitly, as `out` may still hold an earlier packet of a reused buffer.
  std::memset(&out[20 + n], 0, kVoicePayloadLen - n);
}

VoicePacket BuildVoicePacket(const VoicePacketFields& f, std::span<const uint8_t> payload) {
  // Needs no initial value: the 20 header bytes and 320 payload bytes are all written.
  VoicePacket p;
  WriteVoicePacket(f, payload, p.data());
  return p;
}

std::vector<VoicePacket> BuildVoicePackets(VoicePacketFields first, std::span<const uint8_t> pcm) {
  std::vector<VoicePacket> out;
  // Rounded up: 740 bytes give (740 + 319) / 320 = 3 packets.
  out.reserve((pcm.size() + kVoicePayloadLen - 1) / kVoicePayloadLen);
  for (std::size_t at = 0; at < pcm.size(); at += kVoicePayloadLen) {
    out.push_back(
        BuildVoicePacket(first, pcm.subspan(at, std::min(kVoicePayloadLen, pcm.size() - at))));
    // Only the number moves on; the packets share the createTime of `first`.
    ++first.seq;
  }
  return out;
}

std::array<uint8_t, kVoicePayloadLen> ConstantPayload(int16_t sample) {
  std::array<uint8_t, kVoicePayloadLen> p{};
  for (std::size_t i = 0; i < p.size(); i += 2) PutLE(&p[i], sample);
  return p;
}

}  // namespace callsim
