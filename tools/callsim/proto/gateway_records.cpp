/*
 * Lays out the gateway's two wire records, call signals and voice packets, byte by byte at fixed
 * offsets. CallStart, Dtmf and CallEnd fill a CallSignalFields and pass it to BuildCallSignal,
 * while BuildVoicePackets cuts audio into numbered packets through BuildVoicePacket. Each record
 * starts zeroed, so unused text and payload bytes go out as zeros.
 */
#include "gateway_records.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace callsim {

namespace {

// Cuts longer text at the width and leaves the rest untouched, so the target must already be
// zeroed. A text that fills the field gets no terminator.
void PutText(uint8_t* at, std::size_t width, const std::string& text) {
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

template <typename T>
void PutLE(uint8_t* at, T value) {
  // Made unsigned so that shifting a negative value brings in no sign bits: int16_t -2 is written
  // as FE FF.
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

CallSignalRecord BuildCallSignal(const CallSignalFields& f) {
  // The widths add up to 81 bytes: 13 + 2 + 16 + 4 + 8 + 1 + 8 + 8 + 1 + 20.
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
  PutText(&r[61], 20, f.custID);
  return r;
}

// '#' and '*' have codes of their own; other characters keep their character code, so '5' is sent
// as 0x35, not 5.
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
  // A digit event carries its key in the inOut byte.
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

VoicePacket BuildVoicePacket(const VoicePacketFields& f, std::span<const uint8_t> payload) {
  VoicePacket p{};
  PutLE(&p[0], f.serverID);
  PutLE(&p[2], f.createTime);
  PutLE(&p[10], f.station);
  PutLE(&p[14], f.seq);
  p[18] = f.type;
  p[19] = f.codec;
  // A short payload leaves zeros at the end, and a long one is cut.
  std::memcpy(&p[20], payload.data(), std::min(payload.size(), VOICE_PAYLOAD_LEN));
  return p;
}

std::vector<VoicePacket> BuildVoicePackets(VoicePacketFields first, std::span<const uint8_t> pcm) {
  std::vector<VoicePacket> out;
  // Rounds up, so one byte beyond a full payload needs a second packet; empty audio gives none.
  out.reserve((pcm.size() + VOICE_PAYLOAD_LEN - 1) / VOICE_PAYLOAD_LEN);
  for (std::size_t at = 0; at < pcm.size(); at += VOICE_PAYLOAD_LEN) {
    out.push_back(
        BuildVoicePacket(first, pcm.subspan(at, std::min(VOICE_PAYLOAD_LEN, pcm.size() - at))));
    // first is a copy, so the caller's sequence number does not move; a caller sending more audio
    // must advance it by the number of packets returned.
    ++first.seq;
  }
  return out;
}

std::array<uint8_t, VOICE_PAYLOAD_LEN> ConstantPayload(int16_t sample) {
  std::array<uint8_t, VOICE_PAYLOAD_LEN> p{};
  for (std::size_t i = 0; i < p.size(); i += 2) PutLE(&p[i], sample);
  return p;
}

}  // namespace callsim
