#include "recorddata/responsecs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "recorddata/byte_order.h"

namespace vek {

namespace rs = responsecs;

Response NewResponse(std::string agentName, std::string telNo, int64_t command, int64_t resultCode,
                     int64_t payloadLen) {
  Response r;
  r.agentName = std::move(agentName);
  r.telNo = std::move(telNo);
  // The casts keep the low bits, so -1 becomes 0xFFFFFFFF.
  r.command = static_cast<uint32_t>(command);
  r.resultCode = static_cast<uint32_t>(resultCode);
  r.payloadLen = static_cast<uint64_t>(payloadLen);
  return r;
}

std::array<uint8_t, RESPONSE_DATA_LEN> Response::GetData() const {
  // The zero fill provides the padding, since the copies below write only the text's own bytes.
  std::array<uint8_t, RESPONSE_DATA_LEN> out{};
  StoreLE<uint32_t>(out.data() + rs::COMMAND_POS, command);
  StoreLE<uint32_t>(out.data() + rs::RESULTCODE_POS, resultCode);
  StoreLE<uint64_t>(out.data() + rs::PAYLOADLEN_POS, payloadLen);
  // The smaller length stops a long name from running into telNo; a name of 20 bytes or more
  // leaves no zero terminator.
  std::memcpy(out.data() + rs::AGENTNAME_POS, agentName.data(),
              std::min(agentName.size(), rs::AGENTNAME_LEN - rs::AGENTNAME_POS));
  std::memcpy(out.data() + rs::TELNO_POS, telNo.data(),
              std::min(telNo.size(), rs::TELNO_LEN - rs::TELNO_POS));
  return out;
}

}  // namespace vek
