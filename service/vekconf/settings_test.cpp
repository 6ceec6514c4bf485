// The configuration read once: every default in place, every value judged by its row of the
// table, and the same judgement at start-up and in `--check-config`.
#include <gtest/gtest.h>

#include <string>

#include "vekconf/config_check.h"
#include "vekconf/config_defaults.h"
#include "vekconf/config_schema.h"
#include "vekconf/config_values.h"
#include "vekconf/vekconf.h"

namespace vek {
namespace {

// Puts the body inside a version 1 ZIVAZ root and parses it with /opt/app as the home directory,
// which is why the expected paths below start with /opt/app. Nothing is published, so the tests do
// not touch gVekConfig.
std::pair<std::unique_ptr<VekConfig>, VekErr> Read(const std::string& body) {
  return ParseConfig("<ZIVAZ version=\"1\">" + body + "</ZIVAZ>", "/opt/app");
}

// Switches checkDirectories off and leaves the recogniser names as constructed; the test of the
// start-up warnings fills those in for itself.
ConfigCheckOptions NoNames() {
  ConfigCheckOptions o;
  o.checkDirectories = false;
  return o;
}

// The check's problem at `where`, or nullptr.
std::optional<ConfigProblem> ProblemAt(const std::string& body, const std::string& where) {
  // The wrapping is the same as in Read, so that the check and the reading judge the same
  // document.
  for (const ConfigProblem& p :
       CheckConfigText("<ZIVAZ version=\"1\">" + body + "</ZIVAZ>", NoNames())) {
    // Returns a copy of the first problem whose path matches exactly; a second problem at the same
    // place would go unseen.
    if (p.where == where) return p;
  }
  return std::nullopt;
}

// Two agents are written and nothing else, so each expected value is either a constant or derived
// from the agent count or the home directory.
TEST(Settings, AFileWithNothingWrittenHasEveryDefault) {
  auto [c, err] = Read("<AGENT name=\"a\"/><AGENT name=\"b\"/>");
  ASSERT_EQ(err, nullptr) << err.Text();
  // With no PATH the log goes to the home directory, with a slash appended; HomeDir itself keeps
  // the form it was given.
  EXPECT_EQ(c->Log.Path, "/opt/app/");
  EXPECT_EQ(c->Log.HomeDir, "/opt/app");
  EXPECT_FALSE(c->Log.Rotate.On);
  EXPECT_EQ(c->Log.Rotate.SizeMiB, kDefaultLogRotateSizeMiB);
  EXPECT_EQ(c->Log.Rotate.Files, kDefaultLogRotateFiles);
  EXPECT_EQ(c->Log.Del.DelDay, kDefaultDeleteDays);
  EXPECT_EQ(c->Log.Del.DelHour, kDefaultDeleteHour);
  EXPECT_TRUE(c->Voice.Save);
  EXPECT_EQ(c->Voice.DelV.DelVDay, kDefaultDeleteDays);
  EXPECT_EQ(c->Voice.DelV.DelVHour, kDefaultDeleteHour);
  EXPECT_EQ(c->Server.Channels, 2);  // one per AGENT
  EXPECT_EQ(c->Server.DrainSec, kDefaultDrainSec);
  EXPECT_EQ(c->Server.CSConfig.MaxConn, kDefaultCallsignalMaxconn);
  // Neither channels nor maxconn is written, so the cap follows from the derived session count:
  // two agents give 2 sessions, times kVoiceMaxconnPerChannel.
  EXPECT_EQ(c->Server.VoiceConfig.MaxConn, 2 * kVoiceMaxconnPerChannel);
  EXPECT_EQ(c->Info.DbLoggerAddress, kDefaultDbLoggerAddress);
  EXPECT_EQ(c->STT.Lang, kDefaultSpeechLanguage);
  EXPECT_EQ(c->TTS.Lang, kDefaultSpeechLanguage);
  EXPECT_EQ(c->TTS.CacheMiB, kDefaultSynthesisCacheMiB);
  EXPECT_EQ(c->HTTP.Testing, kDefaultHttpTesting);
  EXPECT_EQ(c->SessionExpired.SSec, kDefaultSessionExpiredSec);
  EXPECT_EQ(c->DtmfEndSignal.Signal, kDefaultDtmfEndSignal);
  // These three are optionals whose readers return before creating the record when the element is
  // absent, so false here means the element was not in the file.
  EXPECT_FALSE(c->Listen);
  EXPECT_FALSE(c->Records);
  EXPECT_FALSE(c->Console);
}

TEST(Settings, ElementsWrittenEmptyGetTheirDefaults) {
  // An element that is present but empty must create its record and fill it, unlike an absent one.
  // RECORDS still needs its backend, and an empty console ip becomes the default address, which
  // passes without a token. A written 0 for sec, day or hour counts as not given.
  auto [c, err] = Read(
      "<LISTEN/><RECORDS backend=\"sqlite\"/><CONSOLE ip=\"\"/>"
      "<STT lang=\"\"/><TTS lang=\"\"/><SESSIONEXPIRED sec=\"0\"/><DTMFEND signal=\"\"/>"
      "<LOG><DELPERIOD day=\"0\" hour=\"0\"/></LOG>");
  ASSERT_EQ(err, nullptr) << err.Text();
  EXPECT_EQ(c->Listen->Endpoint, kDefaultListenEndpoint);
  EXPECT_EQ(c->Listen->SilenceMs, kListenSilenceDefaultMs);
  EXPECT_EQ(c->Listen->BargeIn, kDefaultListenBargeIn);
  // The default records path is relative and is joined to the home directory.
  EXPECT_EQ(c->Records->Path, std::string("/opt/app/") + kDefaultRecordsPath);
  EXPECT_EQ(c->Records->RetentionDays, kDefaultRecordsRetentionDays);
  EXPECT_EQ(c->Records->Queue, kDefaultRecordsQueue);
  EXPECT_EQ(c->Console->IP, kDefaultConsoleAddress);
  EXPECT_EQ(c->Console->Port, kDefaultConsolePort);
  EXPECT_EQ(c->STT.Lang, kDefaultSpeechLanguage);
  EXPECT_EQ(c->TTS.Lang, kDefaultSpeechLanguage);
  EXPECT_EQ(c->SessionExpired.SSec, kDefaultSessionExpiredSec);
  EXPECT_EQ(c->DtmfEndSignal.Signal, kDefaultDtmfEndSignal);
  EXPECT_EQ(c->Log.Del.DelDay, kDefaultDeleteDays);
  EXPECT_EQ(c->Log.Del.DelHour, kDefaultDeleteHour);
}

// The slices come typed: the modules parse nothing.
TEST(Settings, TheSlicesComeTyped) {
  // The rows cover the edges of the conversion. A size of "x" or " 5" (leading space) is not a
  // whole number and gives the default, and num 250 is cut to kMaxLogRotateFiles. The rotation
  // switch ignores letter case, but only a capital N turns voice saving off: "n" leaves it on.
  struct Case {
    const char* body;
    bool rotate;
    int sizeMiB;
    int files;
    bool save;
    const char* dbLogger;
  } cases[] = {
      {"<LOG><ROTATE size=\"5\" num=\"3\" yesno=\"yes\"/></LOG>", true, 5, 3, true, "127.0.0.1"},
      {"<LOG><ROTATE size=\"x\" num=\"250\" yesno=\"YES\"/></LOG><VOICESAVE><SAVEYN>N</SAVEYN>"
       "</VOICESAVE>",
       true, kDefaultLogRotateSizeMiB, kMaxLogRotateFiles, false, "127.0.0.1"},
      {"<LOG><ROTATE size=\" 5\" yesno=\"NO\"/></LOG><VOICESAVE><SAVEYN>n</SAVEYN></VOICESAVE>"
       "<INFO><SERVERIP>10.0.0.9</SERVERIP></INFO>",
       false, kDefaultLogRotateSizeMiB, kDefaultLogRotateFiles, true, "10.0.0.9"},
  };
  for (const auto& c : cases) {
    // Names the XML of the failing row in the output, as the assertions are shared by every row.
    SCOPED_TRACE(c.body);
    auto [config, err] = Read(c.body);
    ASSERT_EQ(err, nullptr) << err.Text();
    EXPECT_EQ(config->Log.Rotate.On, c.rotate);
    EXPECT_EQ(config->Log.Rotate.SizeMiB, c.sizeMiB);
    EXPECT_EQ(config->Log.Rotate.Files, c.files);
    EXPECT_EQ(config->Voice.Save, c.save);
    EXPECT_EQ(config->Info.DbLoggerAddress, c.dbLogger);
  }
  // As written, for the summary.
  auto [config, err] = Read("<LOG><ROTATE size=\"x\" num=\"250\" yesno=\"yes\"/></LOG>");
  ASSERT_EQ(err, nullptr);
  // The written text survives beside the typed values: Num stays "250" although Files is capped,
  // because ShowConfig prints the strings.
  EXPECT_EQ(config->Log.Rotate.Size, "x");
  EXPECT_EQ(config->Log.Rotate.Num, "250");
  EXPECT_EQ(config->Log.Rotate.YesNo, "yes");
}

// Each bad value stops start-up with the reason it has always printed, and `--check-config`
// reports it, from the same row, as an error that start-up refuses.
TEST(Settings, EachBadValueGivesItsErrorAtStartUpAndInTheCheck) {
  // One row holds both wordings for one bad value. The start-up cause names the element and
  // attribute in its text, while the check carries them apart in `where` and often says more, such
  // as the number it was given.
  struct Case {
    const char* body;
    const char* startup;  // the cause after "Config File Unmarshal Error"
    const char* where;    // the check's problem
    const char* check;
  } cases[] = {
      {"<SERVER channels=\"-1\"/>", "SERVER attribute channels: must not be negative",
       "ZIVAZ/SERVER attribute channels", "-1 is negative, 0 or more is needed"},
      {"<SERVER drain=\"-5\"/>", "SERVER attribute drain: must not be negative",
       "ZIVAZ/SERVER attribute drain", "-5 is negative, 0 or more is needed"},
      {"<SERVER><CALLSIGNAL maxconn=\"-1\"/></SERVER>",
       "CALLSIGNAL attribute maxconn: must not be negative",
       "ZIVAZ/SERVER/CALLSIGNAL attribute maxconn", "-1 is negative, 0 or more is needed"},
      {"<TTS cache=\"-1\"/>", "TTS attribute cache: must not be negative",
       "ZIVAZ/TTS attribute cache", "-1 is negative, 0 or more is needed"},
      {"<RECORDS backend=\"mysql\"/>",
       "RECORDS attribute backend: \"mysql\" is not sqlite or postgresql",
       "ZIVAZ/RECORDS attribute backend", "\"mysql\" is not sqlite or postgresql"},
      {"<RECORDS backend=\"postgresql\"/>",
       "RECORDS attribute dsn: required with backend postgresql", "ZIVAZ/RECORDS attribute dsn",
       "required with backend postgresql"},
      {"<RECORDS backend=\"sqlite\" retention=\"-1\"/>",
       "RECORDS attribute retention: must not be negative", "ZIVAZ/RECORDS attribute retention",
       "-1 is negative, 0 or more is needed"},
      {"<RECORDS backend=\"sqlite\" queue=\"0\"/>", "RECORDS attribute queue: must be at least 1",
       "ZIVAZ/RECORDS attribute queue", "0 is too small, 1 or more is needed"},
      {"<CONSOLE port=\"65536\"/>", "CONSOLE attribute port: must be 0 to 65535",
       "ZIVAZ/CONSOLE attribute port", "65536 is out of range, a port is 1 to 65535 (0: none)"},
      {"<CONSOLE ip=\"10.0.0.5\"/>",
       "CONSOLE attribute token: required on an address other than loopback (10.0.0.5)",
       "ZIVAZ/CONSOLE attribute token", "required on an address other than loopback (10.0.0.5)"},
      {"<LISTEN endpoint=\"VAD\"/>", "LISTEN attribute endpoint: \"VAD\" is not one of energy, vad",
       "ZIVAZ/LISTEN attribute endpoint", "\"VAD\" is not one of energy, vad"},
      {"<LISTEN silence=\"19\"/>", "LISTEN attribute silence: 19 is outside 20-5000 (milliseconds)",
       "ZIVAZ/LISTEN attribute silence", "19 is outside 20-5000 (milliseconds)"},
      {"<LISTEN bargein=\"yes\"/>", "LISTEN attribute bargein: \"yes\" is not one of off, stop",
       "ZIVAZ/LISTEN attribute bargein", "\"yes\" is not one of off, stop"},
      {"<LISTEN hangover=\"300\"/>",
       "LISTEN attribute hangover: unknown (LISTEN takes endpoint, silence, bargein)",
       "ZIVAZ/LISTEN attribute hangover", "unknown attribute; known: endpoint, silence, bargein"},
      {"<HTTP value=\"yes\"/>", "ZIVAZ/HTTP attribute value: \"yes\" is not a boolean",
       "ZIVAZ/HTTP attribute value",
       "\"yes\" is not a boolean, true or false (or 1/0, t/f, TRUE/FALSE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto [config, err] = Read(c.body);
    // A refused value yields no record at all, not one with the bad field left at its default.
    EXPECT_EQ(config, nullptr);
    // The comparison looks at the kind of error; the wording is compared separately through Cause.
    EXPECT_EQ(err, VEKERRCONFUnmarshal);
    EXPECT_EQ(err.Cause(), c.startup);
    auto problem = ProblemAt(c.body, c.where);
    // This has to be an ASSERT, since the lines after it dereference the optional.
    ASSERT_TRUE(problem) << c.where;
    EXPECT_EQ(problem->severity, ConfigProblem::Severity::Error);
    EXPECT_EQ(problem->what, c.check);
  }
}

// Every row the table marks as refused is refused at start-up (by the reading, or after it with
// the check's line for ports and addresses) and reported by the check as refused at start-up:
// the two cannot drift apart.
TEST(Settings, EveryRefusedRowIsRefusedByTheReadingAndTheCheck) {
  // Counts the rows really tried, because a loop that skipped everything would pass without
  // testing anything.
  int rows = 0;
  for (const ConfigField& f : ConfigSchema()) {
    // Warn rows do not stop start-up, and a row without an attribute name cannot be written in the
    // attribute form built below.
    if (f.strictness == ConfigStrictness::Warn || f.attr == nullptr) continue;
    std::string bad;
    // Picks a value just past the rule where there is an edge: -1, 0, 65536, or one above the
    // row's maximum, so a range of 20-5000 is tried with 5001.
    switch (f.kind) {
      case ConfigValueKind::NonNegative:
        bad = "-1";
        break;
      case ConfigValueKind::Positive:
        bad = "0";
        break;
      case ConfigValueKind::Port:
        bad = "65536";
        break;
      case ConfigValueKind::Address:
        bad = "1.2.3";
        break;
      case ConfigValueKind::Range:
        bad = std::to_string(f.max + 1);
        break;
      case ConfigValueKind::Choice:
        bad = "none of them";
        break;
      default:
        // A refused row of a new kind fails here until it is given a bad value above. The continue
        // goes on with the next row of the table, not with the code after the switch.
        ADD_FAILURE() << f.element << " " << f.attr << ": a refused row of an unexpected kind";
        continue;
    }
    // Confirms that the table itself objects to the value, so that a later failure points at the
    // reading or the check.
    ASSERT_TRUE(JudgeValue(f, bad)) << f.element << " " << f.attr;
    // The element written with the bad value, inside its parents ("SERVER/VOICE").
    std::string path = f.element;
    std::string open, close;
    // Splits the path at each slash. For "SERVER/VOICE" the first pass finds the slash at 6, opens
    // SERVER and moves to 7; the second finds none, writes VOICE with the bad attribute and stops.
    for (size_t from = 0;;) {
      size_t slash = path.find('/', from);
      std::string name = path.substr(from, slash == std::string::npos ? slash : slash - from);
      if (slash == std::string::npos) {
        open += "<" + name + " " + f.attr + "=\"" + bad + "\"";
        // Without a backend RECORDS is refused for that reason, which would hide the row under
        // test. It is left out when backend is itself the attribute being tried, so that it is
        // written once.
        if (name == "RECORDS" && std::string(f.attr) != "backend") open += " backend=\"sqlite\"";
        // The address 1.2.3 is not loopback, so without a token the reading would refuse the
        // console, although an address row is expected to pass the reading.
        if (name == "CONSOLE") open += " token=\"t\"";
        open += "/>";
        break;
      }
      open += "<" + name + ">";
      // Closing tags go in front of the earlier ones, so that the innermost parent closes first.
      close = "</" + name + ">" + close;
      from = slash + 1;
    }
    const std::string body = open + close;
    SCOPED_TRACE(body);
    auto [config, err] = Read(body);
    // Ports and addresses: the reading takes them, and start-up refuses the check's line.
    if (f.strictness == ConfigStrictness::RefuseAtLine) {
      EXPECT_EQ(err, nullptr);
    } else {
      EXPECT_EQ(err, VEKERRCONFUnmarshal);
    }
    auto problem = ProblemAt(body, "ZIVAZ/" + path + " attribute " + f.attr);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->severity, ConfigProblem::Severity::Error);
    EXPECT_TRUE(problem->refusedAtStartup);
    ++rows;
  }
  // A floor rather than an exact count, so rows can be added to the table without changing this
  // test.
  EXPECT_GT(rows, 20);
}

TEST(Settings, StartupWarningsNameWhatWillNotWork) {
  ConfigCheckOptions o;
  o.sttNames = {"TEST", "GOOGLE"};
  // The match is exact, so the "google" written below is unknown although "GOOGLE" is on the list.
  o.isKnownSTT = [](std::string_view n) { return n == "TEST" || n == "GOOGLE"; };
  // Agent a0 has no BOTFAIL of its own and a2 repeats the file's HANGUP; neither gets a line. Only
  // a1, whose action differs from the file's, is named beside the file-wide warning.
  auto [c, err] = Read(
      "<STT name=\"google\"/><BOTFAIL action=\"HANGUP\"/><AGENT name=\"a0\"/>"
      "<AGENT name=\"a1\"><BOTFAIL action=\"REDIAL\"/></AGENT>"
      "<AGENT name=\"a2\"><BOTFAIL action=\"HANGUP\"/></AGENT>");
  ASSERT_EQ(err, nullptr) << err.Text();
  EXPECT_EQ(StartupWarnings(*c, o),
            (std::vector<std::string>{
                "STT name [google] is unknown: every utterance fails recognition (known: TEST, "
                "GOOGLE)",
                "BOTFAIL action [HANGUP] is unknown (END or TRANSFER): a failed bot turn leaves "
                "the dialogue waiting",
                "BOTFAIL action [REDIAL] of agent [a1] is unknown (END or TRANSFER): a failed bot "
                "turn leaves the dialogue waiting",
            }));
  // The counterpart: known names must produce an empty list, not merely fewer warnings.
  auto [good, err2] = Read("<STT name=\"TEST\"/><BOTFAIL action=\"END\"/><AGENT name=\"a0\"/>");
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(StartupWarnings(*good, o), std::vector<std::string>{});
}

}  // namespace
}  // namespace vek
