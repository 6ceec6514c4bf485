// Arbitrary bytes as a call-signal record and as a voice packet: no input may crash, read out of
// bounds, or give a payload that lies outside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "recorddata/readcallsignal.h"
#include "recorddata/recorddata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  vek::CallSignal cs;
  vek::VekErr err = cs.Parse(bytes);
  if ((err == nullptr) != (size >= vek::MAX_CALLSIGNAL_PACKET_LEN)) std::abort();
  if (err == nullptr && (cs.ChannelID.size() != 13 || cs.AgentID.size() != 16 ||
                         cs.CustID.size() != 20 || cs.InOut.empty() || cs.InOut.size() > 2)) {
    std::abort();
  }

  vek::VoiceDataHDR h = vek::NewVoiceDataHDR(bytes);
  if (size >= vek::VOICE_DATA_LEN) {
    if (h.Payload.data() != data + 20 || h.Payload.size() != 320) std::abort();
  } else if (!h.Payload.empty()) {
    std::abort();
  }
  return 0;
}
