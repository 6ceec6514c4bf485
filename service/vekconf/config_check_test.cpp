// The configuration check on broken files: each problem is one line that says where (line and
// column), what is wrong and what is allowed.
#include "vekconf/config_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tempdir.h"

namespace {

// Builds the fixed options that the checks here run with. Expected messages list the known names
// in the order given in these vectors, so reordering or extending a list changes the text that the
// table rows compare. checkDirectories keeps its default of true, so `home` must be a real
// directory: the relative log path of File() is looked at beneath it.
vek::ConfigCheckOptions Options(const std::string& home) {
  vek::ConfigCheckOptions o;
  o.homeDir = home;
  o.sttNames = {"TEST", "GOOGLE", "KORVIN"};
  o.ttsNames = {"GOOGLE", "ESPEAK", "RAXONET"};
  o.logLevels = {"DEBUG2", "DEBUG1", "DEBUG", "STATISTICS", "INFO", "WARN", "ERROR", "FATAL"};
  // The init capture copies the list into the predicate. A reference to the local `o` could dangle
  // once the options are returned.
  o.isKnownSTT = [names = o.sttNames](std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  // An empty synthesizer name passes, unlike the recogniser predicate above, which accepts listed
  // names only.
  o.isKnownTTS = [names = o.ttsNames](std::string_view n) {
    return n.empty() || std::find(names.begin(), names.end(), n) != names.end();
  };
  return o;
}

// A clean file; `insert` goes before the closing root tag, `server` replaces the SERVER element.
std::string File(const std::string& insert = "",
                 const std::string& server =
                     "<SERVER><CALLSIGNAL port=\"7001\"/><VOICE port=\"7002\"/></SERVER>",
                 const std::string& agent = "<AGENT name=\"a\" action=\"voicegateway\"/>") {
  return "<ZIVAZ version=\"1\">\n"
         "<LOG><PATH>log</PATH><LEVEL>INFO</LEVEL></LOG>\n" +
         server + "\n<HTTP value=\"true\" port=\"8080\"/>\n" + agent +
         "\n<BOTFAIL action=\"END\"/>\n" + insert + "</ZIVAZ>\n";
}

// Runs the check and renders each problem under a made-up file name, so that a failed comparison
// prints readable lines rather than structs.
std::vector<std::string> Lines(const std::string& text, const std::string& home) {
  std::vector<std::string> out;
  for (const auto& p : vek::CheckConfigText(text, Options(home))) {
    out.push_back(vek::FormatConfigProblem("f.xml", p));
  }
  return out;
}

// Guards the base document that the other tests alter: if it had a problem of its own, their
// counts would be off by one. It also shows that a log directory which does not exist yet is no
// problem as long as it could be made.
TEST(ConfigCheck, CleanFileHasNoProblem) {
  vektest::TempDir home;
  EXPECT_EQ(Lines(File(), home.str()), std::vector<std::string>{});
}

// Each row breaks one thing and expects the whole formatted line. Columns are 1-based and point at
// the first letter of a name, not at the "<": in <SERVER><CALLSIGNAL port="70000"/> the first tag
// fills columns 1 to 8, CALLSIGNAL starts at 10 and port at 21, hence 3:21. A missing attribute is
// placed at its element, as in 7:2 for <RECORDS/>.
TEST(ConfigCheck, EachBrokenFileGivesOnePreciseLine) {
  vektest::TempDir home;
  // A regular file in the middle of a path stops directory creation even for root, whom a
  // permission bit would not stop.
  home.Write("blocker", "a file where a directory should be");
  // `text` and `line` are std::string because some rows are put together at run time from File()
  // or the temporary path. `error` is false for rows that give just a warning.
  struct Case {
    const char* name;
    std::string text;
    std::string line;
    bool error;
  } cases[] = {
      {"empty", "", "f.xml:1:1: ZIVAZ: the file is empty, a <ZIVAZ> document is needed", true},
      {"port out of range", File("", "<SERVER><CALLSIGNAL port=\"70000\"/></SERVER>"),
       "f.xml:3:21: ZIVAZ/SERVER/CALLSIGNAL attribute port: 70000 is out of range, a port is 1 "
       "to 65535 (0: none)",
       true},
      {"address out of range", File("", "<SERVER><VOICE port=\"7002\" ip=\"999.1.1.1\"/></SERVER>"),
       "f.xml:3:28: ZIVAZ/SERVER/VOICE attribute ip: 999.1.1.1 is not an IPv4 address: octet "
       "999 is out of range, an IPv4 address is four octets 0 to 255 (like 192.168.0.10)",
       true},
      {"duplicate port", File("", "<SERVER><CALLSIGNAL port=\"8080\"/></SERVER>"),
       "f.xml:4:20: ZIVAZ/HTTP attribute port: 8080 is also the port of ZIVAZ/SERVER/CALLSIGNAL "
       "(line 3), each listener needs a port of its own",
       true},
      {"missing agent", File("", "<SERVER/>", ""),
       "f.xml:1:2: ZIVAZ: no AGENT element; each session needs one (<AGENT name=\"...\" "
       "action=\"voicegateway\">)",
       true},
      {"misspelt agent", File("", "<SERVER/>", "<AGNET name=\"a\"/>"),
       "f.xml:5:2: ZIVAZ/AGNET: unknown element, did you mean AGENT? The file has no AGENT "
       "element, and each session needs one",
       true},
      {"unknown recogniser", File("<STT name=\"GOGLE\"/>\n"),
       "f.xml:7:6: ZIVAZ/STT attribute name: unknown recogniser \"GOGLE\", every utterance "
       "would fail; did you mean GOOGLE? known: TEST, GOOGLE, KORVIN",
       true},
      {"unknown synthesizer", File("<TTS name=\"SPEAK\"/>\n"),
       "f.xml:7:6: ZIVAZ/TTS attribute name: unknown synthesizer \"SPEAK\", every announcement "
       "would fail; did you mean ESPEAK? known: GOOGLE, ESPEAK, RAXONET",
       true},
      {"bad boolean", File("<TIMESLEEP value=\"yes\"/>\n"),
       "f.xml:7:12: ZIVAZ/TIMESLEEP attribute value: \"yes\" is not a boolean, true or false "
       "(or 1/0, t/f, TRUE/FALSE)",
       true},
      {"more channels than agents", File("", "<SERVER channels=\"3\"/>"),
       "f.xml:3:9: ZIVAZ/SERVER attribute channels: 3 channels but 1 AGENT element(s); at most "
       "one channel per AGENT element",
       true},
      {"log directory that cannot be made",
       "<ZIVAZ>\n<LOG>\n  <PATH>" + home.str() +
           "/blocker/log</PATH></LOG>\n"
           "<AGENT name=\"a\"/><BOTFAIL action=\"END\"/></ZIVAZ>",
       "f.xml:3:9: ZIVAZ/LOG/PATH: the log directory " + home.str() +
           "/blocker/log cannot be "
           "made: " +
           home.str() +
           "/blocker: Not a directory; the service needs one it can make "
           "and write",
       true},
      {"mismatched end tag", "<ZIVAZ>\n<LOG>\n<PATH>x</PATH>\n</LOGG>\n</ZIVAZ>\n",
       "f.xml:4:1: ZIVAZ/LOG: XML syntax error: </LOGG> closes <LOG> (opened at 2:1), the end "
       "tag must name the element it closes",
       true},
      // A "<" that no name follows opens no element: the place is the element it stands in.
      {"not a tag", "<ZIVAZ>\n<LOG>\n<3>\n</LOG>\n</ZIVAZ>\n",
       "f.xml:3:2: ZIVAZ/LOG: XML syntax error: Could not determine tag type", true},
      {"not a tag before the root", "s&<\x01<ZIVAZ/>",
       "f.xml:1:4: ZIVAZ: XML syntax error: Could not determine tag type", true},
      {"cut file", "<ZIVAZ>\n<LOG>",
       "f.xml:2:6: ZIVAZ/LOG: XML syntax error: the file ends before </LOG> (<LOG> opened at "
       "2:1), every element must be closed",
       true},
      {"other root", "<CONFIG/>",
       "f.xml:1:2: CONFIG: the root element is <CONFIG>, it must be <ZIVAZ>", true},
      {"unknown attribute", File("<HTTP value=\"true\" prot=\"1\"/>\n"),
       "f.xml:7:20: ZIVAZ/HTTP attribute prot: warning: unknown attribute, ignored; did you "
       "mean port? known: value, port, srcIP, readyNeedsBot, bind, testing",
       false},
      // What start-up refuses in LISTEN, RECORDS and CONSOLE, the check refuses too.
      {"LISTEN attribute it does not know", File("<LISTEN hangover=\"300\"/>\n"),
       "f.xml:7:9: ZIVAZ/LISTEN attribute hangover: unknown attribute; known: endpoint, silence, "
       "bargein",
       true},
      {"LISTEN endpoint", File("<LISTEN endpoint=\"VAD\"/>\n"),
       "f.xml:7:9: ZIVAZ/LISTEN attribute endpoint: \"VAD\" is not one of energy, vad", true},
      {"LISTEN silence", File("<LISTEN silence=\"19\"/>\n"),
       "f.xml:7:9: ZIVAZ/LISTEN attribute silence: 19 is outside 20-5000 (milliseconds)", true},
      {"LISTEN bargein", File("<LISTEN bargein=\"yes\"/>\n"),
       "f.xml:7:9: ZIVAZ/LISTEN attribute bargein: \"yes\" is not one of off, stop", true},
      {"RECORDS without a backend", File("<RECORDS/>\n"),
       "f.xml:7:2: ZIVAZ/RECORDS attribute backend: required: sqlite or postgresql", true},
      {"postgresql without a dsn", File("<RECORDS backend=\"postgresql\"/>\n"),
       "f.xml:7:2: ZIVAZ/RECORDS attribute dsn: required with backend postgresql", true},
      {"console off the loopback without a token", File("<CONSOLE ip=\"0.0.0.0\"/>\n"),
       "f.xml:7:2: ZIVAZ/CONSOLE attribute token: required on an address other than loopback "
       "(0.0.0.0)",
       true},
      {"unknown element", File("<HTPP/>\n"),
       "f.xml:7:2: ZIVAZ/HTPP: warning: unknown element, ignored; did you mean HTTP? known: "
       "AGENT, BOTFAIL, COMMAND, CONSOLE, DNIS, DTMFEND, EXCEPT, HEARTBEAT, HTTP, INFO, LISTEN, "
       "LOG, RECORDS, SERVER, SESSIONEXPIRED, STT, TIMESLEEP, TTS, VGWCOMMAND, VOICESAVE",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problems = vek::CheckConfigText(c.text, Options(home.str()));
    // Exactly one problem is required before problems[0] is read. A failed ASSERT leaves the whole
    // test, so later rows do not run; the message shows the second problem if there is one.
    ASSERT_EQ(problems.size(), 1u) << (problems.size() > 1 ? problems[1].what : "");
    EXPECT_EQ(vek::FormatConfigProblem("f.xml", problems[0]), c.line);
    // A lone warning must not count as an error, or a harmless unknown attribute would fail the
    // check.
    EXPECT_EQ(vek::HasConfigErrors(problems), c.error);
  }
}

// The document has three faults: port -1, the three-octet address 1.2.3 and the recogniser NONE.
// The first two carry refusedAtStartup; the unknown recogniser is reported without it.
TEST(ConfigCheck, OnlyWrapAroundsAreRefusedAtStartUp) {
  vektest::TempDir home;
  auto problems = vek::CheckConfigText(
      File("<STT name=\"NONE\"/>\n", "<SERVER><CALLSIGNAL port=\"-1\" ip=\"1.2.3\"/></SERVER>"),
      Options(home.str()));
  std::vector<std::string> refused;
  for (const auto& p : problems) {
    if (p.refusedAtStartup) refused.push_back(p.where);
  }
  // The order is compared too: port is written before ip in the element, and problems come in file
  // order.
  EXPECT_EQ(refused, (std::vector<std::string>{"ZIVAZ/SERVER/CALLSIGNAL attribute port",
                                               "ZIVAZ/SERVER/CALLSIGNAL attribute ip"}));
  // The third problem is the recogniser, so leaving it out of `refused` does not mean that it went
  // unnoticed.
  EXPECT_EQ(problems.size(), 3u);
}

TEST(ConfigCheck, NoBotFailIsAWarning) {
  vektest::TempDir home;
  std::string text = File();
  // 23 is the length of the BOTFAIL element as File() writes it, and its newline stays. If File()
  // changes that text, find gives npos and erase throws, so the test fails instead of checking an
  // unaltered document.
  text.erase(text.find("<BOTFAIL action=\"END\"/>"), 23);
  auto problems = vek::CheckConfigText(text, Options(home.str()));
  ASSERT_EQ(problems.size(), 1u);
  // With no element to point at, the problem still names the path where it would stand.
  EXPECT_EQ(problems[0].where, "ZIVAZ/BOTFAIL");
  EXPECT_FALSE(vek::HasConfigErrors(problems));
}

TEST(ConfigCheck, HostNamesPassAndDottedNumbersMustBeAddresses) {
  vektest::TempDir home;
  for (const char* ok : {"bot.example.com", "localhost", "10.0.0.1", "0.0.0.0"}) {
    // Empty means not even a warning, so a host name passes without any remark.
    EXPECT_TRUE(Lines(File("<VGWCOMMAND ip=\"" + std::string(ok) + "\"/>\n"), home.str()).empty())
        << ok;
  }
  // In turn: too few octets, an octet above 255, too many octets, an empty octet, and a space,
  // which suits neither a host name nor an address.
  for (const char* bad : {"10.0.0", "10.0.0.256", "1.2.3.4.5", "10..0.1", "a b"}) {
    // Just the count is compared here; the wording for a bad address is pinned in the table test.
    EXPECT_EQ(Lines(File("<VGWCOMMAND ip=\"" + std::string(bad) + "\"/>\n"), home.str()).size(), 1u)
        << bad;
  }
}

TEST(ConfigCheck, NearestNameTakesOnlyCloseOnes) {
  // Two neighbouring letters swapped still count as near.
  EXPECT_EQ(vek::NearestName("AGNET", {"AGENT", "LOG"}), "AGENT");
  // Case is ignored: compared letter by letter, all five would differ, far over the limit of a
  // third.
  EXPECT_EQ(vek::NearestName("agent", {"AGENT", "LOG"}), "AGENT");
  // XYZZY shares no letter with either name, so no suggestion is given.
  EXPECT_EQ(vek::NearestName("XYZZY", {"AGENT", "LOG"}), "");
}

TEST(ConfigCheck, AFileThatCannotBeReadIsOneProblem) {
  vektest::TempDir home;
  // none.xml is never written into the fresh directory, so opening it fails.
  auto problems = vek::CheckConfigFile(home.File("none.xml"), Options(home.str()));
  ASSERT_EQ(problems.size(), 1u);
  // The formatter gets the bare name rather than the path that was read, which keeps the temporary
  // directory out of the expected line. The last part is the system's own error text.
  EXPECT_EQ(vek::FormatConfigProblem("none.xml", problems[0]),
            "none.xml:1:1: ZIVAZ: the file cannot be opened: No such file or directory");
}

}  // namespace
