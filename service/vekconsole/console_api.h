// The console's handlers on a router of its own: the query API of the call records (JSON), the
// live events (server-sent events) and the console page. Every /api request carries the bearer
// token when one is configured ("Authorization: Bearer <token>", or "?token=" where a browser
// cannot set headers: EventSource, <audio>); it is compared in constant time. Bad parameters get
// 400 with {"error": "..."}.
//
//   GET /api/calls                       filters from, to (ms), caller, agent, endCause, text;
//                                        limit (1..500, 50); cursor (from "next"); newest first
//   GET /api/calls/{id}                  the call (record id or bot call id) with its turns
//   GET /api/calls/{id}/turns/{n}/audio  the turn's saved utterance as WAV
//   GET /api/sessions                    the pool now
//   GET /api/minutes                     from, to (ms): calls and the callers' mean wait per minute
//   GET /api/live                        call-started, turn, barge-in, call-ended events
//   GET /console                         the page (its script and style under /console/)
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "vekconsole/live_feed.h"
#include "vekhttpserver/router.h"
#include "vekrecords/record_store.h"

namespace vek::console {

struct ConsoleOptions {
  std::string token;  // empty: no token asked (loopback only, checked at start-up)
  // A new store on the records' database (opened by the console); none: no records kept, the
  // call queries answer 503.
  std::function<std::unique_ptr<records::RecordStore>()> newStore;
  LiveFeed* feed = nullptr;
  // The pool now, as a JSON list.
  std::function<nlohmann::ordered_json()> sessions;
  int maxLiveStreams = 16;
};

class Console;

// Registers the handlers into `router`; the returned object owns their state and must outlive
// the server that serves the router.
std::shared_ptr<Console> RegisterConsole(Router& router, ConsoleOptions options);

// True when `given` equals `want`, in a time that depends on their lengths only.
bool TokenMatches(std::string_view given, std::string_view want);

// "a%20b+c" -> "a b c".
std::string UrlDecode(std::string_view text);

// The 44-byte WAV head of `dataBytes` bytes of 16-bit mono PCM at `rate`.
std::string WavHeader(uint32_t dataBytes, uint32_t rate);

}  // namespace vek::console
