/*
 * Turns the simulator's command line into a checked set of options, or into one message that says
 * what is wrong. The parser first writes the given values into the options; a configuration file,
 * if named, then fills only what the command line left open; the rules that span several options
 * are checked last, on the merged result. A needed port or agent may therefore come from either
 * source. The helpers report failure by returning a message, and an empty string means success.
 * The help text is kept here too, apart from the parser's table.
 */
#include "callsim_options.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "vekcli/option_parser.h"
#include "vekconf/vekconf.h"

namespace callsim {

namespace {

// Both widths are in bytes, as std::string::size() counts them, so a name of six three-byte UTF-8
// characters is 18 long and refused. The messages in Check() spell out 16 and 20, so they change
// along with these.
constexpr std::size_t kAgentIdWidth = 16;
constexpr std::size_t kCustIdWidth = 20;
constexpr int kMaxStation = 9999;  // the station is a 4-byte text in the call-signal record

// A number of seconds (fractions allowed) as milliseconds.
std::string ToMillis(const std::string& name, const std::string& seconds,
                     std::chrono::milliseconds& out) {
  std::optional<double> s = vek::cli::ToNumber(seconds, 0, 86400);
  if (!s) return "bad value for " + name + ": " + seconds;
  // Rounds to the nearest millisecond: 0.3 becomes 300, while 0.0004 becomes 0, which Check() then
  // refuses for --timeout.
  out = std::chrono::milliseconds(static_cast<int64_t>(std::llround(*s * 1000)));
  return "";
}

// --echo DB:MS: the attenuation in dB (written with or without its minus sign) and the delay.
std::string ToEcho(const std::string& text, Options& o) {
  const auto colon = text.find(':');
  // Without a colon this takes the whole text; the colon test below refuses it before the delay is
  // read. For "-25:120" one minus sign is dropped, leaving 25 dB and 120 ms. A second minus sign
  // would stay and fail the range from 0.
  std::string db = text.substr(0, colon);
  if (!db.empty() && db.front() == '-') db.erase(0, 1);
  std::optional<double> attenuation = vek::cli::ToNumber(db, 0, 120);
  std::optional<long long> ms;
  if (colon == std::string::npos || !attenuation ||
      !(ms = vek::cli::ToInteger(text.substr(colon + 1), 0, 5000))) {
    return "bad value for --echo: " + text;
  }
  // Written only once both halves have parsed, so a bad value never leaves an attenuation without
  // its delay.
  o.echoDb = *attenuation;
  o.echoDelay = std::chrono::milliseconds(*ms);
  return "";
}

// Empty items are dropped: "a,,b," gives a and b. Spaces are kept as part of a name. An empty text
// gives an empty list, which Check() reports as no agent to call.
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
  // The service's home is taken as the directory above the one that holds the file:
  // /srv/bot/conf/vekbot.xml gives /srv/bot. A relative conf/vekbot.xml gives an empty path.
  std::filesystem::path home = std::filesystem::path(o.configFile).parent_path().parent_path();
  auto [config, err] = vek::ParseConfig(text.str(), home.string());
  if (err != nullptr) {
    return o.configFile + ": " + std::string(err.GetMessage()) + " - " + err.Cause();
  }
  const auto& server = config->Server;
  // The test is whether the option was given, not whether its value differs from the default, so a
  // value typed on the command line wins even when it equals the default.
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
    // The whole command line has been parsed by now, so --capture picks the kind of agent wherever
    // it stood among the options.
    for (const auto& agent : config->Agents) {
      if (agent.Action == action) o.agents.push_back(agent.Name);
    }
  }
  return "";
}

// Returns the first broken rule only. It runs on the merged options, so values from the
// configuration file, which did not pass the parser's ranges, are held to the same limits.
std::string Check(const Options& o, const std::set<std::string>& given) {
  auto port = [](int p) { return p > 0 && p <= 65535; };
  if (!port(o.csPort)) return "a call-signal port (--cs-port or --config) is needed";
  if (!port(o.voicePort)) return "a voice port (--voice-port or --config) is needed";
  // Unlike the two service ports, 0 is accepted here.
  if (o.cmdPort < 0 || o.cmdPort > 65535) return "--cmd-port must be 0..65535";
  if (o.agents.empty()) {
    return o.capture ? "no agent to call (--agents or a voicecapture AGENT in --config)"
                     : "no agent to call (--agents or a voicegateway AGENT in --config)";
  }
  if (!o.tx.empty() && !o.capture) return "--tx needs --capture";
  for (const auto& a : o.agents) {
    if (a.size() > kAgentIdWidth) return "agent name longer than 16 bytes: " + a;
  }
  // The parser lets through whatever fits an int, so 0 and negative numbers get this message with
  // the real range.
  if (o.calls < 1 || o.calls > 1000000) return "--calls must be 1..1000000";
  if (o.caller.size() > kCustIdWidth) return "--caller is longer than 20 bytes";
  // Agent i uses station + i, so the last one decides: from 9990, ten agents end at 9999 and pass,
  // eleven reach 10000 and fail. The list was found non-empty above, so the subtraction cannot go
  // below the first station.
  if (o.station < 0 || o.station + static_cast<int>(o.agents.size()) - 1 > kMaxStation) {
    return "stations must stay within 0..9999 (--station plus one per agent)";
  }
  // Lower-case a to d are refused. An empty string passes, since there is no character to object
  // to.
  for (char c : o.dtmf) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'))) {
      return std::string("--dtmf may hold 0-9, *, # and A-D, not '") + c + "'";
    }
  }
  if (o.timeout.count() <= 0) return "--timeout must be above 0";
  // Looks at what was given, because the level has a default and its value cannot show whether the
  // user asked for it.
  if (o.noise.empty() && given.count("--snr")) return "--snr needs --noise";
  if (o.bargeInAfter && o.bargeIn) return "--barge-in and --bargein-after exclude each other";
  if (o.capture && (o.echoDb || o.bargeInAfter)) {
    return "--echo and --bargein-after need announcements: not with --capture";
  }
  return "";
}

}  // namespace

// A caller looks at `error` and `help` before using the options: when either is set, the merge and
// the checks may not have run.
ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  // Makes the handler for an option that takes a bounded number. The inner lambda runs later,
  // during Parse(), so it copies the name, the limits and the target pointer instead of referring
  // to this call's arguments. A bad value leaves the target untouched.
  auto number = [](const char* name, double min, double max, double* out) {
    return [name, min, max, out](const std::string& value) {
      std::optional<double> v = vek::cli::ToNumber(value, min, max);
      if (!v) return "bad value for " + std::string(name) + ": " + value;
      *out = *v;
      return std::string();
    };
  };
  // The limits of int, held in long long: a number too large for the field is refused by the
  // parser instead of being cut down to fit.
  constexpr long long kIntMin = std::numeric_limits<int>::min();
  constexpr long long kIntMax = std::numeric_limits<int>::max();
  // -1 lies outside the accepted 0..600000 and so means "not given"; 0 is a real delay, and the
  // optional field is set for it too.
  int bargeInAfterMs = -1;
  vek::cli::OptionParser parser;
  // The table binds option names to fields of `r.options` and to the local above by pointer or
  // reference, so these must stay in place until Parse() has run.
  parser.Flag("--fast", &o.fast)
      .Flag("--barge-in", &o.bargeIn)
      .Flag("--capture", &o.capture)
      .Text("--host", &o.host)
      .Integer("--cs-port", &o.csPort, 0, 65535)
      .Integer("--voice-port", &o.voicePort, 0, 65535)
      .Text("--cmd-ip", &o.cmdIP)
      .Integer("--cmd-port", &o.cmdPort, 0, 65535)
      .Text("--config", &o.configFile)
      .Value("--agents",
             [&o](const std::string& value) {
               o.agents = SplitList(value);
               return std::string();
             })
      .Integer("--calls", &o.calls, kIntMin, kIntMax)  // checked below, with the others
      .Text("--caller", &o.caller)
      .Integer("--station", &o.station, 0, kMaxStation)
      .Texts("--say", &o.say)
      .Texts("--tx", &o.tx)
      .Text("--dtmf", &o.dtmf)
      .Text("--out", &o.outDir)
      .Value("--timeout",
             [&o](const std::string& v) { return ToMillis("--timeout", v, o.timeout); })
      .Value("--margin", [&o](const std::string& v) { return ToMillis("--margin", v, o.margin); })
      .Value("--noise",
             [&o](const std::string& value) {
               // Refused here because an empty noise string later stands for no noise at all. The
               // explicit std::string gives each return of the lambda the same type, which its
               // deduced return type requires.
               if (value.empty()) return std::string("bad value for --noise: it is empty");
               o.noise = value;
               return std::string();
             })
      .Value("--snr", number("--snr", -20, 80, &o.snrDb))
      .Value("--level",
             [&o](const std::string& value) {
               std::optional<double> dbfs = vek::cli::ToNumber(value, -90, 0);
               if (!dbfs) return "bad value for --level: " + value;
               o.levelDbfs = *dbfs;
               return std::string();
             })
      .Value("--echo", [&o](const std::string& value) { return ToEcho(value, o); })
      .Integer("--bargein-after", &bargeInAfterMs, 0, 600000)
      .Value("--expect", [&o](const std::string& value) {
        // The words are compared exactly, so "End" or "bye" is refused.
        if (value == "end") {
          o.expect = Expect::End;
        } else if (value == "transfer") {
          o.expect = Expect::Transfer;
        } else {
          return "bad value for --expect: " + value;
        }
        return std::string();
      });
  r.error = parser.Parse(args);
  o.help = parser.Help();
  // Leaving before the file and the checks lets --help work alone; otherwise it would be answered
  // with a complaint about a missing port.
  if (!r.error.empty() || o.help) return r;
  if (bargeInAfterMs >= 0) o.bargeInAfter = std::chrono::milliseconds(bargeInAfterMs);
  if (!o.configFile.empty()) {
    // The names given on the command line decide which settings the file may fill. Any failure
    // there ends the parse, since checking a half-filled set would only blame the wrong thing.
    if (std::string why = ApplyConfigFile(o, parser.AllGiven()); !why.empty()) {
      r.error = why;
      return r;
    }
  }
  r.error = Check(o, parser.AllGiven());
  return r;
}

// The text is a raw string, so line breaks and indentation appear as written here. It is not built
// from the parser's table: a new option, default or limit has to be entered in both places.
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
