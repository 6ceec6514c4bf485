/*
 * Plays simulated calls against a voice service and sums up how they went. RunCommandLine parses
 * the arguments, then calls Prepare, which loads the audio and opens the connections, and goes on
 * to Run only if that succeeded. Run drives one io_context: each agent plays its calls one after
 * another, side by side with the other agents, and arriving commands are routed by agent name to
 * the call that agent has running. A call that ends merges its result into the summary and starts
 * the agent's next one; the last to end stops the loop.
 */
#include "simulator.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <numeric>

#include "audio_file.h"
#include "command_server.h"
#include "gateway_call.h"
#include "line_audio.h"
#include "link.h"

namespace callsim {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kSendTimeout = std::chrono::seconds(10);
// A command connection silent this long before its audio is complete is handed over as it stands.
constexpr auto kCommandIdle = std::chrono::seconds(10);

}  // namespace

// otherCommands also holds commands for agents that no call uses (see Impl::Deliver), so the total
// can be higher than the sum over the calls.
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
  // The other branch needs at least one sample: it dereferences the minimum and divides by the
  // count.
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
    // A copy, since Text is const and leaves the samples in the order they were merged.
    std::vector<double> sorted = latencyMs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest sample with at least p% of the samples at or below it.
    auto pct = [&](double p) {
      // With 10 samples p50 has rank 5, index 4, and p95 has ceil(9.5) = 10, the largest. The
      // clamp keeps the rank between 1 and the number of samples.
      auto rank =
          static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
      return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    };
    t += fmt::format("latency percentiles: p50 {:.0f} ms, p95 {:.0f} ms, p99 {:.0f} ms\n", pct(50),
                     pct(95), pct(99));
  }
  if (commands[3] > 0) {
    t +=
        fmt::format("barge-in: {} commands, {} before the caller spoke", commands[3], bargeInEarly);
    // Barge-in commands may have come without an onset time being measured; min and max need at
    // least one.
    if (!bargeInMs.empty()) {
      auto [lo, hi] = std::minmax_element(bargeInMs.begin(), bargeInMs.end());
      t += fmt::format("; from the caller's onset: min {:.0f} ms, max {:.0f} ms", *lo, *hi);
    }
    t += "\n";
  }
  return t;
}

namespace {

// The noise loop, at `rms`: generated, or a file of noise looped.
std::optional<std::vector<int16_t>> NoiseLoop(const std::string& kind, double rms,
                                              std::string* error) {
  constexpr double kLoopSeconds = 30;
  std::vector<float> unit;
  if (kind == "white" || kind == "pink" || kind == "brown") {
    const NoiseKind k = kind == "white"  ? NoiseKind::White
                        : kind == "pink" ? NoiseKind::Pink
                                         : NoiseKind::Brown;
    unit = MakeNoise(k, kLoopSeconds, 25);
  } else {
    // Any other `kind` is taken as the path of an audio file.
    auto audio = ReadCallerAudio(kind, error);
    if (!audio) return std::nullopt;
    // The file's own level is divided out before `rms` is applied: at a level of 500 and an rms of
    // 100, a sample of 1000 becomes 2.0 and then 200.
    const double level = DbfsToRms(ActiveLevel(*audio));
    // Joins two bytes, low one first, into a sample; an odd byte at the end is dropped.
    for (std::size_t i = 0; i + 1 < audio->size(); i += 2) {
      const auto s =
          static_cast<int16_t>(static_cast<uint16_t>((*audio)[i] | ((*audio)[i + 1] << 8)));
      // A silent file has level 0 and stays silent instead of dividing by zero.
      unit.push_back(level > 0 ? static_cast<float>(s / level) : 0.0F);
    }
  }
  std::vector<int16_t> out(unit.size());
  for (std::size_t i = 0; i < unit.size(); ++i) {
    // Noise peaks may pass the 16-bit range at a high rms; they are held at the limit, as a
    // wrapped value would flip its sign.
    out[i] = static_cast<int16_t>(std::clamp(std::lround(unit[i] * rms), -32768L, 32767L));
  }
  return out;
}

}  // namespace

struct Simulator::Impl {
  Impl(Options options, std::ostream& out) : gw(io, std::move(options), out) {}

  struct Agent {
    std::vector<int> calls;  // call numbers, in order
    std::size_t next = 0;
    std::shared_ptr<Call> current;
    std::deque<Arrived> leftover;  // commands that came while none of its calls ran
  };

  void Deliver(ReceivedCommand cmd, Clock::time_point at);
  void StartNext(std::size_t agent);
  void Merge(const CallResult& r);

  // Declared first, so it is built before, and destroyed after, the gateway, the command server
  // and the calls that use it.
  boost::asio::io_context io;
  Gateway gw;
  std::unique_ptr<CommandServer> commands;
  std::map<std::string, std::size_t> agentIndex;
  std::vector<Agent> agents;
  // Calls in progress over all agents; StartNext ends the run when it finds this at zero and has
  // no call left to start.
  int running = 0;
  Summary summary;
};

Simulator::Simulator(Options options, std::ostream& out)
    : impl_(std::make_unique<Impl>(std::move(options), out)) {}

Simulator::~Simulator() = default;

// Local input is checked before the network is touched, so a bad file fails without the service
// noticing. After a false return Run must not be called, as the command server or the signal link
// may be missing.
bool Simulator::Prepare(std::string* error) {
  Gateway& gw = impl_->gw;
  const Options& o = gw.options;
  for (const auto& path : o.say) {
    auto audio = ReadCallerAudio(path, error);
    if (!audio) return false;
    gw.say.push_back(std::move(*audio));
  }
  for (const auto& path : o.tx) {
    auto audio = ReadCallerAudio(path, error);
    if (!audio) return false;
    gw.tx.push_back(std::move(*audio));
  }
  gw.tone = Tone(std::chrono::milliseconds(1000));
  // Sets the level of the caller's speech and the tone; the audio in gw.tx keeps the level of its
  // files.
  if (o.levelDbfs) {
    for (auto& audio : gw.say) audio = ScaleToLevel(audio, *o.levelDbfs);
    gw.tone = ScaleToLevel(gw.tone, *o.levelDbfs);
  }
  auto line = std::make_shared<LineEffects>();
  if (!o.noise.empty()) {
    // The noise runs SNR below the speech: the level asked for, else the first turn's.
    const double speech =
        o.levelDbfs ? *o.levelDbfs : ActiveLevel(gw.say.empty() ? gw.tone : gw.say.front());
    // Speech at -20 dBFS with an SNR of 15 dB puts the noise at -35 dBFS.
    auto noise = NoiseLoop(o.noise, DbfsToRms(speech - o.snrDb), error);
    if (!noise) return false;
    if (noise->empty()) {
      if (error) *error = o.noise + ": holds no noise";
      return false;
    }
    line->noise = std::move(*noise);
  }
  if (o.echoDb) {
    // echoDb is a loss: 20 dB gives a gain of 0.1, 6 dB about 0.5.
    line->echoGain = std::pow(10.0, -*o.echoDb / 20);
    // Milliseconds to samples, multiplied first so that the integer division loses less than one
    // sample.
    line->echoDelay = static_cast<std::size_t>(o.echoDelay.count()) * kSampleRate / 1000;
  }
  // Set even without noise or echo, so gw.line is not null once Prepare has passed this point.
  gw.line = std::move(line);
  if (!o.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
      if (error) *error = o.outDir + ": " + ec.message();
      return false;
    }
  }
  // The command port is open before the service is contacted, so it can be reached as soon as the
  // service has something to send.
  std::string why;
  impl_->commands = CommandServer::Listen(impl_->io, o.cmdIP, static_cast<uint16_t>(o.cmdPort),
                                          kCommandIdle, &why);
  if (!impl_->commands) {
    if (error) *error = fmt::format("command port {}:{}: {}", o.cmdIP, o.cmdPort, why);
    return false;
  }
  int fd = ConnectNow(o.host, o.csPort, kConnectTimeout, error);
  if (fd < 0) return false;
  gw.signals = std::make_shared<Link>(impl_->io, kSendTimeout);
  gw.signals->Adopt(fd);
  impl_->agents.resize(o.agents.size());
  for (std::size_t i = 0; i < o.agents.size(); ++i) {
    impl_->agentIndex.emplace(o.agents[i], i);  // a repeated name keeps its first place
  }
  return true;
}

uint16_t Simulator::CommandPort() const { return impl_->commands ? impl_->commands->Port() : 0; }

Summary Simulator::Run() {
  Impl& s = *impl_;
  const Options& o = s.gw.options;
  // Deals the calls out in turn: with 5 calls and 2 agents the first gets 1, 3 and 5, the second 2
  // and 4. There must be at least one agent, as the remainder is taken by their number.
  for (int call = 1; call <= o.calls; ++call) {
    s.agents[static_cast<std::size_t>(call - 1) % s.agents.size()].calls.push_back(call);
  }
  s.gw.Print(fmt::format("gateway up: commands on {}:{}, service at {} (call signals {}, voice {})",
                         o.cmdIP, CommandPort(), o.host, o.csPort, o.voicePort));
  // The handler is set before the first call starts, so that early commands already find their way
  // to Deliver.
  s.commands->Start(
      [&s](ReceivedCommand cmd, Clock::time_point at) { s.Deliver(std::move(cmd), at); });
  for (std::size_t a = 0; a < s.agents.size(); ++a) s.StartNext(a);
  // Returns once StartNext has stopped the loop after the last call.
  s.io.run();
  return s.summary;
}

// Called once per agent by Run and then by each of its calls as it ends.
void Simulator::Impl::StartNext(std::size_t a) {
  Agent& agent = agents[a];
  // From here until the next call is set, commands for this agent go to `leftover`.
  agent.current.reset();
  if (agent.next >= agent.calls.size()) {
    // An agent may run out of calls while others are still talking; it then just returns and
    // leaves the shutdown to the last one.
    if (running == 0) {  // the last call of the run has ended
      commands->Stop();
      gw.signals->Close();
      io.stop();
    }
    return;
  }
  const int callNo = agent.calls[agent.next++];
  auto finished = [this, a](const CallResult& r) {
    // Must come before StartNext, which would otherwise still count this call and not end the run.
    --running;
    Merge(r);
    StartNext(a);
  };
  if (gw.options.capture) {
    agent.current = NewCaptureCall(gw, callNo, a, std::move(finished));
  } else {
    // Reported and dropped, so that a late command is not taken for an answer in the new call.
    for (const auto& late : agent.leftover) {
      gw.Print(fmt::format("call {} {}: <<< {}({}) left over from an earlier call: ignored", callNo,
                           gw.options.agents[a], CommandName(late.cmd.command), late.cmd.command));
    }
    agent.leftover.clear();
    agent.current = NewDialogueCall(gw, callNo, a, std::move(finished));
  }
  // Counted before Start, so that the count already includes the call should it end early.
  ++running;
  agent.current->Start();
}

void Simulator::Impl::Deliver(ReceivedCommand cmd, Clock::time_point at) {
  auto it = agentIndex.find(cmd.agentName);
  if (it == agentIndex.end()) {
    gw.Print(fmt::format("<<< {}({}) for agent [{}], which no call of this run uses: ignored",
                         CommandName(cmd.command), cmd.command, cmd.agentName));
    // Entered in the summary directly, since no call's result will carry it.
    ++summary.otherCommands;
    return;
  }
  Agent& agent = agents[it->second];
  Arrived arrived{std::move(cmd), at};
  if (agent.current) {
    agent.current->OnCommand(std::move(arrived));
  } else {
    // Reached between two calls of the agent and after its last one.
    agent.leftover.push_back(std::move(arrived));
  }
}

void Simulator::Impl::Merge(const CallResult& r) {
  ++summary.calls;
  ++(r.ok ? summary.ok : summary.failed);
  summary.speechTurns += r.speechTurns;
  summary.digitTurns += r.digitTurns;
  // Relies on both arrays using the same order of command kinds, which is also the order Text
  // prints.
  for (std::size_t i = 0; i < r.commands.size(); ++i) summary.commands[i] += r.commands[i];
  summary.otherCommands += r.other;
  summary.brokenCommands += r.broken;
  // The single samples are kept, because percentiles cannot be worked out from per-call averages.
  summary.latencyMs.insert(summary.latencyMs.end(), r.latency.begin(), r.latency.end());
  summary.bargeInMs.insert(summary.bargeInMs.end(), r.bargeIn.begin(), r.bargeIn.end());
  summary.bargeInEarly += r.bargeInEarly;
}

// Returns 0 when the run had no failures or only help was asked for, 1 when there were failures,
// and 2 when the arguments were wrong or Prepare failed.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::signal(SIGPIPE, SIG_IGN);  // a service that hangs up must not end the simulator
  // Each call holds a voice connection and its latest command connection: a thousand calls need
  // more descriptors than a login's usual soft limit of 1024.
  if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    // Raising the soft limit up to the hard one needs no privilege. If it fails, the run goes on
    // with the old limit.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  ParseResult parsed = ParseArgs(args);
  // Tested before the error, so a request for help is answered even beside a faulty argument.
  if (parsed.options.help) {
    out << Usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    err << "callsim: " << parsed.error << "\n\n" << Usage();  // as every tool says it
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
  return s.Failures() > 0 ? 1 : 0;
}

}  // namespace callsim
