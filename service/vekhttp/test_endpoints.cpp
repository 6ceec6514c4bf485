#include "vekhttp/test_endpoints.h"

#include <fmt/format.h>
#include <strings.h>

#include <cstdio>
#include <map>
#include <vector>

#include "vekpacketparser/http_record.h"

namespace vek {

namespace {

bool IsHost(const std::string& name) { return strcasecmp(name.c_str(), "Host") == 0; }

// The request's headers by name (Host is shown apart), each with its values in arrival order.
std::map<std::string, std::vector<std::string>> HeaderMap(const HttpRequest& r) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : r.headers) {
    if (!IsHost(name)) byName[name].push_back(value);
  }
  return byName;
}

std::string ValueList(const std::vector<std::string>& values) {
  return "[" + fmt::format("{}", fmt::join(values, " ")) + "]";
}

long long DeclaredLength(const HttpRequest& r) {
  if (r.contentLength) return static_cast<long long>(*r.contentLength);
  return r.Header("Transfer-Encoding").empty() ? 0 : -1;  // -1: unknown (chunked)
}

void WriteLine(HttpResponse& w, const char* label, const HttpRequest& r) {
  w.status = 200;
  w.Write(std::string(label) + " " + DumpRequest(r) + "\n");
}

}  // namespace

std::string DumpRequest(const HttpRequest& r) {
  std::string header;
  for (const auto& [name, values] : HeaderMap(r)) {
    if (!header.empty()) header += ' ';
    header += name + ":" + ValueList(values);
  }
  return fmt::format(
      "&{{Method:{} URL:{} Proto:{} Header:map[{}] ContentLength:{} Host:{} RemoteAddr:{} "
      "RequestURI:{}}}",
      r.method, r.target, r.proto, header, DeclaredLength(r), r.Header("Host"), r.remoteAddr,
      r.target);
}

void TTSFunc1(HttpResponse& w, const HttpRequest& r) {
  HTTP record;
  if (VekErr err = record.GetPacketData(&r)) err.Print();
  WriteLine(w, "TTS func 1", r);
}

void TTSFunc2(HttpResponse& w, const HttpRequest& r) { WriteLine(w, "TTS func 2", r); }

void TTSFunc3(HttpResponse& w, const HttpRequest& r) {
  WriteLine(w, "TTS func 3", r);
  // The body as declared by Content-Length (the server has already bounded it); a body of unknown
  // length (chunked) is taken whole.
  std::string buf = r.body;
  if (r.contentLength && *r.contentLength < buf.size()) buf.resize(*r.contentLength);
  std::string text = fmt::format("TTS func 3 {} {}\n", r.method, r.target);
  for (const auto& [name, values] : HeaderMap(r)) text += name + " " + ValueList(values) + "\n";
  text += buf + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);  // one write: no interleaving with others
  std::fflush(stdout);
}

void TTSFunc4(HttpResponse& w, const HttpRequest& r) { WriteLine(w, "TTS func 4", r); }

}  // namespace vek
