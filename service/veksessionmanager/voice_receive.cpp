// The voice receive task of a call: reads the call's voice packets, feeds each direction's
// utterance detector and acts on every finished utterance. It runs beside the session loop and
// works on its own references to the endpoint and the detectors, so a new call on the session
// never pulls them from under it; it ends when the call is no longer active or a read fails.
//
// Who runs it: the packet work runs on the endpoint's event-loop thread as each packet arrives
// (the endpoint streams them to the task, a packet costing no read request of its own); a finished
// utterance pauses the stream and is recognised on a recognition worker, which also acts on the
// outcome and then resumes the stream. Meanwhile the call's packets wait in its connection, as they
// would behind a blocking recognition, so a call's packets are handled strictly in order while a
// slow recogniser holds up only its own call.
#include <atomic>
#include <cstdio>
#include <memory>

#include "recorddata/recorddata.h"
#include "veklog/panic.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/session.h"
#include "veksessionmanager/session_text.h"
#include "veksessionmanager/voice_source.h"
#include "veksessionmanager/voice_work.h"

namespace vek {

namespace {

// Counts a packet from the gateway under its direction (the type byte: 0 the caller, 1 the other
// side; anything else is "other").
void CountPacket(std::span<const uint8_t> bytes) {
  const size_t direction = bytes.size() > vcTYPE_POS ? bytes[vcTYPE_POS] : SIZE_MAX;
  metrics::Metrics().voicePackets.At(direction).Inc();
  metrics::Metrics().voiceBytes.At(direction).Inc(bytes.size());
}

}  // namespace

class VoiceReceiver : public VoicePacketSink, public std::enable_shared_from_this<VoiceReceiver> {
 public:
  explicit VoiceReceiver(VekSession& s)
      : s_(s),
        neter_(s.GetVoiceNeter()),
        rx_(s.STTRx),
        tx_(s.STTTx),
        station_(s.cs ? std::string(CutAtZero(s.cs->Station)) : std::string()),
        action_(s.agentConfig_ ? s.agentConfig_->Action : std::string()),
        agentName_(s.agentConfig_ ? s.agentConfig_->Name : std::string()),
        voiceDir_(s.options_->voiceDir) {
    // With a LISTEN element the caller's direction of a dialogue goes to its end-pointer with what
    // the dialogue knows, also while no turn is open (barge-in and the line's noise need it).
    if (s.Listens() && action_ == "voicegateway") listening_ = std::make_unique<RxListening>(s);
  }

  void Start() {
    Log().Print(LOG_LEVEL_DEBUG2, s_.ID, "Started RecvVoice");
    if (s_.isStart.load() != 1) return Finish();
    if (!neter_) {
      Log().Printf(LOG_LEVEL_ERROR, s_.ID, "Failed to Read VoiceNeter - {}-{}",
                   VEKERRNETReadError->GetMessage(), "no voice endpoint");
      return Finish();
    }
    neter_->StreamPackets(VOICE_DATA_LEN, shared_from_this());
  }

  // One packet, on the endpoint's lane: the loop's round (the call still active, the packet's
  // work). A finished utterance pauses the packets while a worker recognises it.
  Next OnVoicePacket(std::span<const uint8_t> bytes) override {
    if (finished_.load()) return Next::kStop;
    if (s_.isStart.load() != 1) {
      Finish();
      return Next::kStop;
    }
    CountPacket(bytes);
    bool more = true;
    if (!vek::Guarded(s_.ID, [&] { more = OnPacket(bytes); })) {
      Fault();
      return Next::kStop;
    }
    if (finished_.load()) return Next::kStop;
    return more ? Next::kMore : Next::kPause;
  }

  void OnVoiceEnd(VekErr err) override {
    if (finished_.load()) return;
    Log().Printf(LOG_LEVEL_ERROR, s_.ID, "Failed to Read VoiceNeter - {}-{}", err.GetMessage(),
                 err.Cause());
    Finish();
  }

 private:
  // After a recognition, on its worker: the packets go on (a task that finished meanwhile lets go
  // of the endpoint with the next packet or the end of the packets).
  void ReadNext() {
    if (s_.isStart.load() != 1) Finish();
    neter_->ResumePackets(*this);
  }

  void Finish() {
    if (finished_.exchange(true)) return;
    if (droppedTx_ > 0) {
      Log().Printf(LOG_LEVEL_DEBUG2, s_.ID, "TX packets without a detector dropped: {}",
                   droppedTx_);
    }
    Log().Print(LOG_LEVEL_DEBUG2, s_.ID, "Stoped RecvVoice");
    s_.voiceTasks_.fetch_sub(1);
  }

  // A fault on bad input ends this call's voice task; the call, its session and the other calls
  // go on.
  void Fault() {
    if (!finished_.exchange(true)) s_.voiceTasks_.fetch_sub(1);
  }

  // Recognises the utterance `stt` holds on a worker, acts on the outcome there, then reads on.
  void Recognize(const std::shared_ptr<STT>& stt, const STTOutcome& ended,
                 void (VoiceReceiver::*act)(const STTOutcome&)) {
    bool queued = RecognitionWorkers().Submit([self = shared_from_this(), stt, ended, act] {
      const bool ok = vek::Guarded(self->s_.ID, [&] {
        STTOutcome out = stt->Recognize(ended);
        ((*self).*act)(out);
      });
      if (!ok) self->Fault();
      self->ReadNext();
    });
    if (!queued) Finish();  // the service is stopping
  }

  // The work of one packet. False when its utterance went to be recognised: the worker reads on.
  bool OnPacket(std::span<const uint8_t> bytes) {
    // A late listen timer must not drop a caller who speaks just after it was due: the task starts
    // listening itself then. With LISTEN the end-pointer hears every packet.
    const bool listening = s_.ListenIfDue();
    if (action_ == "voicegateway" && !listening && !listening_) return true;  // not listening
    VoiceDataHDR hdr = NewVoiceDataHDR(bytes);
    if (hdr.Payload.empty()) Log().Print(LOG_LEVEL_WARN, -1, VEKERRRECORDDATAParsing->GetMessage());
    if (hdr.Type == kVoiceTypeTx) return OnTx(hdr);
    if (hdr.Type == kVoiceTypeRx) return OnRx(hdr);
    std::printf("Type: uint8, value: %u\n", static_cast<unsigned>(hdr.Type));
    std::fflush(stdout);
    return true;
  }

  std::string Save(const STT& stt, const std::string& prefix) const {
    return stt.Save(prefix, voiceDir_);
  }

  bool OnTx(const VoiceDataHDR& hdr) {
    if (!tx_) {
      // A bot dialogue has no detector for the other side: the packet is dropped and counted.
      ++droppedTx_;
      s_.droppedTx_.fetch_add(1);
      return true;
    }
    STTOutcome out = tx_->Detect(hdr);
    if (out.pending) {
      Recognize(tx_, out, &VoiceReceiver::OnTxOutcome);
      return false;
    }
    OnTxOutcome(out);
    return true;
  }

  void OnTxOutcome(const STTOutcome& out) {
    if (out.err == VEKERRSTTOK) {
      std::string path = Save(*tx_, station_ + "-TX-");
      int64_t length = tx_->GetVoiceBufCur();
      tx_->Close();
      int64_t seq = s_.txSeq.fetch_add(1) + 1;
      SendToAgentAssist("TX", out.text, seq);
      s_.callLog_.Transcript("TX", out.text, -1, path);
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

  bool OnRx(const VoiceDataHDR& hdr) {
    if (!rx_) return true;
    heardAt_ = metrics::SteadyNanos();  // the end of speech, if this packet ends it
    STTOutcome out = listening_ ? listening_->Detect(*rx_, hdr, heardAt_) : rx_->Detect(hdr);
    if (out.status == UtteranceStatus::kNoInput) {
      OnNoInput();
      return true;
    }
    if (out.pending) {
      Recognize(rx_, out, &VoiceReceiver::OnRxOutcome);
      return false;
    }
    OnRxOutcome(out);
    return true;
  }

  // The turn passed its no-input limit: it goes to the bot with an empty text.
  void OnNoInput() {
    s_.isSTTStart.store(false);
    rx_->Close();
    if (listening_) listening_->NoInput();
    s_.callLog_.Heard("", 0, "", records::TurnCause::NoInput);
    PostResult("", VekErr(VEKERRSTTFailEmpty, "no input"));
  }

  void OnRxOutcome(const STTOutcome& out) {
    if (out.err == VEKERRSTTOK || out.err == VEKERRSTTFail || out.err == VEKERRSTTFailEmpty) {
      s_.heardAt_.store(heardAt_);
      if (listening_) listening_->Ended(out, rx_->GetSilenceNum(), heardAt_);
    }
    if (out.err == VEKERRSTTOK) {
      s_.isSTTStart.store(false);  // a dialogue stops listening after each utterance
      std::string path = Save(*rx_, station_ + "-RX-");
      int64_t length = rx_->GetVoiceBufCur();
      rx_->Close();
      if (action_ == "voicecapture") {
        int64_t seq = s_.rxSeq.fetch_add(1) + 1;
        SendToAgentAssist("RX", out.text, seq);
        s_.callLog_.Transcript("RX", out.text, RecognizeMs(), path);
      } else if (action_ == "voicegateway") {
        s_.callLog_.Heard(out.text, RecognizeMs(), path, TurnCauseOf(out));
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
      if (action_ == "voicegateway") {
        s_.callLog_.Heard("", RecognizeMs(), path, TurnCauseOf(out));
        PostResult("", out.err);
      }
    }
  }

  // What the turn of this utterance is recorded as started by.
  static records::TurnCause TurnCauseOf(const STTOutcome& out) {
    if (out.status == UtteranceStatus::kNoInput) return records::TurnCause::NoInput;
    if (out.cause == EndCause::kMaxSpeech) return records::TurnCause::MaxSpeech;
    return records::TurnCause::Speech;
  }

  // From the end of the caller's speech to its recognised text.
  int64_t RecognizeMs() const { return (metrics::SteadyNanos() - heardAt_) / 1000000; }

  // Posts a recognition result to the session; on a full event table hangs up. False then.
  bool PostResult(const std::string& text, VekErr status) {
    auto [slot, err] = event_.AllocEvent(NewSTTResult(text, status));
    if (err != nullptr) {
      Log().Print(LOG_LEVEL_ERROR, s_.ID, "Response Error");
      s_.SendVoiceGatewayByeSignal();
      return false;
    }
    Log().Printf(LOG_LEVEL_INFO, -1, "Post STT Result[{}] to Session[{:03d}]", slot->ID, s_.ID);
    if (VekErr err = event_.PostEvent(s_.ID, slot)) {
      Log().Printf(LOG_LEVEL_ERROR, s_.ID, "Post STT Result failed - {}", err.Text());
      (void)event_.RemoveEvent(slot);
    }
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
  std::shared_ptr<AsyncVoiceSource> neter_;
  std::unique_ptr<RxListening> listening_;  // a dialogue with a LISTEN element
  std::shared_ptr<STT> rx_;
  std::shared_ptr<STT> tx_;
  const std::string station_;
  const std::string action_;
  const std::string agentName_;
  const std::string voiceDir_;
  int64_t droppedTx_ = 0;
  int64_t heardAt_ = 0;  // steady ns of the last caller packet (the reading waits while it is used)
  EventH event_;
  std::atomic<bool> finished_{false};  // the task ended: no packet is worked on any more
};

void VekSession::StartVoiceTask() {
  auto receiver = std::make_shared<VoiceReceiver>(*this);
  voiceTasks_.fetch_add(1);
  receiver->Start();
}

}  // namespace vek
