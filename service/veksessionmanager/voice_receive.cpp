// The voice receive task of a call: reads the call's voice packets, feeds each direction's
// utterance detector and acts on every finished utterance. It runs beside the session loop and
// works on its own references to the endpoint and the detectors, so a new call on the session
// never pulls them from under it; it ends when the call is no longer active or a read fails.
#include <cstdio>
#include <thread>

#include "recorddata.h"
#include "session.h"
#include "session_text.h"
#include "stacktrace.h"
#include "veklog.h"
#include "vekmetrics.h"

namespace vek {

namespace {

// Counts a packet from the gateway under its direction (the type byte: 0 the caller, 1 the other
// side; anything else is "other").
void CountPacket(const std::vector<uint8_t>& bytes) {
  const size_t direction = bytes.size() > vcTYPE_POS ? bytes[vcTYPE_POS] : SIZE_MAX;
  metrics::Metrics().voicePackets.At(direction).Inc();
  metrics::Metrics().voiceBytes.At(direction).Inc(bytes.size());
}

}  // namespace

class VoiceReceiver {
 public:
  explicit VoiceReceiver(VekSession& s)
      : s_(s),
        neter_(s.GetVoiceNeter()),
        rx_(s.STTRx),
        tx_(s.STTTx),
        station_(s.cs ? std::string(CutAtZero(s.cs->Station)) : std::string()),
        action_(s.agentConfig ? s.agentConfig->Action : std::string()),
        agentName_(s.agentConfig ? s.agentConfig->Name : std::string()),
        voiceDir_(s.options_->voiceDir) {}

  void Run() {
    Log().Print(LOG_LEVEL_DEBUG2, s_.ID, "Started RecvVoice");
    while (s_.isStart.load() == 1) {
      if (!neter_) {
        Log().Printf(LOG_LEVEL_ERROR, s_.ID, "Failed to Read VoiceNeter - {}-{}",
                     VEKERRNETReadError->GetMessage(), "no voice endpoint");
        break;
      }
      ReadResult packet = neter_->Read(VOICE_DATA_LEN);
      if (packet.err != nullptr) {
        Log().Printf(LOG_LEVEL_ERROR, s_.ID, "Failed to Read VoiceNeter - {}-{}",
                     packet.err.GetMessage(), packet.err.Cause());
        break;
      }
      CountPacket(packet.data);
      OnPacket(packet.data);
    }
    if (droppedTx_ > 0) {
      Log().Printf(LOG_LEVEL_DEBUG2, s_.ID, "TX packets without a detector dropped: {}",
                   droppedTx_);
    }
    Log().Print(LOG_LEVEL_DEBUG2, s_.ID, "Stoped RecvVoice");
  }

 private:
  void OnPacket(const std::vector<uint8_t>& bytes) {
    if (action_ == "voicegateway" && !s_.isSTTStart.load()) return;  // not listening
    VoiceDataHDR hdr = NewVoiceDataHDR(bytes);
    if (hdr.Payload.empty()) Log().Print(LOG_LEVEL_WARN, -1, VEKERRRECORDDATAParsing->GetMessage());
    if (hdr.Type == VOICE_TYPE_TX) {
      OnTx(hdr);
    } else if (hdr.Type == VOICE_TYPE_RX) {
      OnRx(hdr);
    } else {
      std::printf("Type: uint8, value: %u\n", static_cast<unsigned>(hdr.Type));
      std::fflush(stdout);
    }
  }

  std::string Save(const STT& stt, const std::string& prefix) const {
    return stt.Save(prefix, voiceDir_);
  }

  void OnTx(const VoiceDataHDR& hdr) {
    if (!tx_) {
      // A bot dialogue has no detector for the other side: the packet is dropped and counted.
      ++droppedTx_;
      s_.droppedTx_.fetch_add(1);
      return;
    }
    STTOutcome out = tx_->Feed(hdr);
    if (out.err == VEKERRSTTOK) {
      std::string path = Save(*tx_, station_ + "-TX-");
      int64_t length = tx_->GetVoiceBufCur();
      tx_->Close();
      int64_t seq = s_.txSeq.fetch_add(1) + 1;
      SendToAgentAssist("TX", out.text, seq);
      Log().Printf(LOG_LEVEL_INFO, s_.ID, "[{}]TX Recog Result> {}, PCM({:.6f}), BufLen({}) {}",
                   s_.taskID.load(), LogText(out.text), out.rms, length, path);
    } else if (out.err == VEKERRSTTFail || out.err == VEKERRSTTFailEmpty) {
      std::string cause = out.err.Cause();
      Log().Printf(LOG_LEVEL_WARN, s_.ID, "Tx STT Failed - {}", cause);
      if (out.err == VEKERRSTTFail) {
        std::string path = Save(*tx_, station_ + "-TX-Fail-");
        if (path.empty()) {
          Log().Printf(LOG_LEVEL_INFO, s_.ID, "TX Recog Failed> {}-{}, PCM({:.6f})>",
                       out.err.GetMessage(), cause, out.rms);
        } else {
          Log().Printf(LOG_LEVEL_INFO, s_.ID, "TX Recog Failed> {}-{}, PCM({:.6f})> {}",
                       out.err.GetMessage(), cause, out.rms, path);
        }
      }
      tx_->Close();
    }
  }

  void OnRx(const VoiceDataHDR& hdr) {
    if (!rx_) return;
    const int64_t heardAt = metrics::SteadyNanos();  // the end of speech, if this packet ends it
    STTOutcome out = rx_->Feed(hdr);
    if (out.err == VEKERRSTTOK || out.err == VEKERRSTTFail || out.err == VEKERRSTTFailEmpty)
      s_.heardAt_.store(heardAt);
    if (out.err == VEKERRSTTOK) {
      s_.isSTTStart.store(false);  // a dialogue stops listening after each utterance
      std::string path = Save(*rx_, station_ + "-RX-");
      int64_t length = rx_->GetVoiceBufCur();
      rx_->Close();
      if (action_ == "voicecapture") {
        int64_t seq = s_.rxSeq.fetch_add(1) + 1;
        SendToAgentAssist("RX", out.text, seq);
      } else if (action_ == "voicegateway") {
        if (!PostResult(out.text, VEKERRSTTOK)) return;
      }
      if (path.empty()) {
        Log().Printf(LOG_LEVEL_INFO, s_.ID, "[{}]RX Recog Result> {}, PCM({:.6f}), BufLen({})",
                     s_.taskID.load(), LogText(out.text), out.rms, length);
      } else {
        Log().Printf(LOG_LEVEL_INFO, s_.ID, "[{}]RX Recog Result> {}, PCM({:.6f}), BufLen({}) {}",
                     s_.taskID.load(), LogText(out.text), out.rms, length, path);
      }
    } else if (out.err == VEKERRSTTFail || out.err == VEKERRSTTFailEmpty) {
      std::string cause = out.err.Cause();
      Log().Printf(LOG_LEVEL_WARN, s_.ID, "Rx STT Failed - {}", cause);
      s_.isSTTStart.store(false);
      std::string path = Save(*rx_, station_ + "-RX-Fail-");
      rx_->Close();
      Log().Printf(LOG_LEVEL_INFO, s_.ID, "RX Recog Failed> {}-{}, PCM({:.6f}), {}",
                   out.err.GetMessage(), cause, out.rms, path);
      if (action_ == "voicegateway") PostResult("", out.err);
    }
  }

  // Posts a recognition result to the session; on a full event table hangs up. False then.
  bool PostResult(const std::string& text, VekErr status) {
    auto [slot, err] = event_.AllocEvent(NewSTTResult(text, status));
    if (err != nullptr) {
      Log().Print(LOG_LEVEL_ERROR, s_.ID, "Response Error");
      s_.SendVoiceGatewayByeSignal();
      return false;
    }
    Log().Printf(LOG_LEVEL_INFO, -1, "Post STT Result[{}] to Session[{:03d}]", slot->ID, s_.ID);
    event_.PostEvent(s_.ID, slot);
    return true;
  }

  void SendToAgentAssist(const char* txrx, const std::string& text, int64_t seq) {
    auto conn = s_.GetWSConn();
    if (!conn) return;
    std::string message = conn->SendMessage(txrx, agentName_, text, seq);
    Log().Printf(LOG_LEVEL_DEBUG2, s_.ID, "Send Message: {}", message);
    VekErr written = conn->Write(message);  // a failed write is not acted on
    (written ? metrics::Metrics().assistMessagesFailed : metrics::Metrics().assistMessagesSent)
        .Inc();
  }

  VekSession& s_;
  std::shared_ptr<VekNeter> neter_;
  std::shared_ptr<STT> rx_;
  std::shared_ptr<STT> tx_;
  const std::string station_;
  const std::string action_;
  const std::string agentName_;
  const std::string voiceDir_;
  int64_t droppedTx_ = 0;
  EventH event_;
};

void VekSession::StartVoiceTask() {
  auto receiver = std::make_shared<VoiceReceiver>(*this);
  voiceTasks_.fetch_add(1);
  std::thread([this, receiver] {
    try {
      receiver->Run();
    } catch (const std::exception& fault) {
      // The call goes on without recognition; the process and the session loop are unharmed.
      Log().Printf(LOG_LEVEL_WARN, ID, "PANIC! {}\n{}", fault.what(), StackTrace());
    }
    voiceTasks_.fetch_sub(1);
  }).detach();
}

}  // namespace vek
