#include "gateway_call.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <filesystem>
#include <optional>

#include "audio_file.h"
#include "gateway_records.h"

namespace callsim {

namespace {

// Gateway command numbers.
constexpr uint32_t TTS_COMMAND = 0;
constexpr uint32_t REFER_COMMAND = 1;
constexpr uint32_t BYE_COMMAND = 2;
constexpr uint32_t DTMF_COMMAND = 4;

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kSendTimeout = std::chrono::seconds(10);
constexpr auto kDigitGap = std::chrono::milliseconds(100);

double Seconds(std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000.0; }

double MillisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::string CommandName(uint32_t command) {
  static const char* names[] = {"TTS", "REFER", "BYE", "BARGEIN", "DTMF"};
  return command < 5 ? names[command] : fmt::format("#{}", command);
}

Gateway::Gateway(boost::asio::io_context& io, Options o, std::ostream& out)
    : io(io), options(std::move(o)), out(out), timeline(io) {}

void Gateway::Print(const std::string& line) const {
  double t = std::chrono::duration<double>(Clock::now() - started).count();
  out << fmt::format("[{:9.3f}] {}\n", t, line);
  out.flush();
}

const std::vector<uint8_t>& Gateway::CallerAudio(int turn, std::string* name) const {
  const auto index = static_cast<std::size_t>(turn - 1);
  if (index < say.size()) {
    *name = std::filesystem::path(options.say[index]).filename().string();
    return say[index];
  }
  *name = "a tone";
  return tone;
}

const std::vector<uint8_t>& Gateway::OtherSideAudio(int turn, std::string* name) const {
  const auto index = static_cast<std::size_t>(turn - 1);
  if (index < tx.size()) {
    *name = std::filesystem::path(options.tx[index]).filename().string();
    return tx[index];
  }
  *name = "a tone";
  return tone;
}

// What both kinds of call share: the call's identity, its voice connection and its end.
class CallBase : public Call, public std::enable_shared_from_this<CallBase> {
 protected:
  CallBase(Gateway& gw, int callNo, std::size_t agentNo, Finished finished)
      : gw_(gw),
        callNo_(callNo),
        agent_(gw.options.agents[agentNo]),
        station_(static_cast<uint32_t>(gw.options.station + static_cast<int>(agentNo))),
        stationText_(std::to_string(station_)),
        tag_(fmt::format("call {} {}", callNo, agent_)),
        finished_(std::move(finished)),
        timer_(gw.io) {}

  template <typename Self>
  std::shared_ptr<Self> self() {
    return std::static_pointer_cast<Self>(shared_from_this());
  }
  void Print(const std::string& line) const { gw_.Print(line); }
  // Sends the call start; false (printed) when the call-signal link is down.
  bool SendCallStart() {
    std::string why;
    if (gw_.signals->Send(CallStart(agent_, stationText_, gw_.options.caller), &why)) return true;
    Print(fmt::format("{}: call-signal link failed: {} - FAILED", tag_, why));
    Done();
    return false;
  }
  // Opens the voice connection; `then` runs on the loop, with the voice or without it.
  void ConnectVoice(bool fast, std::function<void()> then) {
    voiceLink_ = std::make_shared<Link>(gw_.io, kSendTimeout);
    voiceLink_->AsyncConnect(
        gw_.options.host, gw_.options.voicePort, kConnectTimeout,
        [s = shared_from_this(), fast, then = std::move(then)](const std::string& error) {
          if (error.empty()) {
            s->voice_ =
                std::make_unique<CallVoice>(s->gw_.timeline, s->voiceLink_, s->station_, fast);
          } else {
            s->Print(fmt::format("{}: voice link failed: {}", s->tag_, error));
          }
          then();
        });
  }
  bool SendCallEnd() {
    std::string why;
    if (gw_.signals->Send(CallEnd(agent_, stationText_), &why)) return true;
    Print(fmt::format("{}: call-signal link failed: {}", tag_, why));
    return false;
  }
  void StopVoice() {
    if (voice_) voice_->Stop();
    if (voiceLink_) voiceLink_->Close();
  }
  // The call is over: the result goes to the run once this handler has returned.
  void Done() {
    ended_ = true;
    timer_.cancel();
    boost::asio::post(gw_.io, [f = std::move(finished_), r = result_] { f(r); });
  }

  Gateway& gw_;
  const int callNo_;
  const std::string agent_;
  const uint32_t station_;
  const std::string stationText_;
  const std::string tag_;
  Finished finished_;
  CallResult result_;
  bool ended_ = false;
  Clock::time_point begun_{};
  boost::asio::steady_timer timer_;
  std::shared_ptr<Link> voiceLink_;
  std::unique_ptr<CallVoice> voice_;
};

// --- bot dialogues ----------------------------------------------------------------------------

// The caller's side of a dialogue. Its steps run one at a time, as a caller would: while the
// caller speaks or keys digits (busy), commands wait in the call's inbox, and time-outs are
// looked at once the caller is done.
class DialogueCall final : public CallBase {
 public:
  DialogueCall(Gateway& gw, int callNo, std::size_t agentNo, Finished finished)
      : CallBase(gw, callNo, agentNo, std::move(finished)), digitTimer_(gw.io) {}

  void Start() override {
    Print(fmt::format("{}: call start (station {}, caller {})", tag_, stationText_,
                      gw_.options.caller));
    begun_ = Clock::now();
    deadline_ = begun_ + gw_.options.timeout;
    if (!SendCallStart()) return;
    busy_ = true;  // commands wait until the voice is connected (or has failed)
    ConnectVoice(gw_.options.fast, [s = self<DialogueCall>()] {
      s->busy_ = false;
      s->Step();
    });
  }

  void OnCommand(Arrived a) override {
    if (ended_) return;
    inbox_.push_back(std::move(a));
    Step();
  }

 private:
  enum class Next { None, Speak, Digits, Hangup };

  // Does whatever is due now, then sleeps until the next thing that can be.
  void Step() {
    while (!ended_ && !busy_) {
      if (!inbox_.empty()) {
        Arrived a = std::move(inbox_.front());
        inbox_.pop_front();
        Handle(a);
        continue;
      }
      const auto now = Clock::now();
      if (pending_ != Next::None && now >= due_) {
        DoPending();
        continue;
      }
      if (now >= deadline_) {
        Print(fmt::format("{}: no end within {:.1f} s", tag_, Seconds(gw_.options.timeout)));
        Finish();
        return;
      }
      timer_.expires_at(pending_ == Next::None ? deadline_ : std::min(due_, deadline_));
      timer_.async_wait([s = self<DialogueCall>()](boost::system::error_code ec) {
        if (!ec) s->Step();
      });
      return;
    }
  }

  void Handle(Arrived& got) {
    ReceivedCommand& c = got.cmd;
    const auto now = Clock::now();
    const auto play = PlayingTime(c.audio.size());
    std::string line = fmt::format("{}: <<< {}({}) agent {}, number {}, audio {} bytes, {:.3f} s",
                                   tag_, CommandName(c.command), c.command, c.agentName, c.telNo,
                                   c.audio.size(), Seconds(play));
    if (awaitingAnswer_ && got.at >= spokeAt_) {
      double ms = MillisSince(spokeAt_, got.at);
      result_.latency.push_back(ms);
      line += fmt::format(", {:.0f} ms after the caller", ms);
    } else if (commandNo_ == 0) {
      line += fmt::format(", {:.0f} ms after the call start", MillisSince(begun_, got.at));
    }
    awaitingAnswer_ = false;
    ++commandNo_;
    if (!c.Complete()) {
      ++result_.broken;
      Print(line + fmt::format(" - INCOMPLETE (record {} of 86 bytes, audio {} of {})",
                               c.recordBytes, c.audio.size(), c.payloadLen));
      return;
    }
    if (!gw_.options.outDir.empty() && !c.audio.empty()) {
      auto path = std::filesystem::path(gw_.options.outDir) /
                  fmt::format("call{}-{}-{}.wav", callNo_, commandNo_, CommandName(c.command));
      std::string err;
      line += WriteWav(path.string(), c.audio, &err) ? " -> " + path.string()
                                                     : " (not saved: " + err + ")";
    }
    Print(line);
    if (c.command < result_.commands.size()) {
      ++result_.commands[c.command];
    } else {
      ++result_.other;
    }
    if (voice_) voice_->Play(std::move(c.audio));
    // The caller answers once the service listens: at once on barge-in, else after 60%.
    const auto listenAfter =
        gw_.options.bargeIn ? std::chrono::milliseconds(0)
                            : std::chrono::milliseconds(play.count() * 6 / 10) + gw_.options.margin;
    if (c.command == TTS_COMMAND || c.command == DTMF_COMMAND) {
      pending_ = c.command == TTS_COMMAND ? Next::Speak : Next::Digits;
      due_ = now + listenAfter;
    } else if (c.command == BYE_COMMAND || c.command == REFER_COMMAND) {
      outcome_ = c.command == BYE_COMMAND ? "end" : "transfer";
      pending_ = Next::Hangup;
      due_ = now + (gw_.options.fast ? std::chrono::milliseconds(0) : play);  // let it play out
    }
  }

  void DoPending() {
    const Next what = std::exchange(pending_, Next::None);
    if (what == Next::Speak) {
      std::string name;
      const auto& audio = gw_.CallerAudio(++turn_, &name);
      Print(fmt::format("{}: >>> caller speaks {}, {:.3f} s", tag_, name,
                        Seconds(PlayingTime(audio.size()))));
      if (!voice_) {
        Print(fmt::format("{}: the voice link is down: the caller cannot be heard", tag_));
        return;
      }
      busy_ = true;
      voice_->Speak(audio, [s = self<DialogueCall>()](std::optional<Clock::time_point> at) {
        s->busy_ = false;
        if (at) {
          s->spokeAt_ = *at;
          s->awaitingAnswer_ = true;
          ++s->result_.speechTurns;
        } else {
          s->Print(fmt::format("{}: the voice link is down: the caller cannot be heard", s->tag_));
        }
        s->Step();
      });
    } else if (what == Next::Digits) {
      Print(fmt::format("{}: >>> DTMF {}", tag_, gw_.options.dtmf));
      busy_ = true;
      lastDigitAt_ = Clock::now();  // no digit to send: the turn ends now
      SendDigit(0);
    } else if (what == Next::Hangup) {
      Finish();
    }
  }

  // Keys digit `i` and the rest after it, 100 ms apart unless --fast.
  void SendDigit(std::size_t i) {
    const std::string& digits = gw_.options.dtmf;
    for (; i < digits.size(); ++i) {
      if (i > 0 && !gw_.options.fast) {
        digitTimer_.expires_after(kDigitGap);
        digitTimer_.async_wait([s = self<DialogueCall>(), i](boost::system::error_code ec) {
          if (!ec && !s->ended_) s->SendDigitNow(i);
        });
        return;
      }
      if (!SendOneDigit(i)) break;
    }
    DigitsDone();
  }
  void SendDigitNow(std::size_t i) {
    if (!SendOneDigit(i)) {
      DigitsDone();
      return;
    }
    SendDigit(i + 1);
  }
  bool SendOneDigit(std::size_t i) {
    std::string why;
    // Stamped before the write, as the end of speech is: the answer to the last digit, which the
    // kernel stamps on arrival, can then never seem to come before it.
    lastDigitAt_ = Clock::now();
    if (gw_.signals->Send(Dtmf(agent_, stationText_, gw_.options.dtmf[i]), &why)) return true;
    Print(fmt::format("{}: call-signal link failed: {}", tag_, why));
    return false;
  }
  void DigitsDone() {
    spokeAt_ = lastDigitAt_;
    awaitingAnswer_ = true;
    ++result_.digitTurns;
    busy_ = false;
    Step();
  }

  void Finish() {
    SendCallEnd();
    StopVoice();
    digitTimer_.cancel();
    const std::string expected = gw_.options.expect == Expect::End ? "end" : "transfer";
    result_.ok = outcome_ == expected;
    Print(fmt::format("{}: call end after {} ({:.3f} s) - {}", tag_, outcome_,
                      std::chrono::duration<double>(Clock::now() - begun_).count(),
                      result_.ok ? "ok" : "FAILED, expected " + expected));
    Done();
  }

  boost::asio::steady_timer digitTimer_;
  std::deque<Arrived> inbox_;
  bool busy_ = false;
  Next pending_ = Next::None;
  Clock::time_point due_{};
  Clock::time_point deadline_{};
  // When the caller last finished speaking or keying, while no command has answered it yet.
  bool awaitingAnswer_ = false;
  Clock::time_point spokeAt_{};
  Clock::time_point lastDigitAt_{};  // when the latest digit was sent
  std::string outcome_ = "time-out";
  int commandNo_ = 0;
  int turn_ = 0;
};

// --- transcription calls (--capture) ---------------------------------------------------------

// The gateway's side of a transcription call: the service sends nothing back, so the call is a
// fixed script. Each turn the caller speaks, then the other side; a second of silence after the
// other side's words lets the service's detector end that utterance before the next turn.
class CaptureCall final : public CallBase {
 public:
  CaptureCall(Gateway& gw, int callNo, std::size_t agentNo, Finished finished)
      : CallBase(gw, callNo, agentNo, std::move(finished)),
        turns_(static_cast<int>(std::max({std::size_t{1}, gw.say.size(), gw.tx.size()}))) {}

  void Start() override {
    Print(fmt::format("{}: transcription call start (station {}, caller {})", tag_, stationText_,
                      gw_.options.caller));
    begun_ = Clock::now();
    if (!SendCallStart()) return;
    // Real time on both sides, also with --fast: after a burst the sender pauses as long as the
    // burst would have played, which would merge the other side's utterances.
    ConnectVoice(false, [s = self<CaptureCall>()] {
      s->spoken_ = s->voice_ != nullptr;
      s->Turn();
    });
  }

  void OnCommand(Arrived) override {}  // a transcription agent sends none; nothing to answer

 private:
  void Turn() {
    if (!spoken_ || turn_ > turns_) {
      End();
      return;
    }
    std::string name;
    const auto& rx = gw_.CallerAudio(turn_, &name);
    Print(fmt::format("{}: >>> caller (RX) speaks {}, {:.3f} s", tag_, name,
                      Seconds(PlayingTime(rx.size()))));
    voice_->Speak(rx, [s = self<CaptureCall>()](std::optional<Clock::time_point> at) {
      if (!at) {
        s->spoken_ = false;
        s->End();
        return;
      }
      s->OtherSide();
    });
  }

  void OtherSide() {
    constexpr auto kTail = std::chrono::seconds(1);
    ++result_.speechTurns;
    std::string name;
    const auto& tx = gw_.OtherSideAudio(turn_, &name);
    Print(fmt::format("{}: >>> other side (TX) speaks {}, {:.3f} s", tag_, name,
                      Seconds(PlayingTime(tx.size()))));
    voice_->Play(tx);
    timer_.expires_after(PlayingTime(tx.size()) + kTail);
    timer_.async_wait([s = self<CaptureCall>()](boost::system::error_code ec) {
      if (ec) return;
      s->spoken_ = !s->voice_->Failed();
      ++s->turn_;
      s->Turn();
    });
  }

  void End() {
    if (voice_) voice_->Stop();
    if (!spoken_) Print(fmt::format("{}: the voice link is down: the call cannot be heard", tag_));
    const bool ended = SendCallEnd();
    StopVoice();
    result_.ok = spoken_ && ended;
    Print(fmt::format("{}: call end after {} turns ({:.3f} s) - {}", tag_, turns_,
                      std::chrono::duration<double>(Clock::now() - begun_).count(),
                      result_.ok ? "ok" : "FAILED"));
    Done();
  }

  const int turns_;
  int turn_ = 1;
  bool spoken_ = false;
};

std::shared_ptr<Call> NewDialogueCall(Gateway& gw, int callNo, std::size_t agentNo,
                                      Call::Finished finished) {
  return std::make_shared<DialogueCall>(gw, callNo, agentNo, std::move(finished));
}

std::shared_ptr<Call> NewCaptureCall(Gateway& gw, int callNo, std::size_t agentNo,
                                     Call::Finished finished) {
  return std::make_shared<CaptureCall>(gw, callNo, agentNo, std::move(finished));
}

}  // namespace callsim
