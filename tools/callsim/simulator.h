// The gateway simulator: places calls against a running service the way the voice gateway does
// (call signals on one persistent connection, one voice connection per call, commands received
// on the command port), plays the caller's side of each dialogue and keeps the score.
//
// Calls go to the agents in turn. An agent is one session of the service, so each agent's calls
// run one after the other while the agents' calls run side by side.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "callsim_options.h"
#include "command_receiver.h"
#include "link.h"

namespace callsim {

struct Summary {
  int calls = 0;
  int ok = 0;      // reached the expected end
  int failed = 0;  // another end, or none before the time-out
  int speechTurns = 0;
  int digitTurns = 0;
  std::array<int, 5> commands{};  // by command number: TTS, REFER, BYE, BARGEIN, DTMF
  int otherCommands = 0;          // an unknown command number
  int brokenCommands = 0;         // a record cut short or its audio incomplete
  std::vector<double> latencyMs;  // caller's end of speech (or last digit) -> next command

  int Commands() const;
  int Failures() const { return failed + otherCommands + brokenCommands; }
  // The closing lines printed after the dialogue.
  std::string Text() const;
};

// The name of a gateway command number ("TTS", "REFER", "BYE", "BARGEIN", "DTMF", or "#n").
std::string CommandName(uint32_t command);

class Simulator {
 public:
  Simulator(Options options, std::ostream& out);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Loads the caller audio, listens on the command port and connects the call-signal link.
  bool Prepare(std::string* error);
  // The port commands are received on (after Prepare).
  uint16_t CommandPort() const;
  // Places every call and returns when all have ended.
  Summary Run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Arrived {
    ReceivedCommand cmd;
    Clock::time_point at;
  };
  struct Mailbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Arrived> queue;
  };
  struct CallResult;

  void Dispatch();
  void RunAgent(std::size_t agent, const std::vector<int>& calls);
  CallResult RunCall(int callNo, std::size_t agent);
  // A transcription call (--capture): speech on both directions, no commands.
  CallResult RunCaptureCall(int callNo, std::size_t agent);
  const std::vector<uint8_t>& OtherSideAudio(int turn, std::string* name) const;
  std::optional<Arrived> NextCommand(std::size_t agent, Clock::time_point until);
  void Print(const std::string& line);
  const std::vector<uint8_t>& CallerAudio(int turn, std::string* name) const;
  void Merge(const CallResult& r);

  const Options options_;
  std::ostream& out_;
  const Clock::time_point started_ = Clock::now();

  std::vector<std::vector<uint8_t>> say_;  // caller audio per turn
  std::vector<uint8_t> tone_;              // the caller's words when no file is left
  std::vector<std::vector<uint8_t>> tx_;   // the other side's audio per turn (--capture)
  std::unique_ptr<CommandReceiver> receiver_;
  Link signals_;  // the persistent call-signal connection
  std::map<std::string, std::size_t> agentIndex_;
  std::vector<std::unique_ptr<Mailbox>> mailboxes_;

  std::mutex printMu_;
  std::mutex summaryMu_;
  Summary summary_;
  bool dispatching_ = false;  // guarded by summaryMu_
};

// The command-line tool: parses `args`, prepares, runs, prints the dialogue and the summary to
// `out` (errors to `err`). Returns the exit status: 0 every call reached its expected end, 1 one
// did not, 2 the simulator could not start.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace callsim
