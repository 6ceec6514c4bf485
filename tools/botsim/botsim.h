// A bot platform for tests and demos: answers the service's process API from a script (see
// script.h), one conversation per call identifier, many calls at once.
//
//   std::string why;
//   auto script = botsim::ParseScript("INIT STT | Hello\nSTT END | Bye\n", why);
//   botsim::BotSim bot(*script, {.console = false});
//   bot.Start();                 // 127.0.0.1, a free port
//   ... point the service (or NewPostProcess) at bot.URL() ...
//   bot.Requests("call-1");      // requests seen for that call
//   bot.Stop();                  // also done by the destructor
//
// Each call walks the turns in order, one per request. The first answer of a call hands out its
// token ("botsim-<n>"); every later request of the call must carry it, and a request without it is
// logged as a token mismatch and answered all the same. A request whose method is not the one the
// turn expects is logged as a method mismatch and answered with that turn, which is then used up,
// so a script always moves forward. A call that has used up its turns gets the script's final
// "END" answer to every further request. An "INIT" without a token for a known call starts that
// call's conversation again (a new token, the first turn).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "request_log.h"
#include "script.h"

namespace vek {
class HttpServer;
class Router;
struct HttpRequest;
struct HttpResponse;
}  // namespace vek

namespace botsim {

inline constexpr const char* kDefaultPath = "/platform/api/call/process";

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::string path = kDefaultPath;
  bool console = true;       // log each request on standard output
  std::string logFile;       // and append it to this file when not empty
  int handlerThreads = 64;   // requests answered at once; a slow turn holds one for its delay
  size_t maxCalls = 100000;  // conversations kept; beyond this the oldest is forgotten
  // Called (on the serving thread) when the listener fails while serving.
  std::function<void(const std::string&)> onServeError;
};

// What the simulator knows of one call.
struct CallStats {
  std::string token;    // the token handed out in the call's first answer
  size_t requests = 0;  // since the conversation (re)started
  size_t nextTurn = 0;  // index of the turn the next request gets (turns.size(): used up)
  size_t methodMismatches = 0;
  size_t tokenMismatches = 0;
  size_t finalAnswers = 0;  // "END" answers given after the turns were used up
  // The method and talkText of the conversation's first kHeardRequests requests, in order (what a
  // test asserts on).
  std::vector<std::string> methods;
  std::vector<std::string> talkTexts;
};

inline constexpr size_t kHeardRequests = 64;

class BotSim {
 public:
  explicit BotSim(Script script, Options options = {});
  ~BotSim();
  BotSim(const BotSim&) = delete;
  BotSim& operator=(const BotSim&) = delete;

  // Opens the log file, binds the address and serves on a thread of its own. Returns "" or why it
  // could not start. Call once.
  std::string Start();
  // Stops serving: slow turns still waiting are dropped without an answer. Safe to call twice.
  void Stop();

  uint16_t Port() const;
  std::string URL() const;  // "http://<host>:<port><path>"

  std::optional<CallStats> Call(const std::string& callId) const;
  size_t Requests(const std::string& callId) const;  // 0 for an unknown call
  size_t TotalRequests() const { return total_.load(); }
  size_t MalformedRequests() const { return malformed_.load(); }
  size_t Calls() const;
  // Every call known, by call identifier.
  std::map<std::string, CallStats> AllCalls() const;

 private:
  // The answer chosen for one request, worked out under the lock.
  struct Decision {
    const Turn* turn = nullptr;
    size_t index = 0;  // turn number from 0; turns.size() for the final answer
    std::string token;
    std::string expectedToken;
    bool fresh = false;      // the request started a conversation
    bool restarted = false;  // ... of a call already known
    bool tokenMismatch = false;
    bool methodMismatch = false;
  };

  void Handle(vek::HttpResponse& w, const vek::HttpRequest& r);
  Decision Decide(const vek::ProcessBody& b);
  // Waits for `delay`; false when the simulator is stopping.
  bool Sleep(std::chrono::milliseconds delay);
  void Reject(vek::HttpResponse& w, const vek::HttpRequest& r, const std::string& why);

  const Script script_;
  const Options options_;
  RequestLog log_;
  std::unique_ptr<vek::Router> router_;
  std::unique_ptr<vek::HttpServer> server_;
  std::thread serving_;

  mutable std::mutex mu_;  // guards calls_, order_, nextToken_
  std::unordered_map<std::string, CallStats> calls_;
  std::deque<std::string> order_;  // call identifiers by first appearance, for forgetting
  uint64_t nextToken_ = 0;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;

  std::atomic<size_t> total_{0};
  std::atomic<size_t> malformed_{0};
};

}  // namespace botsim
