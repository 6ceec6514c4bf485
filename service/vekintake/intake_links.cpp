// The intake's two listeners on its event loop and the task of each call-signal link.
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>

#include "vekintake/descriptor_budget.h"

#include "recorddata/recorddata.h"
#include "vekintake/intake_impl.h"
#include "veklog/panic.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

std::string CauseOf(VekErr err) {
  return err ? err.GetError().value_or(std::string(err.GetMessage())) : std::string();
}

std::string AddrText(const std::optional<sockaddr_in>& sa) {
  return sa ? NetAddrFromSockaddr(*sa).String() : std::string("?");
}

// "read tcp 127.0.0.1:7001->127.0.0.1:50000: EOF", as a link's read failures are reported.
std::string ReadCause(const TCPConn& conn, const NetError& why) {
  return fmt::format("read tcp {}->{}: {}", AddrText(conn.LocalAddr()), AddrText(conn.RemoteAddr()),
                     why.Text());
}

// A gateway link may be quiet for hours between calls; keep-alive probes tell a quiet link from
// a peer that vanished without closing (a minute of silence, then 6 probes 10 s apart).
void KeepAlive(int fd) {
  int on = 1, idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

void Intake::Start() {
  BuildRoutes();
  std::shared_ptr<VekTCPNet> cs = Listen(server_.CSConfig, "Call signal", csPort_);
  std::shared_ptr<VekTCPNet> voice = Listen(server_.VoiceConfig, "Voice", voicePort_);
  if (!cs && !voice) return;

  const int channels = std::max<int>({1, server_.Channels, static_cast<int>(sessions_.size())});
  const int csCap = cs ? CallSignalMaxConn(server_) : 0;
  const int voiceCap = voice ? VoiceMaxConn(server_, channels) : 0;
  FitDescriptors(csCap + voiceCap, channels);
  csCap_ = csCap;
  connectionCaps_ = csCap + voiceCap;

  loop_ = std::make_unique<EventLoop>(1);
  auto& refused = metrics::Metrics().gatewayConnectionsRefused;
  if (cs) {
    csAddr_ = *cs->laddr;
    csAcceptor_ = Accept(cs,
                         {.what = "Call signal",
                          .setting = "SERVER/CALLSIGNAL maxconn",
                          .cap = csCap,
                          .refused = &refused.For("callsignal"),
                          .makeRoom = [this] { return MakeCallSignalRoom(); }},
                         [this](int fd, ConnSlot slot) { OnCallSignalLink(fd, std::move(slot)); });
  }
  if (voice) {
    voiceAddr_ = *voice->laddr;
    VoiceLobby::Settings lobby;
    lobby.firstPacketWait = options_.voiceIdle;
    lobby.bindWait = options_.voiceBindWait;
    lobby.bindPoll = options_.voiceBindPoll;
    lobby.listenAddr = voiceAddr_;
    lobby_ = std::make_unique<VoiceLobby>(*loop_, 0, stations_, lobby);
    voiceAcceptor_ = Accept(voice,
                            {.what = "Voice",
                             .setting = "SERVER/VOICE maxconn",
                             .cap = voiceCap,
                             .refused = &refused.For("voice"),
                             .makeRoom = nullptr},  // a voice connection waits for its call
                            [this](int fd, ConnSlot slot) { lobby_->Take(fd, std::move(slot)); });
  }
}

std::shared_ptr<VekTCPNet> Intake::Listen(const ListenConfig& where, const char* what, int& port) {
  port = 0;
  if (where.Port == 0 && !options_.zeroPortPicksFree) return nullptr;  // no listener configured
  VekNetAddr addr = NewNetAddrWithIPPort(where.IP.empty() ? "0.0.0.0" : where.IP, where.Port);
  auto link = std::shared_ptr<VekTCPNet>(NewTCP(&addr, nullptr));
  if (VekErr err = link->Listen()) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "{} Listen failed - {}", what, CauseOf(err));
    if (error_ == nullptr) error_ = err;
    return nullptr;
  }
  auto bound = link->ListenerAddr();
  port = bound ? bound->Port : where.Port;
  Log().Printf(LOG_LEVEL_INFO, -1, "{} Listen - {}", what, bound ? bound->String() : addr.String());
  return link;
}

std::unique_ptr<GatewayAcceptor> Intake::Accept(const std::shared_ptr<VekTCPNet>& listener,
                                                GatewayAcceptor::Settings settings,
                                                GatewayAcceptor::OnAccept onAccept) {
  settings.quiet = options_.refusalQuiet;
  const int fd = listener->ReleaseListener();
  if (fd < 0) {  // nothing else uses the listener yet: this does not happen
    Log().Printf(LOG_LEVEL_ERROR, -1, "{} Listen failed - the listener could not be handed over",
                 settings.what);
    return nullptr;
  }
  auto acceptor =
      std::make_unique<GatewayAcceptor>(*loop_, 0, fd, std::move(settings), std::move(onAccept));
  acceptor->Start();
  return acceptor;
}

void Intake::OnCallSignalLink(int fd, ConnSlot slot) {
  auto link = std::make_shared<VekTCPNet>();
  link->conn.VEKTCPConn = std::make_shared<TCPConn>(fd);
  link->laddr = csAddr_;
  link->raddr = link->RemoteAddr();
  KeepAlive(fd);
  if (!Track(link)) {
    link->Close().IgnoreError();
    return;
  }
  auto mark = std::make_shared<UnprovenLink>();
  mark->seq = nextLinkSeq_++;
  mark->link = link;
  mark->since = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(stopMu_);
    unproven_.emplace(mark->seq, mark);
  }
  bool started = tasks_.Spawn([this, link, mark, slot = std::move(slot)]() mutable {
    ServeCallSignal(link, std::move(slot), mark);
  });
  if (!started) {
    Proven(*mark);
    Untrack(link);
    link->Close().IgnoreError();
  }
}

bool Intake::MakeCallSignalRoom() {
  std::shared_ptr<UnprovenLink> oldest;
  {
    std::lock_guard lock(stopMu_);
    if (stopping_ || unproven_.empty()) return false;
    oldest = unproven_.begin()->second;
    unproven_.erase(unproven_.begin());
  }
  oldest->cut.store(true);
  metrics::Metrics().callSignalSilentLinksCut.Inc();
  oldest->link->Close()
      .IgnoreError();  // its task's read fails; the task says why and frees the slot
  return true;
}

void Intake::Proven(const UnprovenLink& mark) {
  std::lock_guard lock(stopMu_);
  unproven_.erase(mark.seq);
}

void Intake::ServeCallSignal(const std::shared_ptr<VekTCPNet>& link, ConnSlot slot,
                             std::shared_ptr<UnprovenLink> mark) {
  TCPConn& conn = *link->conn.VEKTCPConn;
  std::vector<uint8_t> record(MAX_CALLSIGNAL_PACKET_LEN);
  int level = LOG_LEVEL_INFO;
  std::string why;  // why the link closed
  for (;;) {
    // Records come whenever the gateway has a call event: an idle link waits without a deadline
    // (Stop wakes it; keep-alive probes find a peer that vanished). Once a record has begun, its
    // rest must follow within the record wait, so a link stuck mid-record frees its slot.
    conn.SetReadDeadline(std::nullopt);
    TCPConn::IoResult head = conn.ReadSome(record);
    if (!head.Ok()) {
      why = ReadCause(conn, head.error);
      break;
    }
    const auto got = static_cast<std::size_t>(head.n);
    if (got < record.size()) {
      conn.SetReadDeadline(TCPConn::Clock::now() + options_.callSignalRecordWait);
      TCPConn::IoResult rest = conn.ReadFull(std::span(record).subspan(got));
      if (rest.error.fault == NetFault::kTimeout) {
        level = LOG_LEVEL_WARN;
        why = fmt::format("{} of a record's {} bytes, then nothing for {} ms", got, record.size(),
                          options_.callSignalRecordWait.count());
        break;
      }
      if (!rest.Ok()) {
        why = ReadCause(conn, rest.error);
        break;
      }
    }
    Guarded(-1, [&] {
      CallSignal signal;
      if (VekErr err = signal.Parse(record)) {
        LogPanic(-1, err.Cause());
        return;
      }
      if (mark) {  // a gateway's link: it keeps its place however long it is quiet
        Proven(*mark);
        mark.reset();
      }
      OnRecord(signal);
    });
  }
  if (mark && mark->cut.load()) {
    level = LOG_LEVEL_WARN;
    why = fmt::format(
        "no valid record in {} ms: it makes room for a new connection at the cap of {} "
        "(SERVER/CALLSIGNAL maxconn)",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              mark->since)
            .count(),
        csCap_);
  }
  if (mark) Proven(*mark);  // no longer held: nothing to cut
  slot.reset();             // its place under the cap is free as the link closes
  link->Close().IgnoreError();
  Untrack(link);
  Log().Printf(level, -1, "Call signal link closed - {}", why);
}

bool Intake::Track(const std::shared_ptr<VekTCPNet>& link) {
  std::lock_guard lock(stopMu_);
  if (stopping_) return false;
  live_.insert(link);
  return true;
}

void Intake::Untrack(const std::shared_ptr<VekTCPNet>& link) {
  std::lock_guard lock(stopMu_);
  live_.erase(link);
}

void Intake::CloseListeners() {
  if (!loop_) return;
  std::promise<void> closed;
  loop_->Post(0, [&] {
    if (csAcceptor_) csAcceptor_->Close();
    if (voiceAcceptor_) voiceAcceptor_->Close();
    if (lobby_) lobby_->CloseAll();
    closed.set_value();
  });
  closed.get_future().wait();
}

}  // namespace vek
