// The intake's two listeners and the task of each connection they accept.
#include <exception>

#include "intake_impl.h"
#include "recorddata.h"
#include "stacktrace.h"
#include "veklog.h"

namespace vek {

namespace {

std::string CauseOf(VekErr err) {
  return err ? err.GetError().value_or(std::string(err.GetMessage())) : std::string();
}

void LogPanic(std::string_view fault) {
  VekLog& log = Log();
  if (LOG_LEVEL_WARN >= log.Level) {  // the stack trace is costly: only for a line that is kept
    log.Printf(LOG_LEVEL_WARN, -1, "PANIC! {}\n{}", fault, StackTrace());
  }
}

// A task that can fault on bad input logs the fault and carries on with the next input.
template <typename Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    LogPanic(e.what());
  }
}

}  // namespace

void Intake::Start() {
  BuildRoutes();
  csListener_ = Listen(config_.Server.CSConfig, "Call signal", csPort_);
  voiceListener_ = Listen(config_.Server.VoiceConfig, "Voice", voicePort_);
  if (csListener_) tasks_.Spawn([this, l = csListener_] { AcceptLoop(l, false); });
  if (voiceListener_) tasks_.Spawn([this, l = voiceListener_] { AcceptLoop(l, true); });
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

void Intake::AcceptLoop(std::shared_ptr<VekTCPNet> listener, bool voice) {
  for (;;) {
    auto [accepted, err] = listener->AcceptLink();
    if (err != nullptr) {
      // Closed by Stop, or a passing shortage (descriptors, memory): wait a little and go on.
      if (!Pause(std::chrono::milliseconds(100))) return;
      Log().Printf(LOG_LEVEL_ERROR, -1, "Accept failed - {}", CauseOf(err));
      continue;
    }
    std::shared_ptr<VekTCPNet> link(std::move(accepted));
    if (!Track(link)) {
      link->Close();
      return;
    }
    bool started = tasks_.Spawn([this, link, voice] {
      if (voice) {
        ServeVoice(link);
      } else {
        ServeCallSignal(link);
      }
    });
    if (!started) {
      Untrack(link);
      link->Close();
      return;
    }
  }
}

void Intake::ServeCallSignal(const std::shared_ptr<VekTCPNet>& link) {
  for (;;) {
    // Records come whenever the gateway has a call event: no deadline, but Stop wakes the read.
    ReadResult record = link->Read(MAX_CALLSIGNAL_PACKET_LEN);
    if (record.err != nullptr) {
      Log().Printf(LOG_LEVEL_INFO, -1, "Call signal link closed - {}", CauseOf(record.err));
      break;
    }
    Guarded([&] {
      CallSignal signal;
      if (VekErr err = signal.Parse(record.data)) {
        LogPanic(err.Cause());
        return;
      }
      OnRecord(signal);
    });
  }
  link->Close();
  Untrack(link);
}

void Intake::ServeVoice(const std::shared_ptr<VekTCPNet>& link) {
  bool attached = false;
  Guarded([&] {
    link->SetDeadlineIn(options_.voiceIdle);
    ReadResult first = link->Read(VOICE_DATA_LEN);
    if (first.err != nullptr) {
      Log().Printf(LOG_LEVEL_DEBUG, -1, "Voice link closed before its first packet - {}",
                   CauseOf(first.err));
      return;
    }
    const VoiceDataHDR hdr = NewVoiceDataHDR(first.data);
    if (hdr.Payload.empty()) Log().Print(LOG_LEVEL_WARN, -1, VEKERRRECORDDATAParsing->GetMessage());
    const std::optional<uint32_t> station = StationNumber(hdr.Station);
    const auto until = std::chrono::steady_clock::now() + options_.voiceBindWait;
    for (;;) {
      // The call start may still be on its way: look again every poll interval.
      if (std::shared_ptr<VoiceEndpoint> ep =
              station ? stations_.NewestWaiting(*station) : nullptr) {
        if (ep->Attach(link, first.data)) {
          attached = true;
          return;
        }
        continue;  // closed meanwhile: look again at once
      }
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Log().Printf(LOG_LEVEL_WARN, -1, "Voice for unknown station [{}] dropped", hdr.Station);
        return;
      }
      if (!Pause(std::min(left, options_.voiceBindPoll))) return;
    }
  });
  Untrack(link);  // from here the endpoint owns the link, and Stop closes it through the endpoint
  if (!attached) link->Close();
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

bool Intake::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(stopMu_);
  stopCv_.wait_for(lock, d, [&] { return stopping_; });
  return !stopping_;
}

}  // namespace vek
