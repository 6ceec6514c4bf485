#include "http_record.h"

#include <cstdio>

#include "http_message.h"

namespace vek {

const VekError* HTTP::GetPacketData(const std::any& value) {
  const bool isRequest = value.type() == typeid(const HttpRequest*) ||
                         value.type() == typeid(HttpRequest*) || value.type() == typeid(HttpRequest);
  // One write, so that lines of parallel requests do not interleave.
  std::fputs(isRequest ? "HTTP.GetPacketData\nHTTPParser\n" : "HTTP.GetPacketData\n", stdout);
  std::fflush(stdout);
  return nullptr;
}

}  // namespace vek
