/*
 * Writes an HttpResponse as HTTP/1.1 bytes straight into the caller's buffer when it is simple
 * enough, and otherwise returns false. Plain decides this before the first byte is appended, so on
 * false the buffer is unchanged and the answer can be serialized another way.
 */
#include "vekhttpserver/http_answer.h"

#include <ostream>  // the Beast header below needs it and does not include it

#include <strings.h>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <string_view>

namespace vek {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Equal sizes are checked first because strncasecmp gets a single length for both views, which
  // need not end in a null.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Headers the general serializer sets or rewrites itself.
bool Rewritten(std::string_view name) {
  return SameName(name, "Connection") || SameName(name, "Content-Length") ||
         SameName(name, "Transfer-Encoding");
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Plain(const HttpResponse& answer, bool& hasType) {
  // 1xx, 204 and 304 answers carry no body, so the body and length written by AppendAnswer would
  // not fit them.
  if (answer.status < 200 || answer.status > 999 || answer.status == 204 || answer.status == 304)
    return false;
  const auto& headers = answer.headers;
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (Rewritten(name)) return false;
    if (!value.empty() && (Blank(value.front()) || Blank(value.back()))) return false;
    // Names are compared without case, so "X-A" and "x-a" count as a repeat.
    for (size_t j = 0; j < i; ++j) {
      if (SameName(headers[j].first, name)) return false;
    }
    if (SameName(name, "Content-Type")) hasType = true;
  }
  return true;
}

void AppendNumber(std::string& out, uint64_t n) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

bool AppendAnswer(std::string& out, const HttpResponse& answer, bool keepAlive) {
  bool hasType = false;
  if (!Plain(answer, hasType)) return false;
  namespace http = boost::beast::http;
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<uint64_t>(answer.status));
  out += ' ';
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(answer.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : answer.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!hasType && !answer.body.empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
  // HTTP/1.1 connections persist by default, so only closing has to be announced.
  if (!keepAlive) out += "Connection: close\r\n";
  out += "Content-Length: ";
  AppendNumber(out, answer.body.size());
  out += "\r\n\r\n";
  out += answer.body;
  return true;
}

}  // namespace vek
