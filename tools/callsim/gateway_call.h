// The calls of a run, as state machines on the simulator's event loop: a bot dialogue (the caller
// answers each command) and a transcription call (a fixed script on both sides). Each reacts to
// its commands, its timers and the end of its speech; none blocks, sleeps or owns a thread.
//
// Internal to callsim; it carries Asio.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "callsim_options.h"
#include "command_assembler.h"
#include "line_audio.h"
#include "link.h"
#include "voice_sender.h"

namespace callsim {

using Clock = std::chrono::steady_clock;

// What every call of a run shares. Used on the loop only.
struct Gateway {
  Gateway(boost::asio::io_context& io, Options options, std::ostream& out);

  boost::asio::io_context& io;
  const Options options;
  std::ostream& out;
  const Clock::time_point started = Clock::now();
  std::shared_ptr<Link> signals;  // the persistent call-signal connection
  VoiceTimeline timeline;
  std::vector<std::vector<uint8_t>> say;    // caller audio per turn
  std::vector<uint8_t> tone;                // the caller's words when no file is left
  std::vector<std::vector<uint8_t>> tx;     // the other side's audio per turn (--capture)
  std::shared_ptr<const LineEffects> line;  // what the line adds to the caller's side; may be none

  void Print(const std::string& line) const;
  const std::vector<uint8_t>& CallerAudio(int turn, std::string* name) const;
  const std::vector<uint8_t>& OtherSideAudio(int turn, std::string* name) const;
};

struct CallResult {
  bool ok = false;
  int speechTurns = 0;
  int digitTurns = 0;
  std::array<int, 5> commands{};
  int other = 0;
  int broken = 0;
  std::vector<double> latency;
  std::vector<double> bargeIn;  // the caller's onset -> a BARGEIN command, ms
  int bargeInEarly = 0;         // BARGEIN commands that came before the caller spoke
};

struct Arrived {
  ReceivedCommand cmd;
  Clock::time_point at;
};

class Call {
 public:
  using Finished = std::function<void(const CallResult&)>;
  virtual ~Call() = default;
  virtual void Start() = 0;
  // A command for this call's agent while the call runs.
  virtual void OnCommand(Arrived a) = 0;
};

// `finished` is posted to the loop once the call has ended.
std::shared_ptr<Call> NewDialogueCall(Gateway& gw, int callNo, std::size_t agentNo,
                                      Call::Finished finished);
std::shared_ptr<Call> NewCaptureCall(Gateway& gw, int callNo, std::size_t agentNo,
                                     Call::Finished finished);

// The name of a gateway command number ("TTS", "REFER", "BYE", "BARGEIN", "DTMF", or "#n").
std::string CommandName(uint32_t command);

}  // namespace callsim
