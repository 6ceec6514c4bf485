/*
 * Routes call-signal records to sessions by agent name and turns them into session events and
 * voice endpoints. The name table is built once at the start; after that the link tasks call
 * OnRecord, which holds the session's lock from the digit check to the end, so two records for one
 * session cannot interleave. A start puts a fresh endpoint into the session and into the station
 * registry shared with the voice lobby; an end closes it. The registry has its own lock, taken
 * inside the session's. Stop ends the links' tasks before it closes the endpoints still open.
 */
#include "vekintake/vekintake.h"

#include <fmt/format.h>

#include <algorithm>

#include "vekevent/vekevent.h"
#include "vekintake/intake_impl.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

// The bytes of AgentID: a longer AGENT name can never equal a record's agent.
constexpr std::size_t kAgentIdWidth = readcallsignal::AGENTID_LEN - readcallsignal::AGENTID;

}  // namespace

// --- StationRegistry -----------------------------------------------------------------------------

void StationRegistry::Add(const std::shared_ptr<VoiceEndpoint>& ep) {
  if (!ep->Station()) return;  // a station that is not a number is never matched
  std::lock_guard lock(mu_);
  byStation_[*ep->Station()].push_back(ep);
}

void StationRegistry::Remove(const std::shared_ptr<VoiceEndpoint>& ep) {
  if (!ep || !ep->Station()) return;
  std::lock_guard lock(mu_);
  auto it = byStation_.find(*ep->Station());
  if (it == byStation_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), ep), list.end());
  // Drops the empty list too, so the map holds only stations that still have an endpoint.
  if (list.empty()) byStation_.erase(it);
}

std::shared_ptr<VoiceEndpoint> StationRegistry::NewestWaiting(uint32_t station) const {
  std::lock_guard lock(mu_);
  auto it = byStation_.find(station);
  if (it == byStation_.end()) return nullptr;
  // Add appends, so walking backwards meets the newest endpoint first; ones that are no longer
  // waiting are passed over.
  for (auto ep = it->second.rbegin(); ep != it->second.rend(); ++ep) {
    if ((*ep)->Waiting()) return *ep;
  }
  return nullptr;
}

std::vector<int> StationRegistry::OpenSessions(uint32_t station) const {
  std::lock_guard lock(mu_);
  std::vector<int> out;
  auto it = byStation_.find(station);
  if (it == byStation_.end()) return out;
  // The sessions come out oldest first, which lets the caller take the last one as the newest.
  for (const auto& ep : it->second) {
    if (!ep->Finished()) out.push_back(ep->SessionID());
  }
  return out;
}

// --- Intake: routing and call handling ----------------------------------------------------------

Intake::Intake(const ServerConfig& server, const std::vector<VekSession*>& sessions,
               IntakeOptions options)
    : server_(server), sessions_(sessions), options_(std::move(options)) {
  // A mutex cannot be moved, so each sits behind a pointer and the vector can grow.
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    sessionMu_.push_back(std::make_unique<std::mutex>());
  }
  current_.resize(sessions_.size());
  digitsDropped_.resize(sessions_.size(), false);
  digitsRefused_.resize(sessions_.size(), false);
}

Intake::~Intake() { Stop(); }

void Intake::BuildRoutes() {
  // The route holds the position in sessions_, not the session ID; the per-session vectors use the
  // same index, so a skipped session still keeps its place.
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    VekSession* session = sessions_[i];
    if (session == nullptr || session->GetAgentConfig() == nullptr) continue;
    const std::string& name = session->GetAgentConfig()->Name;
    const int id = session->GetSessionID();
    if (name.size() > kAgentIdWidth) {
      Log().Printf(LOG_LEVEL_WARN, id,
                   "AGENT name [{}] is longer than the {} bytes of AgentID: no call signal can "
                   "reach session [{}]",
                   LogText(name), kAgentIdWidth, id);
      continue;
    }
    // emplace leaves an existing entry alone, so the first session with a name wins: with names A,
    // B, A at indexes 0, 1, 2, A stays routed to 0 and index 2 gets no call signals.
    auto [it, added] = routes_.emplace(name, i);
    if (!added) {
      const int first = sessions_[it->second]->GetSessionID();
      Log().Printf(LOG_LEVEL_WARN, id,
                   "AGENT name [{}] is used by sessions [{}] and [{}]: call signals go to session "
                   "[{}]",
                   LogText(name), first, id, first);
    }
  }
}

void Intake::OnRecord(const CallSignal& signal) {
  const std::string agent(CutAtZero(signal.AgentID));
  auto route = routes_.find(agent);
  if (route == routes_.end()) {
    Log().Printf(LOG_LEVEL_WARN, -1, "Call signal for unknown agent [{}] dropped", LogText(agent));
    metrics::Metrics().callSignalsRefused.For("unknown_agent").Inc();
    return;
  }
  const std::size_t index = route->second;
  VekSession& session = *sessions_[index];
  const int id = session.GetSessionID();
  const bool start = signal.EventType == "S";
  const bool digit = signal.EventType == "D";
  // Only starts are refused while stopping; digits and ends still pass, so calls already running
  // can finish.
  if (start && refusingCalls_.load()) {
    Log().Printf(LOG_LEVEL_WARN, id, "Call start for agent [{}] refused: the service is stopping",
                 LogText(agent));
    metrics::Metrics().callSignalsRefused.For("stopping").Inc();
    return;
  }

  std::lock_guard lock(*sessionMu_[index]);
  if (digit && !session.IsInCall()) {
    // No dialogue is waiting for digits: they are dropped here, with one line until the next call
    // starts, so that a stream of them can neither grow the session's digit buffer nor the log.
    if (!digitsDropped_[index]) {
      digitsDropped_[index] = true;
      Log().Printf(LOG_LEVEL_WARN, id,
                   "DTMF [{}] for agent [{}] with no call dropped; further digits are dropped "
                   "without a line until the next call starts",
                   LogText(signal.InOut), LogText(agent));
    }
    return;
  }
  // The slot first: when the table is full nothing about the call changes. Digits get at most
  // the session's share of the slots; a call's start and end may take the slots kept for them.
  EventH events;
  auto [slot, err] = events.AllocEventFor(id, signal, digit ? SlotUse::Work : SlotUse::CallEdge);
  if (err != nullptr && digit) {
    // The session is that far behind its digits: these are dropped, with one line a call.
    metrics::Metrics().digitsDropped.Inc();
    if (!digitsRefused_[index]) {
      digitsRefused_[index] = true;
      Log().Printf(LOG_LEVEL_WARN, id,
                   "DTMF [{}] for agent [{}] dropped: the session's {} event slots are all "
                   "taken; further digits are dropped without a line until the next call starts",
                   LogText(signal.InOut), LogText(agent), SessionSlotShare());
    }
    return;
  }
  if (err != nullptr) {
    Log().Print(LOG_LEVEL_ERROR, id, "Response Error");
    // The gateway has ended the call all the same: its voice is not read any further.
    if (!start && !digit) OnCallEnd(index);
    return;
  }
  // The endpoint is swapped in before the event is posted, so the session already has its new
  // voice source when it sees the start.
  if (start) {
    digitsDropped_[index] = false;
    digitsRefused_[index] = false;
    OnCallStart(index, signal);
  }
  if (VekErr posted = events.PostEvent(id, slot)) {
    events.RemoveEvent(slot).IgnoreError();  // the slot was never posted: it is ours
    Log().Printf(LOG_LEVEL_ERROR, id, "Response Error - {}", posted.Cause());
  }
  // For an end the order is reversed: the event is queued before closing the endpoint makes a
  // waiting read fail. The voice is closed even if posting failed. Any type other than S or D
  // counts as an end here.
  if (!start && !digit) OnCallEnd(index);
}

void Intake::OnCallStart(std::size_t index, const CallSignal& signal) {
  VekSession& session = *sessions_[index];
  const int id = session.GetSessionID();
  // This must come before OpenSessions below; otherwise a repeated start on the same station would
  // find this session's own old endpoint and warn about it.
  CloseVoice(index);
  if (session.GetWSConn()) CloseAgentAssist(session);  // the previous call never ended

  const std::string stationText(CutAtZero(signal.Station));
  const std::optional<uint32_t> station = StationNumber(stationText);
  if (!station) {
    Log().Printf(LOG_LEVEL_WARN, id, "Station [{}] is not numeric: no voice can reach this call",
                 LogText(stationText));
  } else {
    std::vector<int> others = stations_.OpenSessions(*station);
    if (!others.empty()) {
      // If sessions 0 and 2 are open on the station when session 3 starts, others is {0, 2}: the
      // line names 2 as the other call and 3 as the one that gets the voice.
      Log().Printf(LOG_LEVEL_WARN, id,
                   "Station [{}] is also in a call on session [{}]: its voice goes to the newest "
                   "call, on session [{}]",
                   stationText, others.back(), id);
    }
  }
  // A station that is not numeric still gets an endpoint, so the session has a voice source; the
  // registry just does not list it.
  auto endpoint = std::make_shared<VoiceEndpoint>(station, id, options_.voiceIdle);
  stations_.Add(endpoint);
  current_[index] = endpoint;
  session.SetVoiceNeter(endpoint);

  if (session.IsTranscription() && options_.agentAssist.open) {
    session.SetWSConn(options_.agentAssist.open(session, signal));
    // open may return null, so only a real connection is counted; CloseAgentAssist takes the same
    // one off the gauge again.
    if (session.GetWSConn()) metrics::Metrics().assistConnectionsOpened.Inc();
    if (session.GetWSConn()) metrics::Metrics().assistConnectionsOpen.Add(1);
  }
  session.BeginCall();
}

// Harmless when nothing is open: both closing steps return early if the session holds no endpoint
// or connection.
void Intake::OnCallEnd(std::size_t index) {
  CloseVoice(index);
  VekSession& session = *sessions_[index];
  if (session.IsTranscription()) CloseAgentAssist(session);
}

void Intake::CloseVoice(std::size_t index) {
  std::shared_ptr<VoiceEndpoint> endpoint = std::move(current_[index]);
  current_[index] = nullptr;
  if (!endpoint) return;
  // Taken out of the registry before it is closed, so a new station lookup cannot return an
  // endpoint that is about to close.
  stations_.Remove(endpoint);
  endpoint->Close().IgnoreError();  // a waiting ReadAsync fails, so the voice task ends
}

void Intake::CloseAgentAssist(VekSession& session) {
  std::shared_ptr<AgentAssistConn> conn = session.GetWSConn();
  if (!conn) return;
  metrics::Metrics().assistConnectionsOpen.Add(-1);
  // Cleared before the close callback runs, while conn keeps the connection alive for it; a second
  // call finds null and leaves the gauge alone.
  session.SetWSConn(nullptr);
  if (options_.agentAssist.close) options_.agentAssist.close(session, conn);
}

void Intake::Stop() {
  {
    std::lock_guard lock(stopMu_);
    // A repeated call, such as the destructor's after an explicit Stop, ends here. The flag also
    // makes Track refuse links accepted from now on.
    if (stopping_) return;
    stopping_ = true;
  }
  // Needs the loop still running, since it posts the closing there and waits for it; the loop is
  // stopped only further down.
  CloseListeners();
  std::set<std::shared_ptr<VekTCPNet>> live;
  {
    std::lock_guard lock(stopMu_);
    live.swap(live_);
  }
  // Closing a link makes its task's blocked read fail; without that JoinAll would wait forever. It
  // is done outside stopMu_, which the ending tasks need for Untrack.
  for (const auto& link : live) link->Close().IgnoreError();
  tasks_.JoinAll();
  if (loop_) loop_->Stop();
  // With the tasks joined, no record can open another endpoint behind this loop.
  for (std::size_t i = 0; i < current_.size(); ++i) {
    std::lock_guard lock(*sessionMu_[i]);
    CloseVoice(i);
  }
}

// The intake is returned even if a listener could not be opened, so the caller must check Error().
// It keeps a reference to sessions, which must outlive it and keep its size.
std::unique_ptr<CallIntake> StartCallIntake(const ServerConfig& server,
                                            const std::vector<VekSession*>& sessions,
                                            IntakeOptions options) {
  auto intake = std::make_unique<Intake>(server, sessions, std::move(options));
  intake->Start();
  return intake;
}

}  // namespace vek
