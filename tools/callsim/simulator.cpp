/*
 * Places scripted calls against a running service, reacts to the commands it sends back and scores
 * the result. Prepare has to succeed before Run, because Run relies on the receiver, the mailboxes
 * and the shared call-signal link it sets up. Run starts one dispatcher thread, which sorts
 * incoming commands into a mailbox per agent, and one thread for each agent that has calls, which
 * takes them out and answers with speech, digits or a hang-up. Each call collects its own counts
 * in a CallResult, and Merge adds them to the shared summary under summaryMu_.
 */
#include "simulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <numeric>
#include <thread>

#include "audio_file.h"
#include "gateway_records.h"
#include "voice_sender.h"

namespace callsim {

namespace {

// Gateway command numbers.
constexpr uint32_t TTS_COMMAND = 0;
constexpr uint32_t REFER_COMMAND = 1;
constexpr uint32_t BYE_COMMAND = 2;
// Number 3 (BARGEIN) has no constant because RunCall only counts and plays it: it does not change
// what the caller does next.
constexpr uint32_t DTMF_COMMAND = 4;

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kSendTimeout = std::chrono::seconds(10);
// Pause between two digits of one entry; left out with the fast option.
constexpr auto kDigitGap = std::chrono::milliseconds(100);

double Seconds(std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000.0; }

}  // namespace

// What one call adds to the summary. A single agent thread fills it, so it needs no lock until
// Merge.
struct Simulator::CallResult {
  bool ok = false;
  int speechTurns = 0;
  int digitTurns = 0;
  // Indexed by command number; complete commands numbered 5 or higher go to `other`, and
  // incomplete ones go to `broken` whatever their number.
  std::array<int, 5> commands{};
  int other = 0;
  int broken = 0;
  std::vector<double> latency;
};

// The position in the table is the command number, so the order of the names matters: 4 gives
// "DTMF", 7 gives "#7".
std::string CommandName(uint32_t command) {
  static const char* names[] = {"TTS", "REFER", "BYE", "BARGEIN", "DTMF"};
  return command < 5 ? names[command] : fmt::format("#{}", command);
}

int Summary::Commands() const {
  return std::accumulate(commands.begin(), commands.end(), 0) + otherCommands + brokenCommands;
}

std::string Summary::Text() const {
  std::string t = fmt::format("summary: calls {}, ok {}, failed {}\n", calls, ok, failed);
  t += fmt::format("turns: {} (caller speech {}, digit entries {})\n", speechTurns + digitTurns,
                   speechTurns, digitTurns);
  t += fmt::format(
      "commands: {} (TTS {}, REFER {}, BYE {}, BARGEIN {}, DTMF {}, unknown {}, "
      "incomplete {})\n",
      Commands(), commands[0], commands[1], commands[2], commands[3], commands[4], otherCommands,
      brokenCommands);
  t += fmt::format("failures: {}\n", Failures());
  // Without samples there is no minimum to dereference and the average would divide by zero.
  if (latencyMs.empty()) {
    t += "latency from the caller's end of speech to the next command: no samples\n";
  } else {
    auto [lo, hi] = std::minmax_element(latencyMs.begin(), latencyMs.end());
    double avg = std::accumulate(latencyMs.begin(), latencyMs.end(), 0.0) /
                 static_cast<double>(latencyMs.size());
    t += fmt::format(
        "latency from the caller's end of speech to the next command: {} samples, "
        "min {:.0f} ms, avg {:.0f} ms, max {:.0f} ms\n",
        latencyMs.size(), *lo, avg, *hi);
    // Sorts a copy, since this method is const and latencyMs keeps the order in which calls were
    // merged.
    std::vector<double> sorted = latencyMs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest sample with at least p% of the samples at or below it.
    auto pct = [&](double p) {
      // With 10 samples p50 has rank 5 and p95 rank ceil(9.5) = 10, the largest sample.
      auto rank =
          static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
      // Ranks count from 1 and the vector from 0; the clamp keeps the index inside the vector
      // after rounding.
      return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    };
    t += fmt::format("latency percentiles: p50 {:.0f} ms, p95 {:.0f} ms, p99 {:.0f} ms\n", pct(50),
                     pct(95), pct(99));
  }
  return t;
}

// `out` is kept by reference and has to outlive the simulator.
Simulator::Simulator(Options options, std::ostream& out)
    : options_(std::move(options)), out_(out) {}

Simulator::~Simulator() = default;

// Loads the files first and connects last, so an unreadable file is reported before a port is
// opened. It appends to the audio lists and mailboxes, so it is to be run once per object.
bool Simulator::Prepare(std::string* error) {
  for (const auto& path : options_.say) {
    auto audio = ReadCallerAudio(path, error);
    if (!audio) return false;
    say_.push_back(std::move(*audio));
  }
  for (const auto& path : options_.tx) {
    auto audio = ReadCallerAudio(path, error);
    if (!audio) return false;
    tx_.push_back(std::move(*audio));
  }
  tone_ = Tone(std::chrono::milliseconds(1000));
  if (!options_.outDir.empty()) {
    // With an error_code the call reports failure without throwing; a directory that already
    // exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(options_.outDir, ec);
    if (ec) {
      if (error) *error = options_.outDir + ": " + ec.message();
      return false;
    }
  }
  CommandReceiver::Options ro;
  ro.ip = options_.cmdIP;
  ro.port = static_cast<uint16_t>(options_.cmdPort);
  ro.handOverWhenComplete = true;  // the service keeps a command's link open after the audio
  std::string why;
  receiver_ = CommandReceiver::Start(ro, &why);
  if (!receiver_) {
    if (error) *error = fmt::format("command port {}:{}: {}", ro.ip, ro.port, why);
    return false;
  }
  if (!signals_.Connect(options_.host, options_.csPort, kConnectTimeout, kSendTimeout, error)) {
    return false;
  }
  // Index and mailboxes are filled before Run starts its threads and stay unchanged afterwards,
  // which is why the threads look them up without a lock. Only the contents of a mailbox need its
  // mutex.
  for (std::size_t i = 0; i < options_.agents.size(); ++i) {
    agentIndex_.emplace(options_.agents[i], i);  // a repeated name keeps its first place
    mailboxes_.push_back(std::make_unique<Mailbox>());
  }
  return true;
}

uint16_t Simulator::CommandPort() const { return receiver_ ? receiver_->Port() : 0; }

// Agent threads and the dispatcher share the stream, so the mutex keeps each line whole. Times
// count from the construction of the simulator, not from Run.
void Simulator::Print(const std::string& line) {
  double t = std::chrono::duration<double>(Clock::now() - started_).count();
  std::lock_guard lock(printMu_);
  out_ << fmt::format("[{:9.3f}] {}\n", t, line);
  out_.flush();
}

// Moves commands from the receiver to the mailbox of the agent they name. The wait is limited to
// 100 ms so that the loop comes back to look at dispatching_ and can stop when no commands arrive.
void Simulator::Dispatch() {
  for (;;) {
    {
      std::lock_guard lock(summaryMu_);
      if (!dispatching_) return;
    }
    auto cmd = receiver_->Next(std::chrono::milliseconds(100));
    if (!cmd) continue;
    // The arrival time is taken here, so the latency does not grow while a command waits in the
    // mailbox for its agent thread.
    Arrived arrived{std::move(*cmd), Clock::now()};
    auto it = agentIndex_.find(arrived.cmd.agentName);
    if (it == agentIndex_.end()) {
      Print(fmt::format("<<< {}({}) for agent [{}], which no call of this run uses: ignored",
                        CommandName(arrived.cmd.command), arrived.cmd.command,
                        arrived.cmd.agentName));
      // Counted as an other command, which Failures() includes: a stray command makes the run fail
      // even if each call ends well.
      std::lock_guard lock(summaryMu_);
      ++summary_.otherCommands;
      continue;
    }
    Mailbox& box = *mailboxes_[it->second];
    std::lock_guard lock(box.mu);
    box.queue.push_back(std::move(arrived));
    box.cv.notify_all();
  }
}

// Waits for the agent's next command, oldest first, and returns nullopt once `until` has passed
// with an empty queue.
std::optional<Simulator::Arrived> Simulator::NextCommand(std::size_t agent,
                                                         Clock::time_point until) {
  Mailbox& box = *mailboxes_[agent];
  std::unique_lock lock(box.mu);
  // The queue is checked before the clock, so a command already waiting is returned even if
  // `until` lies in the past. RunCall therefore handles waiting commands before a step that has
  // fallen due.
  if (!box.cv.wait_until(lock, until, [&] { return !box.queue.empty(); })) return std::nullopt;
  Arrived a = std::move(box.queue.front());
  box.queue.pop_front();
  return a;
}

// Turns count from 1. With two files, turns 1 and 2 use them and turn 3 onwards gets the tone.
const std::vector<uint8_t>& Simulator::CallerAudio(int turn, std::string* name) const {
  const auto index = static_cast<std::size_t>(turn - 1);
  if (index < say_.size()) {
    *name = std::filesystem::path(options_.say[index]).filename().string();
    return say_[index];
  }
  *name = "a tone";
  return tone_;
}

Summary Simulator::Run() {
  // Deals the calls out in rotation: 5 calls on 2 agents give the first agent 1, 3, 5 and the
  // second 2, 4. The remainder needs at least one agent.
  std::vector<std::vector<int>> plan(options_.agents.size());
  for (int call = 1; call <= options_.calls; ++call) {
    plan[static_cast<std::size_t>(call - 1) % plan.size()].push_back(call);
  }
  Print(fmt::format("gateway up: commands on {}:{}, service at {} (call signals {}, voice {})",
                    options_.cmdIP, CommandPort(), options_.host, options_.csPort,
                    options_.voicePort));
  {
    // Set before the thread exists; otherwise Dispatch could see false and return at once.
    std::lock_guard lock(summaryMu_);
    dispatching_ = true;
  }
  std::thread dispatcher([this] { Dispatch(); });
  std::vector<std::thread> agents;
  for (std::size_t a = 0; a < plan.size(); ++a) {
    // `plan` is captured by reference, which holds because the threads are joined before Run
    // returns. `a` is copied since the loop goes on changing it.
    if (!plan[a].empty()) agents.emplace_back([this, a, &plan] { RunAgent(a, plan[a]); });
  }
  // The agents finish first, as their calls still need the dispatcher to deliver commands.
  for (auto& t : agents) t.join();
  {
    // The lock ends with this block: Dispatch takes the same mutex to read the flag, so joining
    // while holding it would deadlock.
    std::lock_guard lock(summaryMu_);
    dispatching_ = false;
  }
  dispatcher.join();
  // Closed only after the joins, because each call sends its end signal over this shared link.
  signals_.Close();
  std::lock_guard lock(summaryMu_);
  return summary_;
}

// An agent's calls run strictly one after the other, since they share one mailbox and one station.
void Simulator::RunAgent(std::size_t agent, const std::vector<int>& calls) {
  for (int call : calls)
    Merge(options_.capture ? RunCaptureCall(call, agent) : RunCall(call, agent));
}

// Called from the agent threads as their calls end, hence the lock around the whole update.
void Simulator::Merge(const CallResult& r) {
  std::lock_guard lock(summaryMu_);
  ++summary_.calls;
  ++(r.ok ? summary_.ok : summary_.failed);
  summary_.speechTurns += r.speechTurns;
  summary_.digitTurns += r.digitTurns;
  for (std::size_t i = 0; i < r.commands.size(); ++i) summary_.commands[i] += r.commands[i];
  summary_.otherCommands += r.other;
  summary_.brokenCommands += r.broken;
  summary_.latencyMs.insert(summary_.latencyMs.end(), r.latency.begin(), r.latency.end());
}

// Runs one dialogue as a loop that wakes for a command, for the caller's pending step or for the
// deadline. A command decides the next step and when it is due; performing the step clears it
// again. The call is ok only if the outcome at the end is the expected one.
Simulator::CallResult Simulator::RunCall(int callNo, std::size_t agentNo) {
  const std::string& agent = options_.agents[agentNo];
  // Each agent has its own station: with a base of 1001, agent index 2 gets 1003.
  const auto station = static_cast<uint32_t>(options_.station + static_cast<int>(agentNo));
  const std::string stationText = std::to_string(station);
  const std::string tag = fmt::format("call {} {}", callNo, agent);
  CallResult r;

  {
    // Emptied before the start signal goes out, so a late command of the previous call cannot pass
    // for an answer to this one, and no command for this call is thrown away.
    Mailbox& box = *mailboxes_[agentNo];
    std::lock_guard lock(box.mu);
    for (const auto& late : box.queue) {
      Print(fmt::format("{}: <<< {}({}) left over from an earlier call: ignored", tag,
                        CommandName(late.cmd.command), late.cmd.command));
    }
    box.queue.clear();
  }

  Print(fmt::format("{}: call start (station {}, caller {})", tag, stationText, options_.caller));
  const auto begun = Clock::now();
  std::string why;
  if (!signals_.Send(CallStart(agent, stationText, options_.caller), &why)) {
    Print(fmt::format("{}: call-signal link failed: {} - FAILED", tag, why));
    // r.ok is still false, so Merge counts the call as failed.
    return r;
  }
  // Declared before the sender that works on it, so it is destroyed after the sender.
  Link voice;
  std::unique_ptr<VoiceSender> sender;
  if (voice.Connect(options_.host, options_.voicePort, kConnectTimeout, kSendTimeout, &why)) {
    sender = std::make_unique<VoiceSender>(voice, station, options_.fast);
  } else {
    // The call goes on without a sender: commands are still received and counted and digits still
    // go out, but speech turns are not counted.
    Print(fmt::format("{}: voice link failed: {}", tag, why));
  }

  enum class Next { None, Speak, Digits, Hangup };
  Next pending = Next::None;
  // Only meaningful while `pending` is not None.
  Clock::time_point due{};
  // When the caller last finished speaking or keying, while no command has answered it yet.
  bool awaitingAnswer = false;
  Clock::time_point spokeAt{};
  // One limit for the whole call, not renewed by commands or turns.
  const Clock::time_point deadline = begun + options_.timeout;
  // Stays in place unless a BYE or REFER arrives, and matches neither expected end.
  std::string outcome = "time-out";
  int commandNo = 0;
  int turn = 0;

  for (bool ended = false; !ended;) {
    // With nothing pending only the deadline can end the wait; otherwise the earlier of the step
    // and the deadline does.
    auto got = NextCommand(agentNo, pending == Next::None ? deadline : std::min(due, deadline));
    const auto now = Clock::now();
    if (got) {
      const ReceivedCommand& c = got->cmd;
      const auto play = PlayingTime(c.audio.size());
      std::string line = fmt::format("{}: <<< {}({}) agent {}, number {}, audio {} bytes, {:.3f} s",
                                     tag, CommandName(c.command), c.command, c.agentName, c.telNo,
                                     c.audio.size(), Seconds(play));
      // A command that arrived before the caller had finished is no answer and gives no sample.
      // The flag is cleared below either way, so one caller turn yields at most one sample.
      if (awaitingAnswer && got->at >= spokeAt) {
        double ms = std::chrono::duration<double, std::milli>(got->at - spokeAt).count();
        r.latency.push_back(ms);
        line += fmt::format(", {:.0f} ms after the caller", ms);
      } else if (commandNo == 0) {
        line += fmt::format(", {:.0f} ms after the call start",
                            std::chrono::duration<double, std::milli>(got->at - begun).count());
      }
      awaitingAnswer = false;
      ++commandNo;
      // An incomplete command is counted and printed but not saved or played, and it leaves the
      // pending step as it was.
      if (!c.Complete()) {
        ++r.broken;
        Print(line + fmt::format(" - INCOMPLETE (record {} of 86 bytes, audio {} of {})",
                                 c.recordBytes, c.audio.size(), c.payloadLen));
        continue;
      }
      if (!options_.outDir.empty() && !c.audio.empty()) {
        // The file name holds the call, the command's place in it and its name, as in
        // call1-2-DTMF.wav. Incomplete commands take a number too, so the numbers may have gaps.
        auto path = std::filesystem::path(options_.outDir) /
                    fmt::format("call{}-{}-{}.wav", callNo, commandNo, CommandName(c.command));
        std::string err;
        line += WriteWav(path.string(), c.audio, &err) ? " -> " + path.string()
                                                       : " (not saved: " + err + ")";
      }
      Print(line);
      if (c.command < r.commands.size()) {
        ++r.commands[c.command];
      } else {
        ++r.other;
      }
      if (sender) sender->Play(c.audio);
      // The caller answers once the service listens: at once on barge-in, else after 60%.
      const auto listenAfter =
          options_.bargeIn ? std::chrono::milliseconds(0)
                           : std::chrono::milliseconds(play.count() * 6 / 10) + options_.margin;
      // A new command replaces a step that has not been carried out yet: two TTS commands in quick
      // succession get one answer, timed from the second.
      if (c.command == TTS_COMMAND || c.command == DTMF_COMMAND) {
        pending = c.command == TTS_COMMAND ? Next::Speak : Next::Digits;
        // For 2000 ms of audio the caller answers after 1200 ms plus the margin, or at once with
        // barge-in.
        due = now + listenAfter;
      } else if (c.command == BYE_COMMAND || c.command == REFER_COMMAND) {
        outcome = c.command == BYE_COMMAND ? "end" : "transfer";
        pending = Next::Hangup;
        due = now + (options_.fast ? std::chrono::milliseconds(0) : play);  // let it play out
      }
      continue;
    }
    // Checked before the deadline, so a step that is already due is still carried out when both
    // have passed.
    if (pending != Next::None && now >= due) {
      if (pending == Next::Speak) {
        std::string name;
        // Only speech advances the turn; a digit entry in between does not use up a caller file.
        const auto& audio = CallerAudio(++turn, &name);
        Print(fmt::format("{}: >>> caller speaks {}, {:.3f} s", tag, name,
                          Seconds(PlayingTime(audio.size()))));
        // Without a sender, or when Speak returns no time, no answer is awaited and the turn is
        // not counted; the call then goes on until a command or the deadline.
        if (auto at = sender ? sender->Speak(audio) : std::nullopt) {
          spokeAt = *at;
          awaitingAnswer = true;
          ++r.speechTurns;
        } else {
          Print(fmt::format("{}: the voice link is down: the caller cannot be heard", tag));
        }
      } else if (pending == Next::Digits) {
        Print(fmt::format("{}: >>> DTMF {}", tag, options_.dtmf));
        bool sent = true;
        for (std::size_t i = 0; i < options_.dtmf.size() && sent; ++i) {
          // The gap goes between digits, not before the first: three digits take two gaps.
          if (i > 0 && !options_.fast) std::this_thread::sleep_for(kDigitGap);
          sent = signals_.Send(Dtmf(agent, stationText, options_.dtmf[i]), &why);
        }
        if (!sent) Print(fmt::format("{}: call-signal link failed: {}", tag, why));
        // Latency after a digit entry counts from the last digit, not from the first.
        spokeAt = Clock::now();
        awaitingAnswer = true;
        ++r.digitTurns;
      } else {
        ended = true;
      }
      pending = Next::None;
      continue;
    }
    if (now >= deadline) {
      Print(fmt::format("{}: no end within {:.1f} s", tag, Seconds(options_.timeout)));
      break;
    }
  }

  // Sent after a time-out as well, so that the service is told of the end of each call that it saw
  // start.
  if (!signals_.Send(CallEnd(agent, stationText), &why)) {
    Print(fmt::format("{}: call-signal link failed: {}", tag, why));
  }
  // The sender is stopped before the link it writes to is closed.
  if (sender) sender->Stop();
  voice.Close();
  const std::string expected = options_.expect == Expect::End ? "end" : "transfer";
  r.ok = outcome == expected;
  Print(fmt::format("{}: call end after {} ({:.3f} s) - {}", tag, outcome,
                    std::chrono::duration<double>(Clock::now() - begun).count(),
                    r.ok ? "ok" : "FAILED, expected " + expected));
  return r;
}

// --- transcription calls (--capture) ---------------------------------------------------------

const std::vector<uint8_t>& Simulator::OtherSideAudio(int turn, std::string* name) const {
  const auto index = static_cast<std::size_t>(turn - 1);
  if (index < tx_.size()) {
    *name = std::filesystem::path(options_.tx[index]).filename().string();
    return tx_[index];
  }
  *name = "a tone";
  return tone_;
}

// The gateway's side of a transcription call: the service sends nothing back, so the call is a
// fixed script. Each turn the caller speaks, then the other side; a second of silence after the
// other side's words lets the service's detector end that utterance before the next turn.
Simulator::CallResult Simulator::RunCaptureCall(int callNo, std::size_t agentNo) {
  constexpr auto kTail = std::chrono::seconds(1);
  const std::string& agent = options_.agents[agentNo];
  const auto station = static_cast<uint32_t>(options_.station + static_cast<int>(agentNo));
  const std::string stationText = std::to_string(station);
  const std::string tag = fmt::format("call {} {}", callNo, agent);
  // The longer list sets the number of turns, with at least one: three caller files and one for
  // the other side make three turns, the last two with a tone on the other side.
  const int turns = static_cast<int>(std::max({std::size_t{1}, say_.size(), tx_.size()}));
  CallResult r;

  Print(fmt::format("{}: transcription call start (station {}, caller {})", tag, stationText,
                    options_.caller));
  const auto begun = Clock::now();
  std::string why;
  if (!signals_.Send(CallStart(agent, stationText, options_.caller), &why)) {
    Print(fmt::format("{}: call-signal link failed: {} - FAILED", tag, why));
    return r;
  }
  Link voice;
  bool spoken = false;
  if (voice.Connect(options_.host, options_.voicePort, kConnectTimeout, kSendTimeout, &why)) {
    // Real time on both sides, also with --fast: after a burst the sender pauses as long as the
    // burst would have played, which would merge the other side's utterances.
    VoiceSender sender(voice, station, false);
    spoken = true;
    for (int turn = 1; turn <= turns && spoken; ++turn) {
      std::string name;
      const auto& rx = CallerAudio(turn, &name);
      Print(fmt::format("{}: >>> caller (RX) speaks {}, {:.3f} s", tag, name,
                        Seconds(PlayingTime(rx.size()))));
      // A failed Speak ends the script at once, and the turn is not counted.
      spoken = sender.Speak(rx).has_value();
      if (!spoken) break;
      ++r.speechTurns;
      const auto& tx = OtherSideAudio(turn, &name);
      Print(fmt::format("{}: >>> other side (TX) speaks {}, {:.3f} s", tag, name,
                        Seconds(PlayingTime(tx.size()))));
      sender.Play(tx);
      // Play returns before the audio has run its length, so the thread waits here: 2 s of speech
      // means a 3 s pause. Only then is the sender asked whether the link failed meanwhile.
      std::this_thread::sleep_for(PlayingTime(tx.size()) + kTail);
      spoken = !sender.Failed();
    }
    sender.Stop();
  } else {
    Print(fmt::format("{}: voice link failed: {}", tag, why));
  }
  if (!spoken) Print(fmt::format("{}: the voice link is down: the call cannot be heard", tag));
  const bool ended = signals_.Send(CallEnd(agent, stationText), &why);
  if (!ended) Print(fmt::format("{}: call-signal link failed: {}", tag, why));
  voice.Close();
  // No command ends such a call, so the expected end plays no part: it is ok when the voice and
  // the end signal were both sent.
  r.ok = spoken && ended;
  Print(fmt::format("{}: call end after {} turns ({:.3f} s) - {}", tag, turns,
                    std::chrono::duration<double>(Clock::now() - begun).count(),
                    r.ok ? "ok" : "FAILED"));
  return r;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::signal(SIGPIPE, SIG_IGN);  // a service that hangs up must not end the simulator
  ParseResult parsed = ParseArgs(args);
  // Looked at before the parse error, so a request for help is answered even if an error was
  // recorded too.
  if (parsed.options.help) {
    out << Usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    err << "callsim: " << parsed.error << " (see --help)\n";
    return 2;
  }
  Simulator sim(parsed.options, out);
  std::string why;
  if (!sim.Prepare(&why)) {
    err << "callsim: " << why << "\n";
    return 2;
  }
  Summary s = sim.Run();
  out << s.Text();
  out.flush();
  // Failures() also counts unknown and incomplete commands, so the status can be 1 although each
  // call reached its end.
  return s.Failures() > 0 ? 1 : 0;
}

}  // namespace callsim
