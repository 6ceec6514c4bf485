// The HTTP packet record of the packet parsers. Nothing fills it; the first diagnostic endpoint
// passes a zero record and the request to GetPacketData.
#pragma once

#include <any>
#include <cstdint>
#include <string>

#include "vekerror.h"

namespace vek {

struct HTTP {
  int64_t Method = 0;
  int64_t ContentType = 0;
  int64_t ContentLength = 0;
  std::string Payload;
  std::string Msg;

  // Prints "HTTP.GetPacketData" on its own line to standard output, and "HTTPParser" on the next
  // one when `value` holds an HTTP request (HttpRequest or a pointer to one). Leaves the record as
  // it is and returns no error.
  const VekError* GetPacketData(const std::any& value);
};

}  // namespace vek
