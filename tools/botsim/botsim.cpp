/*
 * Serves scripted conversations over HTTP. A POST reaches Handle, which decodes the body, lets
 * Decide pick the turn and update the call's counters under mu_, logs the request, waits out the
 * turn's delay without holding mu_, and writes the answer with the call's token. Start has to
 * succeed before requests can arrive. Stop wakes the delayed handlers first, because taking the
 * server down waits for them.
 */
#include "botsim.h"

#include "vekbotapi/json_codec.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"
#include "wire.h"

namespace botsim {

namespace {

using vek::json::Quote;

// Turns count from 0 in the code and from 1 in the log: index 1 of 3 gives "turn 2/3", and index 3
// gives "final".
std::string TurnName(size_t index, size_t count) {
  if (index >= count) return "final";
  return "turn " + std::to_string(index + 1) + "/" + std::to_string(count);
}

}  // namespace

BotSim::BotSim(Script script, Options options)
    : script_(std::move(script)), options_(std::move(options)) {}

BotSim::~BotSim() { Stop(); }

std::string BotSim::Start() {
  if (server_) return "already started";
  if (auto err = log_.Open(options_.console, options_.logFile); !err.empty()) return err;
  router_ = std::make_unique<vek::Router>();
  router_->HandleFunc("POST", options_.path,
                      [this](vek::HttpResponse& w, const vek::HttpRequest& r) { Handle(w, r); });
  vek::HttpServerOptions http;
  http.handlerThreads = options_.handlerThreads > 0 ? options_.handlerThreads : 1;
  server_ = std::make_unique<vek::HttpServer>(*router_, http);
  if (vek::VekErr err = server_->Listen(options_.host, options_.port)) {
    // Without a server, Port gives 0 and Stop returns early, so a failed start leaves no thread to
    // join.
    server_.reset();
    return err.Cause();
  }
  serving_ = std::thread([this] {
    vek::VekErr err = server_->Serve();
    if (!err) return;
    log_.Line("serving failed: " + err.Cause());
    if (options_.onServeError) options_.onServeError(err.Cause());
  });
  log_.Line("botsim listening on " + URL() + " with " + std::to_string(script_.turns.size()) +
            " turns");
  return {};
}

void BotSim::Stop() {
  {
    // Set under stopMu_ so that a handler between checking stopping_ and starting to wait cannot
    // miss the notification.
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (!server_) return;
  server_->Stop();
  // The serving thread works through server_, so it must have ended before the reset below.
  if (serving_.joinable()) serving_.join();
  server_.reset();  // waits for handlers, which the wake-up above has released
}

uint16_t BotSim::Port() const { return server_ ? server_->Port() : 0; }

std::string BotSim::URL() const {
  std::string host = options_.host.empty() ? "127.0.0.1" : options_.host;
  return "http://" + host + ":" + std::to_string(Port()) + options_.path;
}

std::optional<CallStats> BotSim::Call(const std::string& callId) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(callId);
  if (it == calls_.end()) return std::nullopt;
  return it->second;
}

size_t BotSim::Requests(const std::string& callId) const {
  // No lock here: Call locks mu_ itself, and one thread must not lock a std::mutex twice.
  auto c = Call(callId);
  return c ? c->requests : 0;
}

size_t BotSim::Calls() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

std::map<std::string, CallStats> BotSim::AllCalls() const {
  std::lock_guard lock(mu_);
  return {calls_.begin(), calls_.end()};
}

// Runs under one lock from lookup to choice, so two requests of a call arriving together get
// successive turns. The returned turn points into script_, which is const, so it stays valid after
// the lock is released.
BotSim::Decision BotSim::Decide(const vek::ProcessBody& b) {
  Decision d;
  std::lock_guard lock(mu_);
  auto it = calls_.find(b.CallID);
  bool restart = it != calls_.end() && b.Method == "INIT" && b.Token.empty();
  if (it == calls_.end()) {
    it = calls_.emplace(b.CallID, CallStats{}).first;
    order_.push_back(b.CallID);
    d.fresh = true;
  } else if (restart) {
    // The call keeps its old place in order_, so starting again does not make it any younger when
    // calls are forgotten.
    it->second = CallStats{};
    d.fresh = d.restarted = true;
  }
  CallStats& c = it->second;
  if (d.fresh) c.token = "botsim-" + std::to_string(++nextToken_);

  ++c.requests;
  if (c.methods.size() < kHeardRequests) {
    c.methods.push_back(b.Method);
    c.talkTexts.push_back(b.TalkText);
  }
  // The first request of a conversation has no token yet; every later one carries ours.
  d.expectedToken = c.requests == 1 ? std::string() : c.token;
  // A call whose very first request already carries a token is a mismatch too, since the expected
  // token is then empty.
  if (b.Token != d.expectedToken) {
    d.tokenMismatch = true;
    ++c.tokenMismatches;
  }
  const auto& turns = script_.turns;
  if (c.nextTurn < turns.size() && !turns[c.nextTurn].heard.empty()) {
    // A step of branches: the first whose words the caller said; none: the final answer.
    size_t end = c.nextTurn;
    // Finds where the step ends. With turns heard=clubs, heard=hearts,spades and heard=* at
    // indexes 1 to 3, end becomes 4; without a heard=* the step ends at the next plain turn or the
    // end of the script.
    while (end < turns.size() && !turns[end].heard.empty()) {
      if (turns[end++].heard == std::vector<std::string>{"*"}) break;  // the step's last branch
    }
    size_t pick = c.nextTurn;
    while (pick < end && !Heard(turns[pick].heard, b.TalkText)) ++pick;
    // The whole step is used up whichever branch answers, so the next request goes on after it.
    c.nextTurn = end;
    if (pick < end) {
      d.index = pick;
      d.turn = &turns[pick];
    } else {
      d.index = turns.size();
      d.turn = &script_.final;
      ++c.finalAnswers;
    }
  } else if (c.nextTurn < turns.size()) {
    d.index = c.nextTurn++;
    d.turn = &script_.turns[d.index];
  } else {
    d.index = script_.turns.size();
    d.turn = &script_.final;
    ++c.finalAnswers;
  }
  if (d.turn->expect != kAnyMethod && d.turn->expect != b.Method) {
    d.methodMismatch = true;
    ++c.methodMismatches;
  }
  d.token = c.token;

  // Forget the oldest calls beyond the limit (the current one is the newest or already known).
  while (calls_.size() > options_.maxCalls && order_.size() > 1) {
    if (order_.front() == b.CallID) break;
    // With maxCalls at 2, a third new call makes three entries, and the front of order_ leaves
    // both containers so that they stay in step.
    calls_.erase(order_.front());
    order_.pop_front();
  }
  return d;
}

bool BotSim::Sleep(std::chrono::milliseconds delay) {
  std::unique_lock lock(stopMu_);
  // wait_for returns the predicate's value, true when stopping, hence the negation; a stop that
  // came before the wait returns at once.
  return !stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

void BotSim::Reject(vek::HttpResponse& w, const vek::HttpRequest& r, const std::string& why) {
  ++malformed_;
  log_.Line("malformed request from " + r.remoteAddr + ": " + Quote(why) + " (answered 400)");
  w.status = 400;
  w.SetHeader("Content-Type", "application/json");
  w.Write(ErrorBody(400, "malformed request: " + why));
}

void BotSim::Handle(vek::HttpResponse& w, const vek::HttpRequest& r) {
  // Counted before decoding and before any delay, so malformed and still waiting requests are
  // included.
  ++total_;
  vek::ProcessBody b;
  if (auto err = DecodeProcessBody(r.body, b)) return Reject(w, r, *err);
  if (b.CallID.empty()) return Reject(w, r, "request has no callId");

  Decision d = Decide(b);
  const size_t count = script_.turns.size();
  std::string who = "callId=" + Quote(b.CallID);
  std::string line = who + " method=" + Quote(b.Method) + " talkText=" + Quote(b.TalkText) +
                     " token=" + Quote(b.Token) + " -> " + TurnName(d.index, count) +
                     " action=" + d.turn->answer.Action;
  if (d.turn->httpStatus != 200) line += " status=" + std::to_string(d.turn->httpStatus);
  if (d.turn->delay.count() > 0) line += " delayMs=" + std::to_string(d.turn->delay.count());
  line += " announceMents=" + Quote(d.turn->answer.AnnounceMents);
  if (d.restarted) log_.Line(who + " INIT without a token: conversation starts again");
  log_.Line(line);
  if (d.tokenMismatch) {
    log_.Line(who + " token mismatch: expected " + Quote(d.expectedToken) + ", request has " +
              Quote(b.Token) + "; answered anyway");
  }
  if (d.methodMismatch) {
    log_.Line(who + " method mismatch: " + TurnName(d.index, count) + " (script line " +
              std::to_string(d.turn->line) + ") expects " + Quote(d.turn->expect) +
              ", request has " + Quote(b.Method) + "; answered with that turn anyway");
  }
  if (d.index == count) log_.Line(who + " script used up: answered with the final END");

  if (d.turn->delay.count() > 0 && !Sleep(d.turn->delay)) {
    w.abandon = true;  // stopping: drop the answer
    return;
  }
  // Works on a copy, because handlers running at once share the script and the token differs from
  // call to call.
  vek::ProcessResp answer = d.turn->answer;
  answer.Token = d.token;
  w.status = d.turn->httpStatus;
  w.SetHeader("Content-Type", "application/json");
  w.Write(MarshalProcessResp(answer));
}

}  // namespace botsim
