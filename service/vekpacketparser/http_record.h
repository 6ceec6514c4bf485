// The HTTP packet record of the packet parsers. Nothing fills it; the first diagnostic HTTP
// endpoint passes a zero record and the request to GetPacketData. Header-only.
#pragma once

#include <any>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vekerror/vekerror.h"

namespace vek {

struct HttpRequest;  // the HTTP server's request (vekhttpserver)

struct HTTP {
  int64_t Method = 0;
  int64_t ContentType = 0;
  int64_t ContentLength = 0;
  std::string Payload;
  std::string Msg;

  // Prints "HTTP.GetPacketData" on its own line to standard output, and "HTTPParser" on the next
  // one when `value` holds an HTTP request (a pointer to HttpRequest). Leaves the record as it is
  // and returns no error.
  VekErr GetPacketData(const std::any& value) {
    const bool isRequest =
        value.type() == typeid(const HttpRequest*) || value.type() == typeid(HttpRequest*);
    // One write, so that the lines of parallel requests do not interleave.
    std::fputs(isRequest ? "HTTP.GetPacketData\nHTTPParser\n" : "HTTP.GetPacketData\n", stdout);
    std::fflush(stdout);
    return nullptr;
  }
};

}  // namespace vek
