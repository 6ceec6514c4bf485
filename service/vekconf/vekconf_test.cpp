#include "vekconf/vekconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "stdout_capture.h"
#include "tempdir.h"
#include "vekconf/config_reader.h"

namespace vek {
namespace {

// Wraps the body in the required root element, so tests write just the sections they need. A
// failure is recorded here without ending the caller, which is why callers assert on the returned
// pointer before using it.
std::unique_ptr<VekConfig> Parse(const std::string& body, const std::string& home = "/opt/app") {
  auto [config, err] = ParseConfig("<ZIVAZ version=\"1\">" + body + "</ZIVAZ>", home);
  EXPECT_EQ(err, nullptr) << (err ? err.Text() : "");
  // The explicit move is needed because config is a structured binding of a move-only type.
  return std::move(config);
}

// The integer rows cover trimming, signs and the empty text that reads as 0, then refusals: "8o80"
// and "1.5" stop partway, "0x10" is not decimal, and 99999999999 does not fit a 32-bit int. For
// refused rows the value column is not looked at.
TEST(VekConfParse, NumbersAndBooleansFollowTheFileRules) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } ints[] = {{"8080", true, 8080}, {" 8080 ", true, 8080}, {"", true, 0},
              {"+7", true, 7},      {"-3", true, -3},       {"8o80", false, 0},
              {"1.5", false, 0},    {"0x10", false, 0},     {"99999999999", false, 0}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    // Starting from -1 shows that the empty text really writes 0 rather than leaving the variable
    // alone.
    int out = -1;
    EXPECT_EQ(ParseConfigInt(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
  struct BoolCase {
    const char* text;
    bool ok;
    bool value;
  } bools[] = {{"true", true, true},   {"1", true, true},      {"T", true, true},
               {"True", true, true},   {"TRUE", true, true},   {"t", true, true},
               {"false", true, false}, {"0", true, false},     {"F", true, false},
               {"", true, false},      {" true ", true, true}, {"yes", false, false},
               {"tRUE", false, false}, {"2", false, false}};
  for (const auto& c : bools) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so a parser that reports success without
    // writing would be caught.
    bool out = !c.value;
    EXPECT_EQ(ParseConfigBool(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
}

// An empty PATH and a missing LOG section must end the same way, as the home directory plus a
// slash. The home directory itself is stored twice, in the record and in its Log part, and both
// copies are checked.
TEST(VekConfParse, LogPathIsMadeAbsolute) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"<LOG><PATH>log</PATH></LOG>", "/opt/app/log"},
               {"<LOG><PATH>/var/log/app</PATH></LOG>", "/var/log/app"},
               {"<LOG><PATH></PATH></LOG>", "/opt/app/"},
               {"", "/opt/app/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto config = Parse(c.path);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Log.Path, c.expected);
    EXPECT_EQ(config->Log.GetHomeDir(), "/opt/app");
    EXPECT_EQ(config->GetHomeDir(), "/opt/app");
  }
}

// A written 0 and a missing attribute are treated alike: DELPERIOD with day 0 gives 90, just as no
// SESSIONEXPIRED gives 3600. The vday of 7 stands, while the vhour missing beside it still gets 2.
TEST(VekConfParse, DefaultsApplyToZeroAndMissingValues) {
  auto config = Parse(R"(<LOG><DELPERIOD day="0" hour="0"/></LOG>
                         <VOICESAVE><DELVPERIOD vday="7"/></VOICESAVE>)");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Log.Del.DelDay, 90);
  EXPECT_EQ(config->Log.Del.DelHour, 2);
  EXPECT_EQ(config->Voice.DelV.DelVDay, 7);
  EXPECT_EQ(config->Voice.DelV.DelVHour, 2);
  EXPECT_EQ(config->SessionExpired.SSec, 3600);
  EXPECT_EQ(config->DtmfEndSignal.Signal, "#");
  EXPECT_EQ(config->Server.Channels, 1);  // no AGENT: still one session

  // Defaults work per field and not per element: day 7 is kept while the hour falls back to 2. A
  // signal of two characters is kept whole.
  auto starHash = Parse(R"(<DTMFEND signal="*#"/><LOG><DELPERIOD day="7"/></LOG>)");
  ASSERT_TRUE(starHash);
  EXPECT_EQ(starHash->DtmfEndSignal.Signal, "*#");
  EXPECT_EQ(starHash->Log.Del.DelDay, 7);
  EXPECT_EQ(starHash->Log.Del.DelHour, 2);
}

// One document with nearly all sections filled, using different values for neighbouring fields so
// that a mixed-up attribute name shows. It also mixes spellings on purpose, such as "1" beside
// "true" and numbers with blanks around them.
TEST(VekConfParse, ReadsEverySection) {
  auto config = Parse(R"(
    <INFO><TENENTID>acme</TENENTID><SERVERID> 12 </SERVERID><SERVERIP>10.1.1.1</SERVERIP></INFO>
    <LOG><PATH>logs</PATH><DISKLIMIT>500</DISKLIMIT><LEVEL>DEBUG2</LEVEL><OUTPUT>FILE</OUTPUT>
         <ROTATE size="5" num="3" yesno="yes"/><DELPERIOD day="30" hour="4"/></LOG>
    <SERVER channels="4"><CALLSIGNAL port="7001" ip="127.0.0.1"/><VOICE port="7002"/></SERVER>
    <VOICESAVE><SAVEYN>N</SAVEYN><PATH>/data/voice/</PATH><DELVPERIOD vday="10" vhour="5"/></VOICESAVE>
    <HEARTBEAT value="true" interval="5" srcIP="10.0.0.9" port="9000"/>
    <HTTP value="1" port=" 8080 " srcIP="0.0.0.0"/>
    <STT value="true" name="KORVIN" port="5000" srcIP="10.0.0.2" auth="ABCDEFGHIJKLMN"
         lang="en-US"/>
    <TTS value="true" name="ESPEAK" port="6000" srcIP="10.0.0.3" voice="en" lang="en-GB"/>
    <COMMAND value="false" port="7000" srcIP="10.0.0.4"/>
    <VGWCOMMAND value="true" ip="127.0.0.1" port="7100"/>
    <AGENT name="a1" value="true" transport="tcp" port="1" action="voicegateway">
      <BOT action="x" custtel="0101" ip="127.0.0.1" port="8090" url1="/info" url2="/process"/>
      <WEBSOCKET ip="127.0.0.1" port="15674" path="/kab"/>
    </AGENT>
    <AGENT name="a2" action="voicecapture"/>
    <SESSIONEXPIRED sec="60"/>
    <EXCEPT><TESTINFO value="true" type="t" resultCode="200" token="tk" action="STT"
             announcement="hi" bargein="Y" recodingfile="f.pcm" sttmaxtime="9"/></EXCEPT>
    <DNIS dnis="1000"><SCENARIOORDER method="INIT" value="Hello" bargeIn="Y" maxDigit="4"
          timeValue="true" timesleep="2" apath="a.wav"/><SCENARIOORDER method="END"/></DNIS>
    <DNIS dnis="1000"><SCENARIOORDER method="STT" value="Second"/></DNIS>
    <DNIS dnis="2000"/>
    <TIMESLEEP value="true" sec="3"/>)");
  ASSERT_TRUE(config);
  const VekConfig& c = *config;
  EXPECT_EQ(c.Version, "1");
  EXPECT_EQ(c.GetChannelID(), "acme");
  // The element text is " 12 "; the blanks are trimmed before parsing.
  EXPECT_EQ(c.GetServerID(), 12);
  EXPECT_EQ(c.Log.Path, "/opt/app/logs");
  EXPECT_EQ(c.Log.Disklimit, 500);
  EXPECT_EQ(c.Log.Rotate.Size, "5");
  // Rotation settings stay as the text of the file, so the lower-case spelling must survive
  // unchanged.
  EXPECT_EQ(c.Log.Rotate.YesNo, "yes");
  EXPECT_EQ(c.Log.Del.DelHour, 4);
  EXPECT_EQ(c.Server.Channels, 4);
  EXPECT_EQ(c.Server.CSConfig.Port, 7001);
  EXPECT_EQ(c.Server.CSConfig.IP, "127.0.0.1");
  // The VOICE element sits inside SERVER; it is separate from the top-level VOICESAVE section
  // checked below.
  EXPECT_EQ(c.Server.VoiceConfig.Port, 7002);
  EXPECT_EQ(c.Voice.SaveYn, "N");
  EXPECT_EQ(c.Voice.Path, "/data/voice/");
  EXPECT_EQ(c.Voice.DelV.DelVHour, 5);
  EXPECT_TRUE(c.HeartBeat.Value);
  EXPECT_TRUE(c.HTTP.Value);
  EXPECT_EQ(c.HTTP.Port, 8080);
  EXPECT_EQ(c.STT.Name, "KORVIN");
  EXPECT_EQ(c.STT.Auth, "ABCDEFGHIJKLMN");
  EXPECT_EQ(c.STT.Lang, "en-US");
  EXPECT_EQ(c.TTS.Voice, "en");
  EXPECT_EQ(c.TTS.Lang, "en-GB");
  EXPECT_FALSE(c.Command.Value);
  EXPECT_EQ(c.VGWCommand.Port, 7100);
  // Asserted rather than expected, because the lines below index into the vector.
  ASSERT_EQ(c.Agents.size(), 2u);
  EXPECT_EQ(c.Agents[0].Bot.URL2, "/process");
  EXPECT_EQ(c.Agents[0].Bot.Port, 8090);
  EXPECT_EQ(c.Agents[0].WebSocket.Path, "/kab");
  EXPECT_EQ(c.Agents[1].Action, "voicecapture");
  EXPECT_EQ(c.SessionExpired.SSec, 60);
  EXPECT_EQ(c.ExceptTest.TestInfo.ResultCode, 200);
  EXPECT_EQ(c.ExceptTest.TestInfo.SttMaxTime, 9);
  // The list keeps both entries for 1000 as well as the one for 2000, although the map built from
  // it has just two keys.
  ASSERT_EQ(c.Dnis.size(), 3u);
  EXPECT_EQ(c.Dnis[0].Scenario[0].MaxDigit, 4);
  EXPECT_TRUE(c.Dnis[0].Scenario[0].TimeValue);
  EXPECT_EQ(c.Dnis[0].Scenario[0].AudioFilePath, "a.wav");
  // The later entry for the same number replaces the earlier one.
  ASSERT_EQ(c.ScenarioMap.at("1000").size(), 1u);
  EXPECT_EQ(c.ScenarioMap.at("1000")[0].AnounceMents, "Second");
  // A number without steps still has a key in the map; at() would throw if it were missing.
  EXPECT_TRUE(c.ScenarioMap.at("2000").empty());
  EXPECT_EQ(c.TimeSleep.Sec, 3);
}

// No SERVER element leaves the count at 0, which is then replaced by the number of AGENT elements.
TEST(VekConfParse, ChannelsDefaultToTheAgentCount) {
  auto config = Parse(R"(<AGENT name="a"/><AGENT name="b"/><AGENT name="c"/>)");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Server.Channels, 3);
}

// Voice takes one connection per call with room for the next call's; call signals a few links.
TEST(VekConfParse, ConnectionCapsDefaultFromTheChannels) {
  struct Case {
    const char* server;
    int callSignal, voice;
  };
  const Case cases[] = {
      {R"(<SERVER channels="5"/>)", 64, 10},
      {R"(<SERVER/>)", 64, 2},  // one AGENT below: one channel
      {R"(<SERVER channels="5"><CALLSIGNAL maxconn="4"/><VOICE maxconn="300"/></SERVER>)", 4, 300},
      {R"(<SERVER channels="5"><CALLSIGNAL maxconn="0"/><VOICE maxconn="0"/></SERVER>)", 64, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    auto config = Parse(std::string(c.server) + R"(<AGENT name="a"/>)");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Server.CSConfig.MaxConn, c.callSignal);
    EXPECT_EQ(config->Server.VoiceConfig.MaxConn, c.voice);
  }
}

TEST(VekConfParse, DrainIsThirtySecondsUnlessWritten) {
  struct Case {
    std::string body;
    int drain;
  } cases[] = {{"", 30},
               {R"(<SERVER channels="2"/>)", 30},
               {R"(<SERVER drain="5"/>)", 5},
               {R"(<SERVER drain=" 120 "/>)", 120},
               {R"(<SERVER drain="0"/>)", 0}};  // hung up at once: written, so no default
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto config = Parse(c.body);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Server.DrainSec, c.drain);
  }
}

// The rows cover the combinations of a file-wide BOTFAIL and an agent's own. An agent's element
// replaces the file-wide one as a whole: action END alone leaves the number and announcement empty
// and does not borrow them. It also does not spread to other agents.
TEST(VekConfParse, BotFailIsOptionalAndAnAgentsOwnWins) {
  const std::string top =
      R"(<BOTFAIL action="TRANSFER" telNo="1588" announcement="One moment, please."/>)";
  const std::string own = R"(<AGENT name="a"><BOTFAIL action="END"/></AGENT>)";
  const std::string plain = R"(<AGENT name="b"/>)";
  struct Case {
    const char* name;
    std::string body;
    // An empty optional means that no BOTFAIL applies, which differs from BotFailConfig{}, an
    // element that is present without attributes.
    std::optional<BotFailConfig> a, b;  // what agents "a" and "b" end up with
  } cases[] = {
      {"absent", R"(<AGENT name="a"/>)" + plain, std::nullopt, std::nullopt},
      {"for every agent", top + R"(<AGENT name="a"/>)" + plain,
       BotFailConfig{"TRANSFER", "1588", "One moment, please."},
       BotFailConfig{"TRANSFER", "1588", "One moment, please."}},
      {"an agent's own", top + own + plain, BotFailConfig{"END", "", ""},
       BotFailConfig{"TRANSFER", "1588", "One moment, please."}},
      {"only an agent's own", own + plain, BotFailConfig{"END", "", ""}, std::nullopt},
      {"empty element", R"(<BOTFAIL/>)" + plain + plain, BotFailConfig{}, BotFailConfig{}},
  };
  // First compares presence, then contents. When both are empty, the !x test ends the expression
  // before either optional is dereferenced.
  auto same = [](const std::optional<BotFailConfig>& x, const std::optional<BotFailConfig>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x ||
           (x->Action == y->Action && x->TelNo == y->TelNo && x->Announcement == y->Announcement);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Parse(c.body);
    ASSERT_TRUE(config);
    // Each row must define exactly two agents, since both positions are read below.
    ASSERT_EQ(config->Agents.size(), 2u);
    EXPECT_TRUE(same(config->Agents[0].BotFail, c.a));
    EXPECT_TRUE(same(config->Agents[1].BotFail, c.b));
  }
}

TEST(VekConfParse, ListenIsOptionalWithDefaultsWhenPresent) {
  EXPECT_FALSE(Parse("")->Listen.has_value());  // no element: the energy rule, no timers
  struct Case {
    const char* body;
    const char* endpoint;
    int silence;
    const char* bargein;
  } cases[] = {
      {"<LISTEN/>", "vad", kListenSilenceDefaultMs, "stop"},
      {R"(<LISTEN endpoint="vad" silence="400" bargein="stop"/>)", "vad", 400, "stop"},
      {R"(<LISTEN endpoint="energy" bargein="off"/>)", "energy", kListenSilenceDefaultMs, "off"},
      {R"(<LISTEN silence=" 20 "/>)", "vad", 20, "stop"},
      {R"(<LISTEN silence="5000"/>)", "vad", 5000, "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto config = Parse(c.body);
    ASSERT_TRUE(config && config->Listen);
    EXPECT_EQ(config->Listen->Endpoint, c.endpoint);
    EXPECT_EQ(config->Listen->SilenceMs, c.silence);
    EXPECT_EQ(config->Listen->BargeIn, c.bargein);
  }
}

// A bad LISTEN stops the start-up with an error that names the attribute and what it may be.
TEST(VekConfParse, BadListenNamesTheAttributeAndTheAllowedValues) {
  struct Case {
    const char* element;
    const char* error;
  } cases[] = {
      {R"(<LISTEN endpoint="VAD"/>)",
       R"(LISTEN attribute endpoint: "VAD" is not one of energy, vad)"},
      {R"(<LISTEN endpoint=""/>)", R"(LISTEN attribute endpoint: "" is not one of energy, vad)"},
      {R"(<LISTEN silence="19"/>)",
       "LISTEN attribute silence: 19 is outside 20-5000 (milliseconds)"},
      {R"(<LISTEN silence="5001"/>)",
       "LISTEN attribute silence: 5001 is outside 20-5000 (milliseconds)"},
      {R"(<LISTEN silence="short"/>)",
       R"(ZIVAZ/LISTEN attribute silence: "short" is not a decimal integer)"},
      {R"(<LISTEN bargein="yes"/>)", R"(LISTEN attribute bargein: "yes" is not one of off, stop)"},
      {R"(<LISTEN hangover="300"/>)",
       "LISTEN attribute hangover: unknown (LISTEN takes endpoint, silence, bargein)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    auto [config, err] = ParseConfig(std::string("<ZIVAZ>") + c.element + "</ZIVAZ>", "/opt/app");
    EXPECT_EQ(config, nullptr);
    EXPECT_EQ(err, VEKERRCONFUnmarshal);
    EXPECT_EQ(err.Cause(), c.error);
  }
}

TEST(VekConfParse, BadFilesFailWithUnmarshal) {
  const char* cases[] = {
      "<ZIVAZ><HTTP value=\"yes\"/></ZIVAZ>",
      "<ZIVAZ><HTTP port=\"80a\"/></ZIVAZ>",
      "<ZIVAZ><SERVER channels=\"-2\"/></ZIVAZ>",
      "<ZIVAZ><SERVER channels=\"many\"/></ZIVAZ>",
      "<ZIVAZ><SERVER><VOICE maxconn=\"-1\"/></SERVER></ZIVAZ>",
      "<ZIVAZ><SERVER><CALLSIGNAL maxconn=\"lots\"/></SERVER></ZIVAZ>",
      "<ZIVAZ><SERVER drain=\"-1\"/></ZIVAZ>",
      "<ZIVAZ><SERVER drain=\"soon\"/></ZIVAZ>",
      "<ZIVAZ><INFO><SERVERID>x</SERVERID></INFO></ZIVAZ>",
      "<ZIVAZ><DNIS dnis=\"1\"><SCENARIOORDER maxDigit=\"four\"/></DNIS></ZIVAZ>",
      "<OTHER/>",
      "<ZIVAZ><LOG></ZIVAZ>",
      "not xml at all",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto [config, err] = ParseConfig(text, "/opt/app");
    EXPECT_EQ(config, nullptr);
    EXPECT_EQ(err, VEKERRCONFUnmarshal);
    auto cause = err.GetError();
    ASSERT_TRUE(cause.has_value());
    EXPECT_NE(*cause, err.GetMessage());  // the parser's reason, not the catalogue text
  }
}

// The failing opens come first and the successful one last, as success sets gVekConfig for the
// rest of the process and would break the null check between them.
TEST(VekConfOpen, FileErrorsAreReportedWithTheirKind) {
  vektest::TempDir dir;
  // Nothing has been written to the directory yet, so the open call itself fails and the system's
  // message becomes the cause.
  auto [missing, err1] = OpenConfig(dir.str() + "/config/vekbot.xml", dir.str());
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(err1, VEKERRCONFOpenFile);
  EXPECT_NE(err1.GetError().value_or("").find("No such file"), std::string::npos);

  std::string empty = dir.Write("config/empty.xml", "");
  auto [none, err2] = OpenConfig(empty, dir.str());
  EXPECT_EQ(none, nullptr);
  // An empty file shares its error kind with a failed read; the missing cause tells the two apart.
  // No system call failed here, so there is no reason to attach.
  EXPECT_EQ(err2, VEKERRCONFFileNotFound);
  EXPECT_EQ(err2.GetError(), std::nullopt);

  // A directory opens but cannot be read.
  auto [dirConfig, err3] = OpenConfig(dir.str() + "/config", dir.str());
  EXPECT_EQ(dirConfig, nullptr);
  EXPECT_EQ(err3, VEKERRCONFFileNotFound);
  // Here the read call failed, so a cause must be present, unlike for the empty file above.
  EXPECT_TRUE(err3.GetError().has_value());

  std::string bad = dir.Write("config/bad.xml", "<ZIVAZ><HTTP value=\"yes\"/></ZIVAZ>");
  auto [badConfig, err4] = OpenConfig(bad, dir.str());
  EXPECT_EQ(badConfig, nullptr);
  // An error found while parsing must come through OpenConfig with its kind unchanged.
  EXPECT_EQ(err4, VEKERRCONFUnmarshal);
  EXPECT_EQ(gVekConfig, nullptr);  // nothing published on failure

  std::string good = dir.Write("config/vekbot.xml", "<ZIVAZ><HTTP port=\"81\"/></ZIVAZ>");
  auto [config, err5] = OpenConfig(good, dir.str());
  ASSERT_EQ(err5, nullptr);
  // The returned pointer and the global refer to the same record, so the caller must not delete
  // it.
  EXPECT_EQ(config, gVekConfig);
  EXPECT_EQ(config->HTTP.Port, 81);
  // The file has no LOG section, which shows that OpenConfig passes the home directory on and that
  // the record was completed.
  EXPECT_EQ(config->Log.Path, dir.str() + "/");
}

// Fixes the exact text of the summary, including the blank line after the rotation lines. The
// delete periods are not in the input, so the lines with 90 and 2 show that defaults are printed
// as the effective values.
TEST(VekConfShow, SummaryLinesInOrder) {
  auto config = Parse(R"(
    <LOG><PATH>/var/log/bot</PATH><DISKLIMIT>100</DISKLIMIT><LEVEL>INFO</LEVEL><OUTPUT>FILE</OUTPUT>
         <ROTATE size="30" num="10" yesno="YES"/></LOG>
    <SERVER channels="2"><CALLSIGNAL port="7001"/><VOICE port="7002"/></SERVER>
    <HEARTBEAT srcIP="10.0.0.1" port="9000"/><HTTP port="8080" srcIP="0.0.0.0"/>
    <STT port="5000" srcIP="10.0.0.2" auth="SECRETSECRETAB"/><TTS port="6000" srcIP="10.0.0.3"/>
    <COMMAND port="7000" srcIP="10.0.0.4"/>)");
  ASSERT_TRUE(config);
  // Capturing starts after parsing, so the comparison covers just what ShowConfig prints.
  vektest::StdoutCapture out;
  std::string text = config->ShowConfig();
  // What goes to standard output and what is returned must be the same text, byte for byte.
  EXPECT_EQ(out.Finish(), text);
  EXPECT_EQ(text,
            "HeartBeat SrcIP : 10.0.0.1, Port : 9000\n"
            "HTTP Port : 8080, SrcIP : 0.0.0.0\n"
            "STT Port : 5000, SrcIP : 10.0.0.2\n"
            "TTS Port : 6000, SrcIP : 10.0.0.3\n"
            "Bot Command Port : 7000, SrcIP : 10.0.0.4\n"
            "Voice Del Day : 90\n"
            "Voice Del Hour : 2\n"
            "Log Level : INFO\n"
            "Log Path : /var/log/bot\n"
            "Log Disk Space Size : 100MB\n"
            "Log Del Day : 90\n"
            "Log Del Hour : 2\n"
            "Log Output : FILE\n"
            "Log Rotate : YES\n"
            "Log Rotate File Size : 30MB\n"
            "Log Rotate File Number : 10\n\n"
            "Call Signal Port : 7001, Voice Port : 7002, Channels : 2\n");
  // The input sets an auth value containing this word, so the check would catch it if it were ever
  // added to the STT line.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace vek

namespace vek {
namespace {

TEST(VekConfRecords, NoElementNoRecords) {
  auto config = Parse("");
  EXPECT_FALSE(config->Records);
  EXPECT_FALSE(config->Console);
}

TEST(VekConfRecords, SqliteDefaultsUnderTheHomeDirectory) {
  auto config = Parse("<RECORDS backend=\"sqlite\"/><CONSOLE/>");
  ASSERT_TRUE(config->Records);
  EXPECT_EQ(config->Records->Path, "/opt/app/data/calls.db");
  EXPECT_EQ(config->Records->RetentionDays, 90);
  EXPECT_FALSE(config->Records->ShowDigits);
  ASSERT_TRUE(config->Console);
  EXPECT_EQ(config->Console->IP, "127.0.0.1");
  EXPECT_EQ(config->Console->Port, 8081);

  config = Parse(
      "<RECORDS backend=\"sqlite\" path=\"/var/lib/calls.db\" retention=\"7\" "
      "showdigits=\"true\" queue=\"50\"/>");
  EXPECT_EQ(config->Records->Path, "/var/lib/calls.db");
  EXPECT_EQ(config->Records->RetentionDays, 7);
  EXPECT_TRUE(config->Records->ShowDigits);
  EXPECT_EQ(config->Records->Queue, 50);
}

TEST(VekConfRecords, PostgresqlTakesItsDsn) {
  auto config = Parse(
      "<RECORDS backend=\"postgresql\" dsn=\"host=db dbname=calls user=bot\"/>"
      "<CONSOLE ip=\"0.0.0.0\" port=\"9000\" token=\"s3cret\"/>");
  EXPECT_EQ(config->Records->Dsn, "host=db dbname=calls user=bot");
  EXPECT_TRUE(config->Records->Path.empty());
  EXPECT_EQ(config->Console->Port, 9000);
}

TEST(VekConfRecords, BadSettingsAreRefusedAtStartUp) {
  struct Case {
    const char* body;
    const char* says;
  };
  const Case cases[] = {
      {"<RECORDS/>", "backend"},
      {"<RECORDS backend=\"mysql\"/>", "backend"},
      {"<RECORDS backend=\"postgresql\"/>", "dsn"},
      {"<RECORDS backend=\"sqlite\" retention=\"-1\"/>", "retention"},
      {"<RECORDS backend=\"sqlite\" retention=\"soon\"/>", "retention"},
      {"<RECORDS backend=\"sqlite\" queue=\"0\"/>", "queue"},
      {"<CONSOLE port=\"70000\"/>", "port"},
      {"<CONSOLE ip=\"0.0.0.0\"/>", "token"},
      {"<CONSOLE ip=\"192.0.2.7\" token=\"\"/>", "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [config, err] = ParseConfig(std::string("<ZIVAZ>") + c.body + "</ZIVAZ>", "/opt/app");
    EXPECT_EQ(config, nullptr);
    ASSERT_EQ(err, VEKERRCONFUnmarshal);
    EXPECT_NE(err.Cause().find(c.says), std::string::npos) << err.Cause();
  }
}

}  // namespace
}  // namespace vek
