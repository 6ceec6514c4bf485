/*
 * Finds and replaces headers by scanning the list in order, ignoring case.
 */
#include "vekhttpserver/http_message.h"

#include <strings.h>

namespace vek {

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Equal sizes are required first: strncasecmp alone would let "X-A" match "X-AB".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

void HttpResponse::SetHeader(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    // A replaced header keeps its place and spelling.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace vek
