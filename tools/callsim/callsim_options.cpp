#include "callsim_options.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "vekconf/vekconf.h"

namespace callsim {

namespace {

constexpr std::size_t kAgentIdWidth = 16;
constexpr std::size_t kCustIdWidth = 20;
constexpr int kMaxStation = 9999;  // the station is a 4-byte text in the call-signal record

bool ToInt(const std::string& text, int& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

bool ToMillis(const std::string& seconds, std::chrono::milliseconds& out) {
  try {
    std::size_t used = 0;
    double s = std::stod(seconds, &used);
    if (used != seconds.size() || !std::isfinite(s) || s < 0 || s > 86400) return false;
    out = std::chrono::milliseconds(static_cast<int64_t>(std::llround(s * 1000)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ToNumber(const std::string& text, double lo, double hi, double& out) {
  try {
    std::size_t used = 0;
    double v = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --echo DB:MS: the attenuation in dB (written with or without its minus sign) and the delay.
bool ToEcho(const std::string& text, Options& o) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string db = text.substr(0, colon);
  if (!db.empty() && db.front() == '-') db.erase(0, 1);
  double attenuation = 0;
  int ms = 0;
  if (!ToNumber(db, 0, 120, attenuation) || !ToInt(text.substr(colon + 1), ms) || ms < 0 ||
      ms > 5000) {
    return false;
  }
  o.echoDb = attenuation;
  o.echoDelay = std::chrono::milliseconds(ms);
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Fills what the command line left open from the service's configuration file.
std::string ApplyConfigFile(Options& o, const std::set<std::string>& given) {
  std::ifstream in(o.configFile, std::ios::binary);
  if (!in) return "cannot read " + o.configFile;
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::path home = std::filesystem::path(o.configFile).parent_path().parent_path();
  auto [config, err] = vek::ParseConfig(text.str(), home.string());
  if (err != nullptr) {
    return o.configFile + ": " + std::string(err.GetMessage()) + " - " + err.Cause();
  }
  const auto& server = config->Server;
  if (!given.count("--cs-port")) o.csPort = server.CSConfig.Port;
  if (!given.count("--voice-port")) o.voicePort = server.VoiceConfig.Port;
  if (!given.count("--cmd-port")) o.cmdPort = config->VGWCommand.Port;
  if (!given.count("--host") && !server.CSConfig.IP.empty() && server.CSConfig.IP != "0.0.0.0") {
    o.host = server.CSConfig.IP;
  }
  if (!given.count("--cmd-ip") && !config->VGWCommand.IP.empty()) o.cmdIP = config->VGWCommand.IP;
  if (!given.count("--agents")) {
    // Only the bot dialogue agents answer with commands; a transcription agent never would. In
    // --capture mode it is the other way round.
    const char* action = o.capture ? "voicecapture" : "voicegateway";
    for (const auto& agent : config->Agents) {
      if (agent.Action == action) o.agents.push_back(agent.Name);
    }
  }
  return "";
}

std::string Check(const Options& o, const std::set<std::string>& given) {
  auto port = [](int p) { return p > 0 && p <= 65535; };
  if (!port(o.csPort)) return "a call-signal port (--cs-port or --config) is needed";
  if (!port(o.voicePort)) return "a voice port (--voice-port or --config) is needed";
  if (o.cmdPort < 0 || o.cmdPort > 65535) return "--cmd-port must be 0..65535";
  if (o.agents.empty()) {
    return o.capture ? "no agent to call (--agents or a voicecapture AGENT in --config)"
                     : "no agent to call (--agents or a voicegateway AGENT in --config)";
  }
  if (!o.tx.empty() && !o.capture) return "--tx needs --capture";
  for (const auto& a : o.agents) {
    if (a.size() > kAgentIdWidth) return "agent name longer than 16 bytes: " + a;
  }
  if (o.calls < 1 || o.calls > 1000000) return "--calls must be 1..1000000";
  if (o.caller.size() > kCustIdWidth) return "--caller is longer than 20 bytes";
  if (o.station < 0 || o.station + static_cast<int>(o.agents.size()) - 1 > kMaxStation) {
    return "stations must stay within 0..9999 (--station plus one per agent)";
  }
  for (char c : o.dtmf) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'))) {
      return std::string("--dtmf may hold 0-9, *, # and A-D, not '") + c + "'";
    }
  }
  if (o.timeout.count() <= 0) return "--timeout must be above 0";
  if (o.noise.empty() && given.count("--snr")) return "--snr needs --noise";
  if (o.bargeInAfter && o.bargeIn) return "--barge-in and --bargein-after exclude each other";
  if (o.capture && (o.echoDb || o.bargeInAfter)) {
    return "--echo and --bargein-after need announcements: not with --capture";
  }
  return "";
}

}  // namespace

ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool hasValue = false;
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto fail = [&](const std::string& why) {
      r.error = why;
      return r;
    };
    given.insert(flag);
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      return r;
    }
    if (flag == "--fast" || flag == "--barge-in" || flag == "--capture") {
      if (hasValue) return fail(flag + " takes no value");
      (flag == "--fast" ? o.fast : flag == "--barge-in" ? o.bargeIn : o.capture) = true;
      continue;
    }
    static const std::set<std::string> valued = {
        "--host",   "--cs-port", "--voice-port", "--cmd-ip",       "--cmd-port", "--config",
        "--agents", "--calls",   "--caller",     "--station",      "--say",      "--dtmf",
        "--out",    "--expect",  "--timeout",    "--margin",       "--tx",       "--noise",
        "--snr",    "--level",   "--echo",       "--bargein-after"};
    if (!valued.count(flag)) return fail("unknown option " + flag);
    if (!take()) return fail(flag + " needs a value");
    bool ok = true;
    if (flag == "--host")
      o.host = value;
    else if (flag == "--cs-port")
      ok = ToInt(value, o.csPort);
    else if (flag == "--voice-port")
      ok = ToInt(value, o.voicePort);
    else if (flag == "--cmd-ip")
      o.cmdIP = value;
    else if (flag == "--cmd-port")
      ok = ToInt(value, o.cmdPort);
    else if (flag == "--config")
      o.configFile = value;
    else if (flag == "--agents")
      o.agents = SplitList(value);
    else if (flag == "--calls")
      ok = ToInt(value, o.calls);
    else if (flag == "--caller")
      o.caller = value;
    else if (flag == "--station")
      ok = ToInt(value, o.station);
    else if (flag == "--say")
      o.say.push_back(value);
    else if (flag == "--tx")
      o.tx.push_back(value);
    else if (flag == "--dtmf")
      o.dtmf = value;
    else if (flag == "--out")
      o.outDir = value;
    else if (flag == "--timeout")
      ok = ToMillis(value, o.timeout);
    else if (flag == "--margin")
      ok = ToMillis(value, o.margin);
    else if (flag == "--noise")
      ok = !(o.noise = value).empty();
    else if (flag == "--snr")
      ok = ToNumber(value, -20, 80, o.snrDb);
    else if (flag == "--level") {
      double dbfs = 0;
      ok = ToNumber(value, -90, 0, dbfs);
      o.levelDbfs = dbfs;
    } else if (flag == "--echo")
      ok = ToEcho(value, o);
    else if (flag == "--bargein-after") {
      int ms = 0;
      ok = ToInt(value, ms) && ms >= 0 && ms <= 600000;
      o.bargeInAfter = std::chrono::milliseconds(ms);
    } else if (flag == "--expect") {
      if (value == "end")
        o.expect = Expect::End;
      else if (value == "transfer")
        o.expect = Expect::Transfer;
      else
        ok = false;
    }
    if (!ok) return fail("bad value for " + flag + ": " + value);
  }
  if (!o.configFile.empty()) {
    if (std::string why = ApplyConfigFile(o, given); !why.empty()) {
      r.error = why;
      return r;
    }
  }
  r.error = Check(o, given);
  return r;
}

std::string Usage() {
  return R"(callsim - plays the voice gateway against a running callbotd

usage: callsim [--config vekbot.xml] [options]

where the service is
  --config FILE      take the ports and the agents from the service's vekbot.xml
                     (CALLSIGNAL, VOICE, VGWCOMMAND, the "voicegateway" AGENT names)
  --host IP          the service's address (default 127.0.0.1, or CALLSIGNAL ip)
  --cs-port N        the service's call-signal port (CALLSIGNAL port)
  --voice-port N     the service's voice port (VOICE port)
  --cmd-port N       the port to listen on for the service's commands (VGWCOMMAND port)
  --cmd-ip IP        the address to listen on for commands (default 127.0.0.1, or VGWCOMMAND ip)

the calls
  --agents A,B       AGENT names to call; calls go to them in turn, one call per agent at a time
  --calls N          number of calls (default 1)
  --caller NUMBER    the caller's number (default 01012345678, at most 20 bytes)
  --station N        station of the first agent's calls (default 1001; agent i uses N+i)
  --say FILE         caller audio for the next turn (repeatable, one file per turn): WAV or any
                     format libsndfile reads, resampled to 8 kHz mono; .pcm/.raw files are
                     8 kHz 16-bit little-endian mono. Without files (or when they run out) the
                     caller says a 1-second tone.
  --dtmf DIGITS      digits entered after a digit-collection command (default 1234#)
  --barge-in         speak as soon as an announcement arrives (default: after 60% of its
                     playing time plus the margin)
  --margin SECONDS   added to 60% of the playing time before the caller speaks (default 0.3)
  --fast             send the caller's speech as fast as the link takes it (the silence between
                     turns stays paced in real time)
  --expect end|transfer
                     the end every call must reach: a bye (default) or a transfer
  --timeout SECONDS  longest a call may last (default 60)
  --out DIR          save every announcement received as a WAV file in DIR

the line
  --noise KIND       background noise on the caller's side all through the call: white, pink,
                     brown (band-limited to 300-3400 Hz) or a FILE of noise (formats as --say,
                     looped)
  --snr DB           the caller's speech level above the noise (default 10)
  --level DBFS       the caller's speech level (active level, RMS re full scale; default: as
                     recorded, the tone at -15 dBFS)
  --echo DB:MS       the announcement comes back on the caller's side DB down and MS late
  --bargein-after MS the caller starts speaking MS after a TTS command arrives, over the
                     announcement (instead of waiting for the listen delay)

transcription calls
  --capture          place calls to "voicecapture" agents (with --config: those AGENT names):
                     no commands come back; each turn the caller says its --say audio, then the
                     other side (TX) says its --tx audio, and the call ends after the last turn.
                     Turns: as many as the longer of the two lists, at least one. Both
                     sides are paced in real time (--fast does not apply).
  --tx FILE          the other side's audio for the next turn (repeatable; formats as --say).
                     Without files (or when they run out) the other side says a 1-second tone.

exit status: 0 when every call reached its expected end, 1 when one did not (or timed out),
2 when the simulator could not start (bad options, unreadable audio, no connection).

  --help             this text
  --version          the version of the build
)";
}

}  // namespace callsim
