/*
 * Turns the XML configuration into a typed VekConfig and publishes it for the process. OpenConfig
 * loads the bytes and hands them to ParseConfig, which parses them, checks the root element and
 * lets ReadDocument walk the tree. The helpers for single elements copy attributes and text
 * through one shared ConfigReader, which holds any failure until the walk is over. Only a reading
 * without failure goes on to SanitizeConfig, where defaults and derived values are filled in.
 * ParseConfig leaves the global pointer alone; OpenConfig sets it as its last step.
 */
#include "vekconf/vekconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "vekconf/config_reader.h"
#include "vekconf/config_sanitize.h"
#include "vekconf/config_values.h"

namespace vek {

// Null until the first OpenConfig that succeeds, then the newest record opened. It does not own
// the record, and it is a plain pointer, so OpenConfig has to return before tasks that read it are
// started.
VekConfig* gVekConfig = nullptr;

namespace {

// Copies the rotation values as text only, so a size of "x" does not fail the reading. On, SizeMiB
// and Files are settled later, when the record is completed.
void ReadLog(ConfigReader& r, const pugi::xml_node& log, LogConfig& out) {
  r.Elem(log, "PATH", out.Path);
  r.Elem(log, "DISKLIMIT", out.Disklimit);
  r.Elem(log, "LEVEL", out.Level);
  r.Elem(log, "OUTPUT", out.Output);
  // For a missing child pugixml returns an empty node, and asking that node for its own children
  // is allowed, so absent elements need no test here.
  auto rotate = log.child("ROTATE");
  r.Attr(rotate, "size", out.Rotate.Size);
  r.Attr(rotate, "num", out.Rotate.Num);
  r.Attr(rotate, "yesno", out.Rotate.YesNo);
  auto del = log.child("DELPERIOD");
  r.Attr(del, "day", out.Del.DelDay);
  r.Attr(del, "hour", out.Del.DelHour);
}

void ReadRecords(ConfigReader& r, const pugi::xml_node& node, std::optional<RecordsConfig>& out) {
  // Returning before emplace leaves the optional empty, which is how the rest of the program
  // learns that no records are kept.
  if (!node) return;
  RecordsConfig& rec = out.emplace();
  r.Attr(node, "backend", rec.Backend);
  r.Attr(node, "path", rec.Path);
  r.Attr(node, "dsn", rec.Dsn);
  r.Attr(node, "retention", rec.RetentionDays);
  r.Attr(node, "showdigits", rec.ShowDigits);
  r.Attr(node, "queue", rec.Queue);
  // An attribute that is absent has no written value to judge, so the backend the record holds is
  // passed to the check explicitly.
  if (!node.attribute("backend")) r.Check(node, "backend", rec.Backend);  // required
  // This rule spans two attributes: backend "postgresql" is fine alone but needs a dsn, and the
  // failure is then reported on dsn, not on backend.
  if (auto problem = RecordsProblem(rec.Backend, rec.Dsn))
    r.Fail(std::string("RECORDS attribute ") + problem->attr + ": " + problem->what);
}

void ReadConsole(ConfigReader& r, const pugi::xml_node& node, std::optional<ConsoleConfig>& out) {
  if (!node) return;
  ConsoleConfig& console = out.emplace();
  r.Attr(node, "ip", console.IP);
  r.Attr(node, "port", console.Port);
  r.Attr(node, "token", console.Token);
  if (console.IP.empty()) console.IP = kDefaultConsoleAddress;
  if (auto problem = ConsoleProblem(console.IP, console.Token))
    r.Fail(std::string("CONSOLE attribute ") + problem->attr + ": " + problem->what);
}

// Zeros are kept as read. Later steps take a channel count of 0 as not given and use one session
// per AGENT, and the connection caps follow from that, so neither can be worked out here.
void ReadServer(ConfigReader& r, const pugi::xml_node& server, ServerConfig& out) {
  r.Attr(server, "channels", out.Channels);
  r.Attr(server, "drain", out.DrainSec);
  auto cs = server.child("CALLSIGNAL");
  r.Attr(cs, "port", out.CSConfig.Port);
  r.Attr(cs, "ip", out.CSConfig.IP);
  r.Attr(cs, "maxconn", out.CSConfig.MaxConn);
  auto voice = server.child("VOICE");
  r.Attr(voice, "port", out.VoiceConfig.Port);
  r.Attr(voice, "ip", out.VoiceConfig.IP);
  r.Attr(voice, "maxconn", out.VoiceConfig.MaxConn);
}

// A BOTFAIL element, when there is one.
void ReadBotFail(ConfigReader& r, const pugi::xml_node& node, std::optional<BotFailConfig>& out) {
  // Presence alone counts: an element without attributes still creates a record, and for an agent
  // that record stands in place of the file-wide one.
  if (!node) return;
  BotFailConfig& fail = out.emplace();
  r.Attr(node, "action", fail.Action);
  r.Attr(node, "telNo", fail.TelNo);
  r.Attr(node, "announcement", fail.Announcement);
}

// The caller passes an entry it has just appended, so fields without an attribute keep the
// defaults of AgentConfig.
void ReadAgent(ConfigReader& r, const pugi::xml_node& agent, AgentConfig& out) {
  r.Attr(agent, "name", out.Name);
  r.Attr(agent, "value", out.Value);
  r.Attr(agent, "transport", out.Transport);
  r.Attr(agent, "port", out.Port);
  r.Attr(agent, "action", out.Action);
  auto bot = agent.child("BOT");
  r.Attr(bot, "action", out.Bot.Action);
  r.Attr(bot, "custtel", out.Bot.CustTel);
  r.Attr(bot, "ip", out.Bot.IP);
  r.Attr(bot, "port", out.Bot.Port);
  r.Attr(bot, "url1", out.Bot.URL1);
  r.Attr(bot, "url2", out.Bot.URL2);
  auto ws = agent.child("WEBSOCKET");
  r.Attr(ws, "ip", out.WebSocket.IP);
  r.Attr(ws, "port", out.WebSocket.Port);
  r.Attr(ws, "path", out.WebSocket.Path);
  // Only the agent's own element is read here. The file-wide BOTFAIL is read after all agents, so
  // the fallback to it has to wait until the document is complete.
  ReadBotFail(r, agent.child("BOTFAIL"), out.BotFail);
}

// The LISTEN element, checked by its rows of the table: an attribute it does not know, or a value
// outside the allowed ones, stops the start-up with an error that names the attribute and what
// it may be.
void ReadListen(ConfigReader& r, const pugi::xml_node& node, std::optional<ListeningConfig>& out) {
  if (!node) return;
  ListeningConfig& listen = out.emplace();
  // Refuses attributes the table does not list, for example hangover="300". The other readers here
  // do not make this call.
  r.Closed(node);
  // The allowed values are matched by exact case: "VAD" is refused, in line with Vad(), which
  // compares with "vad".
  r.Attr(node, "endpoint", listen.Endpoint);
  r.Attr(node, "silence", listen.SilenceMs);
  r.Attr(node, "bargein", listen.BargeIn);
}

// Several attributes land in fields of another name: method in Action, value in AnounceMents,
// apath in AudioFilePath. XML names are case-sensitive, so bargeIn and sttMaxTime must be spelt as
// here.
void ReadScenarioStep(ConfigReader& r, const pugi::xml_node& step, ScenarioConfig& out) {
  r.Attr(step, "method", out.Action);
  r.Attr(step, "value", out.AnounceMents);
  r.Attr(step, "bargeIn", out.BargeIn);
  r.Attr(step, "sttMaxTime", out.SttMaxTime);
  r.Attr(step, "timeValue", out.TimeValue);
  r.Attr(step, "timesleep", out.TimeSleep);
  r.Attr(step, "endcharacter", out.EndCharacter);
  r.Attr(step, "voiceName", out.VoiceName);
  r.Attr(step, "speed", out.Speed);
  r.Attr(step, "volume", out.Volume);
  r.Attr(step, "pitch", out.Pitch);
  r.Attr(step, "maxWaitTime", out.MaxWaitTime);
  r.Attr(step, "maxDigit", out.MaxDigit);
  r.Attr(step, "digitTerm", out.DigitTerm);
  r.Attr(step, "apath", out.AudioFilePath);
}

// The same ideas are spelt differently from a scenario step: bargein and sttmaxtime are all lower
// case in this element.
void ReadTestInfo(ConfigReader& r, const pugi::xml_node& info, TestInfoConfig& out) {
  r.Attr(info, "value", out.Value);
  r.Attr(info, "type", out.Type);
  r.Attr(info, "resultCode", out.ResultCode);
  r.Attr(info, "token", out.Token);
  r.Attr(info, "action", out.Action);
  r.Attr(info, "announcement", out.Announcement);
  r.Attr(info, "bargein", out.BargeIn);
  r.Attr(info, "recodingfile", out.RecodingFile);
  r.Attr(info, "sttmaxtime", out.SttMaxTime);
}

// Elements are found by name, so their order in the file does not matter. Where child() is used,
// only the first element of that name is read; AGENT, DNIS and SCENARIOORDER are the ones that may
// repeat.
void ReadDocument(ConfigReader& r, const pugi::xml_node& root, VekConfig& c) {
  r.Attr(root, "version", c.Version);

  auto info = root.child("INFO");
  r.Elem(info, "TENENTID", c.Info.TenentID);
  r.Elem(info, "SERVERID", c.Info.ServerID);
  r.Elem(info, "SERVERIP", c.Info.ServerIP);

  ReadLog(r, root.child("LOG"), c.Log);
  ReadServer(r, root.child("SERVER"), c.Server);

  auto voice = root.child("VOICESAVE");
  // Kept as text; the Save flag is derived from it when the record is completed.
  r.Elem(voice, "SAVEYN", c.Voice.SaveYn);
  r.Elem(voice, "PATH", c.Voice.Path);
  auto delv = voice.child("DELVPERIOD");
  r.Attr(delv, "vday", c.Voice.DelV.DelVDay);
  r.Attr(delv, "vhour", c.Voice.DelV.DelVHour);

  auto hb = root.child("HEARTBEAT");
  r.Attr(hb, "value", c.HeartBeat.Value);
  r.Attr(hb, "interval", c.HeartBeat.Interval);
  r.Attr(hb, "srcIP", c.HeartBeat.SrcIP);
  r.Attr(hb, "port", c.HeartBeat.Port);

  auto http = root.child("HTTP");
  r.Attr(http, "value", c.HTTP.Value);
  r.Attr(http, "port", c.HTTP.Port);
  r.Attr(http, "srcIP", c.HTTP.SrcIP);
  r.Attr(http, "readyNeedsBot", c.HTTP.ReadyNeedsBot);
  r.Attr(http, "bind", c.HTTP.Bind);
  r.Attr(http, "testing", c.HTTP.Testing);

  auto stt = root.child("STT");
  r.Attr(stt, "value", c.STT.Value);
  r.Attr(stt, "name", c.STT.Name);
  r.Attr(stt, "port", c.STT.Port);
  r.Attr(stt, "srcIP", c.STT.SrcIP);
  r.Attr(stt, "auth", c.STT.Auth);
  r.Attr(stt, "lang", c.STT.Lang);
  r.Attr(stt, "model", c.STT.Model);
  r.Attr(stt, "dict", c.STT.Dict);
  r.Attr(stt, "lm", c.STT.Lm);
  r.Attr(stt, "grammar", c.STT.Grammar);
  r.Attr(stt, "decoders", c.STT.Decoders);

  auto tts = root.child("TTS");
  r.Attr(tts, "value", c.TTS.Value);
  r.Attr(tts, "name", c.TTS.Name);
  r.Attr(tts, "port", c.TTS.Port);
  r.Attr(tts, "srcIP", c.TTS.SrcIP);
  r.Attr(tts, "voice", c.TTS.Voice);
  r.Attr(tts, "lang", c.TTS.Lang);
  r.Attr(tts, "cache", c.TTS.CacheMiB);

  auto cmd = root.child("COMMAND");
  r.Attr(cmd, "value", c.Command.Value);
  r.Attr(cmd, "port", c.Command.Port);
  r.Attr(cmd, "srcIP", c.Command.SrcIP);

  auto vgw = root.child("VGWCOMMAND");
  r.Attr(vgw, "value", c.VGWCommand.Value);
  r.Attr(vgw, "ip", c.VGWCommand.IP);
  r.Attr(vgw, "port", c.VGWCommand.Port);

  // Each new entry is filled before the next is appended. A reference to it must not be kept
  // longer, since growing the vector can move the entries.
  for (auto agent : root.children("AGENT")) ReadAgent(r, agent, c.Agents.emplace_back());

  r.Attr(root.child("SESSIONEXPIRED"), "sec", c.SessionExpired.SSec);
  r.Attr(root.child("DTMFEND"), "signal", c.DtmfEndSignal.Signal);
  // When EXCEPT is missing the chained call works on an empty node and finds no TESTINFO, so
  // nothing is dereferenced.
  ReadTestInfo(r, root.child("EXCEPT").child("TESTINFO"), c.ExceptTest.TestInfo);

  for (auto dnis : root.children("DNIS")) {
    // The reference stays valid through the inner loop because only entry.Scenario grows there,
    // not Dnis. Entries with the same number are all kept in this list; ScenarioMap, where a later
    // one replaces an earlier, is built afterwards.
    auto& entry = c.Dnis.emplace_back();
    r.Attr(dnis, "dnis", entry.Dnis);
    for (auto step : dnis.children("SCENARIOORDER")) {
      ReadScenarioStep(r, step, entry.Scenario.emplace_back());
    }
  }

  auto sleep = root.child("TIMESLEEP");
  r.Attr(sleep, "value", c.TimeSleep.Value);
  r.Attr(sleep, "sec", c.TimeSleep.Sec);

  ReadBotFail(r, root.child("BOTFAIL"), c.BotFail);
  ReadRecords(r, root.child("RECORDS"), c.Records);
  ReadConsole(r, root.child("CONSOLE"), c.Console);
  ReadListen(r, root.child("LISTEN"), c.Listen);
}

}  // namespace

std::pair<std::unique_ptr<VekConfig>, VekErr> ParseConfig(const std::string& text,
                                                          const std::string& homeDir) {
  auto config = std::make_unique<VekConfig>();
  config->SetHomeDir(homeDir);

  pugi::xml_document doc;
  // load_buffer works on a copy of its own, so the caller's text is left unchanged. An empty text
  // is a parse error too, as it has no document element.
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    return {nullptr, VekErr(VEKERRCONFUnmarshal, std::string("XML syntax error at offset ") +
                                                     std::to_string(parsed.offset) + ": " +
                                                     parsed.description())};
  }
  auto root = doc.document_element();
  // The name is compared by exact case, so a root of <zivaz> is refused with its name in the
  // message.
  if (std::strcmp(root.name(), "ZIVAZ") != 0) {
    return {nullptr,
            VekErr(VEKERRCONFUnmarshal,
                   std::string("expected element type <ZIVAZ> but have <") + root.name() + ">")};
  }
  ConfigReader reader;
  ReadDocument(reader, root, *config);
  // Failures are looked at once, after the whole document has been walked, and before the
  // completion step, so nothing is derived from a refused value. The half-filled record is freed
  // on return.
  if (reader.failed()) {
    return {nullptr, VekErr(VEKERRCONFUnmarshal, reader.error())};
  }
  // Has to follow the reading, as it needs all of it: the number of agents for the sessions, the
  // home directory for relative paths.
  SanitizeConfig(*config, homeDir);
  return {std::move(config), nullptr};
}

std::pair<VekConfig*, VekErr> OpenConfig(const std::string& ConfigFileName,
                                         const std::string& homeDir) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
  int fd = open(ConfigFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {nullptr,
            VekErr(VEKERRCONFOpenFile, "open " + ConfigFileName + ": " + std::strerror(errno))};
  }
  // Closes the descriptor on every way out below, including an exception from a string or the
  // parser.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};

  struct stat st {};
  std::string text;
  // Starting at -1 sends a failed fstat into the same error branch as a failed read.
  ssize_t got = -1;
  int readErrno = 0;
  if (fstat(fd, &st) == 0) {
    text.resize(static_cast<size_t>(st.st_size));
    // One read of the file's size, as the file is small; a short read leaves a truncated
    // document, which the parser rejects.
    got = text.empty() ? 0 : read(fd, text.data(), text.size());
    // Saved at once, because later library calls may overwrite errno before the message is built.
    if (got < 0) readErrno = errno;
  } else {
    readErrno = errno;
  }
  // Two cases meet here. With a saved errno the message gives the system's reason, as when the
  // path is a directory that opens but cannot be read. Without one the file was empty and the
  // error carries no cause.
  if (got <= 0) {
    if (readErrno != 0) {
      return {nullptr, VekErr(VEKERRCONFFileNotFound,
                              "read " + ConfigFileName + ": " + std::strerror(readErrno))};
    }
    return {nullptr, VekErr::WithoutCause(VEKERRCONFFileNotFound)};
  }
  // Cuts the text to the bytes that arrived; after 1000 of 4096 the remaining 3096 zero bytes
  // would otherwise reach the parser.
  text.resize(static_cast<size_t>(got));

  auto [config, err] = ParseConfig(text, homeDir);
  // On failure gVekConfig keeps the value it had, so a record opened earlier stays in force.
  if (err != nullptr) return {nullptr, err};
  // Every record opened stays for the rest of the process: tasks read it without a lock, and a
  // service started again in the same process (tests) opens a new one beside it.
  static std::mutex openedMu;
  static auto* opened = new std::vector<std::unique_ptr<VekConfig>>();  // never freed
  std::lock_guard lock(openedMu);
  // The pointer is taken before the move, which empties config. Moving the unique_ptr does not
  // move the record, so the address stays good.
  gVekConfig = config.get();
  opened->push_back(std::move(config));
  // The lock is still held while this value is built, so the caller gets its own record even if
  // another OpenConfig is waiting.
  return {gVekConfig, nullptr};
}

// Builds the text once, writes it to standard output and returns the same text. Fields such as
// STT.Auth, the console token and the records dsn are not among the lines and must stay out of any
// added here.
std::string VekConfig::ShowConfig() const {
  std::string text;
  text += fmt::format("HeartBeat SrcIP : {}, Port : {}\n", HeartBeat.SrcIP, HeartBeat.Port);
  text += fmt::format("HTTP Port : {}, SrcIP : {}\n", HTTP.Port, HTTP.SrcIP);
  text += fmt::format("STT Port : {}, SrcIP : {}\n", STT.Port, STT.SrcIP);
  text += fmt::format("TTS Port : {}, SrcIP : {}\n", TTS.Port, TTS.SrcIP);
  text += fmt::format("Bot Command Port : {}, SrcIP : {}\n", Command.Port, Command.SrcIP);
  text += fmt::format("Voice Del Day : {}\n", Voice.DelV.DelVDay);
  text += fmt::format("Voice Del Hour : {}\n", Voice.DelV.DelVHour);
  text += fmt::format("Log Level : {}\n", Log.Level);
  text += fmt::format("Log Path : {}\n", Log.Path);
  text += fmt::format("Log Disk Space Size : {}MB\n", Log.Disklimit);
  text += fmt::format("Log Del Day : {}\n", Log.Del.DelDay);
  text += fmt::format("Log Del Hour : {}\n", Log.Del.DelHour);
  text += fmt::format("Log Output : {}\n", Log.Output);
  // The three rotation lines show the text of the file, not the values in force: a size of "x"
  // prints as "xMB" while the log uses the default.
  text += fmt::format("Log Rotate : {}\n", Log.Rotate.YesNo);
  text += fmt::format("Log Rotate File Size : {}MB\n", Log.Rotate.Size);
  text += fmt::format("Log Rotate File Number : {}\n\n", Log.Rotate.Num);
  text += fmt::format("Call Signal Port : {}, Voice Port : {}, Channels : {}\n",
                      Server.CSConfig.Port, Server.VoiceConfig.Port, Server.Channels);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output is usually buffered when it goes to a file or pipe; flushing makes the summary
  // appear at start-up.
  std::fflush(stdout);
  return text;
}

}  // namespace vek
