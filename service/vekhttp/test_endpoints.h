// The four diagnostic endpoints: each answers 200 with one line, a fixed label, a blank and a dump
// of the request it received.
#pragma once

#include <string>

#include "vekhttpserver/http_message.h"

namespace vek {

// GET /tts/1: also passes the request to the HTTP packet record (GetPacketData).
void TTSFunc1(HttpResponse& w, const HttpRequest& r);
// GET /tts/2
void TTSFunc2(HttpResponse& w, const HttpRequest& r);
// POST /tts/3: also prints the method, address, headers and body to standard output.
void TTSFunc3(HttpResponse& w, const HttpRequest& r);
// POST /tts/4
void TTSFunc4(HttpResponse& w, const HttpRequest& r);

// "&{Method:GET URL:/tts/2?x=1 Proto:HTTP/1.1 Header:map[Accept:[*/*]] ContentLength:0
// Host:127.0.0.1:8080 RemoteAddr:127.0.0.1:50000 RequestURI:/tts/2?x=1}" on one line.
std::string DumpRequest(const HttpRequest& r);

}  // namespace vek
