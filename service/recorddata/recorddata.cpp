#include "recorddata/recorddata.h"

#include <charconv>

#include "recorddata/byte_order.h"

namespace vek {

namespace {

std::string DecimalText(uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold any 64-bit value
  return std::string(buf, end);
}

}  // namespace

VoiceDataHDR NewVoiceDataHDR(std::span<const uint8_t> packet) {
  VoiceDataHDR hdr;
  const std::size_t size = packet.size();
  const uint8_t* p = packet.data();
  // The first four fields are filled together or not at all: with 17 bytes even ServerID stays 0.
  if (size >= vcSEQUENCE_LEN) {
    hdr.ServerID = LoadLE<uint16_t>(p + vcSERVERID_POS);
    hdr.CreateTime = LoadLE<int64_t>(p + vcCREATETIME_POS);
    hdr.Station = DecimalText(LoadLE<uint32_t>(p + vcSTATION_POS));
    hdr.Seq = LoadLE<uint32_t>(p + vcSEQUENCE_POS);
  }
  if (size >= vcTYPE_LEN) hdr.Type = p[vcTYPE_POS];
  if (size >= vcCODEC_LEN) {
    // The longest text, "[255]", takes five of the eight bytes; the last is held back for the
    // bracket.
    char buf[8] = {'['};
    char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, p[vcCODEC_POS]).ptr;
    *end++ = ']';
    hdr.Codec.assign(buf, end);
  }
  if (size >= vcPAYLOAD_LEN) {
    hdr.Payload = packet.subspan(vcPAYLOAD_POS, vcPAYLOAD_LEN - vcPAYLOAD_POS);
  }
  return hdr;
}

}  // namespace vek
