// The gateway simulator: places calls against a running service the way the voice gateway does
// (call signals on one persistent connection, one voice connection per call, commands received
// on the command port), plays the caller's side of each dialogue and keeps the score.
//
// Calls go to the agents in turn. An agent is one session of the service, so each agent's calls
// run one after the other while the agents' calls run side by side.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "callsim_options.h"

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
  // The caller's true end of speech (the end of the voice in its audio, not of the file) or last
  // digit -> the next command.
  std::vector<double> latencyMs;
  std::vector<double> bargeInMs;  // the caller's onset -> a BARGEIN command
  int bargeInEarly = 0;           // BARGEIN commands that came before the caller spoke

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
  // Places every call and returns when all have ended. Every call runs on one event loop in the
  // calling thread: the dialogues, the voice timeline, the call-signal link and the command port
  // share it, with non-blocking sockets and timers instead of a thread or a sleep per call.
  Summary Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The command-line tool: parses `args`, prepares, runs, prints the dialogue and the summary to
// `out` (errors to `err`). Returns the exit status: 0 every call reached its expected end, 1 one
// did not, 2 the simulator could not start.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace callsim
