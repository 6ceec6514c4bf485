/*
 * Runs ParseArgs on hand-written argument lists and compares either the filled Options or the
 * error text. With() puts a full set of ports in front of most lists, so a case states just the
 * flags it is about; lists built without it test --help, a missing port or the configuration file.
 * An empty error means success, so the accepting tests assert that before they trust the options.
 * Refusals are matched by a fragment of the message, which leaves the rest of the wording free to
 * change.
 */
#include "callsim_options.h"

#include <gtest/gtest.h>

#include "tempdir.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// Flag and value are separate elements, as a shell would pass them. A list without --cs-port is
// refused with a message about the call-signal port, so a case about another flag needs these to
// get its own error.
const std::vector<std::string> kPorts = {"--cs-port", "7001",       "--voice-port",
                                         "7002",      "--cmd-port", "7100"};

// Works on a copy, so no case can change the ports another one sees.
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> args = kPorts;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Mixes "--calls=5" with "--caller 0107777" to cover both ways of giving a value. Agents come as
// one list split at the comma, while --say is repeated and its files must keep their order,
// because each belongs to a turn.
TEST(CallsimOptions, ParsesEveryFlagInBothSpellings) {
  ParseResult r = ParseArgs(With(
      {"--agents", "a1,a2",   "--calls=5",     "--caller", "0107777",   "--station",  "2001",
       "--say",    "one.wav", "--say=two.pcm", "--dtmf",   "12*#",      "--barge-in", "--fast",
       "--out",    "saved",   "--expect",      "transfer", "--timeout", "2.5",        "--margin",
       "0.1",      "--host",  "10.0.0.5",      "--cmd-ip", "0.0.0.0"}));
  ASSERT_EQ(r.error, "");
  const Options& o = r.options;
  EXPECT_EQ(o.csPort, 7001);
  EXPECT_EQ(o.voicePort, 7002);
  EXPECT_EQ(o.cmdPort, 7100);
  EXPECT_EQ(o.agents, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(o.calls, 5);
  EXPECT_EQ(o.caller, "0107777");
  EXPECT_EQ(o.station, 2001);
  EXPECT_EQ(o.say, (std::vector<std::string>{"one.wav", "two.pcm"}));
  EXPECT_EQ(o.dtmf, "12*#");
  EXPECT_TRUE(o.bargeIn);
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.outDir, "saved");
  EXPECT_EQ(o.expect, Expect::Transfer);
  // Durations are given in seconds and may be fractions: 2.5 becomes 2500 ms here, and the margin
  // of 0.1 becomes 100 ms. Parsing them as whole numbers would fail both checks.
  EXPECT_EQ(o.timeout, 2500ms);
  EXPECT_EQ(o.margin, 100ms);
  EXPECT_EQ(o.host, "10.0.0.5");
  EXPECT_EQ(o.cmdIP, "0.0.0.0");
}

TEST(CallsimOptions, DefaultsAndHelp) {
  ParseResult r = ParseArgs(With({"--agents", "a1"}));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.calls, 1);
  EXPECT_EQ(r.options.expect, Expect::End);
  EXPECT_FALSE(r.options.fast);
  EXPECT_EQ(r.options.host, "127.0.0.1");

  // Passed without ports or agents: the help flag must come through even when nothing else is
  // given.
  EXPECT_TRUE(ParseArgs({"--help"}).options.help);
  EXPECT_NE(Usage().find("--calls N"), std::string::npos);
}

TEST(CallsimOptions, TheLinesNoiseLevelEchoAndBargeIn) {
  ParseResult r = ParseArgs(With({"--agents", "a", "--noise", "pink", "--snr", "5", "--level",
                                  "-45", "--echo", "25:120", "--bargein-after=700"}));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.noise, "pink");
  EXPECT_EQ(r.options.snrDb, 5);
  // levelDbfs is an optional, so this fails when it is unset as well as when it differs. The input
  // "-45" also shows that a value may begin with a dash without being taken for a flag.
  EXPECT_EQ(r.options.levelDbfs, -45);
  // "25:120" splits at the colon into an attenuation of 25 dB and a delay of 120 ms.
  EXPECT_EQ(r.options.echoDb, 25);
  EXPECT_EQ(r.options.echoDelay, 120ms);
  EXPECT_EQ(r.options.bargeInAfter, 700ms);
  // The attenuation may be written as the gain it is; the noise may be a file.
  r = ParseArgs(With({"--agents", "a", "--echo", "-30:50", "--noise", "street.wav"}));
  ASSERT_EQ(r.error, "");
  // "-30:50" must give the same result as "30:50": the sign is dropped and the attenuation is
  // stored as a positive number.
  EXPECT_EQ(r.options.echoDb, 30);
  EXPECT_EQ(r.options.noise, "street.wav");
  EXPECT_EQ(r.options.snrDb, 10);  // the default
  // None of them: a clean line.
  r = ParseArgs(With({"--agents", "a"}));
  EXPECT_EQ(r.options.noise, "");
  // Each optional converts to whether it is set, not to its value, so a level of 0 would count as
  // given too.
  EXPECT_FALSE(r.options.levelDbfs || r.options.echoDb || r.options.bargeInAfter);
}

TEST(CallsimOptions, RefusesWhatCannotWork) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the message
  };
  // Several rows sit right at a limit. The agent name has 17 characters, one more than allowed,
  // and with --station 9999 the second agent would get 9999 + 1 = 10000. Others use flags that are
  // valid alone but not together, such as --snr without --noise or --barge-in with
  // --bargein-after.
  const Case cases[] = {
      {With({"--agents", "a", "--bogus"}), "unknown option --bogus"},
      {With({"--agents"}), "--agents needs a value"},
      {With({"--agents", "a", "--calls", "x"}), "bad value for --calls"},
      {With({"--agents", "a", "--calls", "0"}), "--calls must be"},
      {With({"--agents", "a-name-of-17-byte"}), "longer than 16 bytes"},
      {With({"--agents", "a,b", "--station", "9999"}), "stations must stay"},
      {With({"--agents", "a", "--dtmf", "12x"}), "--dtmf may hold"},
      {With({"--agents", "a", "--expect", "hangup"}), "bad value for --expect"},
      {With({"--agents", "a", "--timeout", "-1"}), "bad value for --timeout"},
      {With({"--agents", "a", "--fast=yes"}), "--fast takes no value"},
      {With({"--agents", "a", "--caller", "012345678901234567890"}), "--caller is longer"},
      {With({}), "no agent to call"},
      {{"--agents", "a", "--voice-port", "7002"}, "call-signal port"},
      {With({"--agents", "a", "--config", "/nonexistent/vekbot.xml"}), "cannot read"},
      {With({"--agents", "a", "--snr", "10"}), "--snr needs --noise"},
      {With({"--agents", "a", "--noise", "pink", "--snr", "loud"}), "bad value for --snr"},
      {With({"--agents", "a", "--level", "3"}), "bad value for --level"},
      {With({"--agents", "a", "--echo", "25"}), "bad value for --echo"},
      {With({"--agents", "a", "--echo", "25:soon"}), "bad value for --echo"},
      {With({"--agents", "a", "--bargein-after", "-5"}), "bad value for --bargein-after"},
      {With({"--agents", "a", "--barge-in", "--bargein-after", "5"}), "exclude each other"},
      {With({"--agents", "a", "--capture", "--echo", "25:100"}), "not with --capture"},
  };
  // An input that is wrongly accepted fails here too, since an empty error contains no fragment.
  // EXPECT lets the remaining rows run, and the printed message helps to tell which row failed.
  for (const Case& c : cases) {
    ParseResult r = ParseArgs(c.args);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "got: " << r.error;
  }
}

TEST(CallsimOptions, TakesPortsAndDialogueAgentsFromTheServiceConfiguration) {
  vektest::TempDir home;
  std::string file = home.Write("config/vekbot.xml", R"(<ZIVAZ>
    <SERVER channels="3"><CALLSIGNAL port="7001" ip="127.0.0.2"/><VOICE port="7002"/></SERVER>
    <VGWCOMMAND value="true" ip="127.0.0.3" port="7100"/>
    <AGENT name="bot1" action="voicegateway"/>
    <AGENT name="capture" action="voicecapture"/>
    <AGENT name="bot2" action="voicegateway"/>
  </ZIVAZ>)");
  ParseResult r = ParseArgs({"--config", file});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.csPort, 7001);
  EXPECT_EQ(r.options.voicePort, 7002);
  EXPECT_EQ(r.options.cmdPort, 7100);
  EXPECT_EQ(r.options.host, "127.0.0.2");
  EXPECT_EQ(r.options.cmdIP, "127.0.0.3");
  // Without --agents the calls go to the voicegateway agents in file order; "capture" is left out
  // because of its action, voicecapture.
  EXPECT_EQ(r.options.agents, (std::vector<std::string>{"bot1", "bot2"}));

  // What the command line says wins over the file.
  r = ParseArgs(
      {"--config", file, "--cs-port", "9001", "--agents", "capture", "--host", "127.0.0.1"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.csPort, 9001);
  // The file is overridden setting by setting: the voice port was not given on the command line,
  // so it still comes from the file although the call-signal port does not.
  EXPECT_EQ(r.options.voicePort, 7002);
  EXPECT_EQ(r.options.host, "127.0.0.1");
  EXPECT_EQ(r.options.agents, (std::vector<std::string>{"capture"}));

  // Well-formed XML, but with a negative channel count and no ports or agents. Just the presence
  // of an error is checked, not its wording.
  std::string broken = home.Write("config/broken.xml", "<ZIVAZ><SERVER channels=\"-1\"/></ZIVAZ>");
  EXPECT_NE(ParseArgs({"--config", broken}).error, "");
}

}  // namespace
}  // namespace callsim
