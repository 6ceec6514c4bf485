// The service's configuration: one XML file (root element ZIVAZ) read once at start-up into
// VekConfig, completed with derived values and defaults, then shared read-only by every task.
//
// The records below are typed and complete after the reading: every default is in place (the
// values are in config_defaults.h, applied once, by config_sanitize.cpp), every value checked
// against config_schema.cpp's table. A module is handed the record of its own element (the log
// its LogConfig, a recogniser its STTConfig) and reads no setting from text of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vekconf/config_defaults.h"
#include "vekerror/vekerror.h"

namespace vek {

struct InfoConfig {
  std::string TenentID;
  int ServerID = 0;
  std::string ServerIP;
  // Where the database logger runs: SERVERIP, or beside this server when there is none.
  std::string DbLoggerAddress;
};

struct RotateConfig {
  // As written in the file (the summary and the reload show them so).
  std::string Size;   // MiB
  std::string Num;    // files of one day
  std::string YesNo;  // "YES" in any letter case turns rotation on
  // What the log does with them.
  bool On = false;
  int SizeMiB = kDefaultLogRotateSizeMiB;  // size not a whole number: the default
  int Files = kDefaultLogRotateFiles;      // num not a whole number: the default; at most 99
};

// The rotation of the three values as written (the rule of the reading, for every caller).
RotateConfig LogRotation(std::string size, std::string num, std::string yesno);

struct DelConfig {
  int DelDay = 0;
  int DelHour = 0;
};

struct LogConfig {
  std::string Path;   // absolute after OpenConfig
  int Disklimit = 0;  // MiB
  std::string Level;
  std::string Output;
  RotateConfig Rotate;
  DelConfig Del;
  std::string HomeDir;

  const std::string& GetHomeDir() const { return HomeDir; }
};

struct ListenConfig {
  int Port = 0;
  std::string IP;   // empty: all interfaces
  int MaxConn = 0;  // concurrent connections; 0 as written: the listener's default
};

struct ServerConfig {
  int Channels = 0;          // number of call sessions (at least 1 after OpenConfig)
  ListenConfig CSConfig;     // call-signal link
  ListenConfig VoiceConfig;  // voice link
  // On SIGTERM, calls in progress get this many seconds to end before they are hung up (0: hung
  // up at once).
  int DrainSec = kDefaultDrainSec;
};

// The caps the gateway listeners hold their connections to: the written maxconn, or the default
// when there is none (0) — for voice, by the number of sessions `channels`.
inline int CallSignalMaxConn(const ServerConfig& server) {
  return server.CSConfig.MaxConn > 0 ? server.CSConfig.MaxConn : kDefaultCallsignalMaxconn;
}
inline int VoiceMaxConn(const ServerConfig& server, int channels) {
  return server.VoiceConfig.MaxConn > 0 ? server.VoiceConfig.MaxConn
                                        : channels * kVoiceMaxconnPerChannel;
}

struct DelVConfig {
  int DelVDay = 0;
  int DelVHour = 0;
};

struct VoiceSaveConfig {
  std::string SaveYn;  // as written
  bool Save = true;    // utterances are saved: SAVEYN is anything but "N"
  std::string Path;
  DelVConfig DelV;
};

struct HeartBeatConfig {
  bool Value = false;
  int Interval = 0;
  std::string SrcIP;
  int Port = 0;
};

struct HTTPConfig {
  bool Value = false;
  int Port = 0;
  std::string SrcIP;
  // GET /readyz answers 503 "bot unreachable" while the last request to the bot got no answer.
  bool ReadyNeedsBot = false;
  // The address the listener binds (empty: every interface). SrcIP keeps its old meaning (shown
  // in the summary only).
  std::string Bind;
  // The test endpoints (/tts/1 to /tts/4) and the built-in scenario bot are served; false: only
  // /metrics, /healthz and /readyz.
  bool Testing = kDefaultHttpTesting;
};

struct STTConfig {
  bool Value = false;
  std::string Name;
  int Port = 0;
  std::string SrcIP;
  std::string Auth;  // LVCSR authentication code (secret: never shown or logged)
  std::string Lang = kDefaultSpeechLanguage;  // Google recognition language (empty: the default)
  // The local recogniser (SPHINX); empty or 0: the defaults of the stt_sphinx module.
  std::string Model;    // acoustic model directory
  std::string Dict;     // pronunciation dictionary
  std::string Lm;       // language model (whole vocabulary)
  std::string Grammar;  // JSGF grammar: replaces the language model when given
  int Decoders = 0;     // size of the decoder pool
};

struct TTSConfig {
  bool Value = false;
  std::string Name;
  int Port = 0;
  std::string SrcIP;
  std::string Voice;  // espeak-ng voice (ESPEAK) or Google voice name (GOOGLE)
  std::string Lang = kDefaultSpeechLanguage;  // Google synthesis language (empty: the default)
  // Synthesized audio kept for repeated announcements; 0: no cache.
  int CacheMiB = kDefaultSynthesisCacheMiB;
};

struct CommandConfig {
  bool Value = false;
  int Port = 0;
  std::string SrcIP;
};

struct VGWCommandConfig {
  bool Value = false;
  std::string IP;
  int Port = 0;
};

struct BotConfig {
  std::string Action;
  std::string CustTel;
  std::string IP;
  int Port = 0;
  std::string URL1;
  std::string URL2;
};

struct WSConfig {
  std::string IP;
  int Port = 0;
  std::string Path;
};

// What a dialogue does when a bot turn fails (the bot cannot be reached, is too slow, answers
// garbage, an unknown action, or an STT/DTMF turn with nothing to say): the caller hears
// `Announcement` (if any) and the gateway ends the call ("END") or transfers it to `TelNo`
// ("TRANSFER"). Without it the dialogue waits until the caller hangs up or the call expires.
struct BotFailConfig {
  std::string Action;        // "END" or "TRANSFER"; anything else is warned about and ignored
  std::string TelNo;         // the transfer target, also the number field of the command
  std::string Announcement;  // spoken before the command; empty: the command goes without audio
};

// LISTEN: how the sessions listen to the caller. Without the element the capture's energy rule
// holds and the bot answer's no-input and max-speech times are not used: everything is as it was.
struct ListeningConfig {
  std::string Endpoint = kDefaultListenEndpoint;  // "energy" (the capture's energy rule) or "vad"
  // vad: milliseconds of non-speech after the last speech that end an utterance.
  int SilenceMs = kListenSilenceDefaultMs;
  // "stop": speech over an announcement that allows barge-in stops it (BARGEIN command); "off".
  std::string BargeIn = kDefaultListenBargeIn;

  bool Vad() const { return Endpoint == "vad"; }
  bool StopsPrompt() const { return BargeIn == "stop"; }
};

struct AgentConfig {
  std::string Name;
  bool Value = false;
  std::string Transport;
  int Port = 0;
  std::string Action;
  BotConfig Bot;
  WSConfig WebSocket;
  // The agent's own BOTFAIL element, else the file's (ZIVAZ/BOTFAIL) after OpenConfig; none:
  // the dialogue waits.
  std::optional<BotFailConfig> BotFail;
};

struct SessionExpiredConfig {
  int SSec = 0;
};

struct DtmfEndSignalConfig {
  std::string Signal;
};

struct TestInfoConfig {
  bool Value = false;
  std::string Type;
  int ResultCode = 0;
  std::string Token;
  std::string Action;
  std::string Announcement;
  std::string BargeIn;
  std::string RecodingFile;
  int SttMaxTime = 0;
};

struct ExceptTestConfig {
  TestInfoConfig TestInfo;
};

// One step of a built-in scenario.
struct ScenarioConfig {
  std::string Action;
  std::string AnounceMents;
  std::string BargeIn;
  int SttMaxTime = 0;
  bool TimeValue = false;
  int TimeSleep = 0;
  std::string EndCharacter;
  int VoiceName = 0;
  int Speed = 0;
  int Volume = 0;
  int Pitch = 0;
  int MaxWaitTime = 0;
  int MaxDigit = 0;
  int DigitTerm = 0;
  std::string AudioFilePath;
};

struct DnisConfig {
  std::string Dnis;
  std::vector<ScenarioConfig> Scenario;
};

// ZIVAZ/RECORDS: call records are kept in a database (no element: none are).
struct RecordsConfig {
  std::string Backend;  // "sqlite" or "postgresql"
  std::string Path;     // the SQLite file; absolute after OpenConfig (empty: the default)
  std::string Dsn;      // PostgreSQL's connection string (its password is never logged)
  // Records older than this are deleted at the housekeeping hour; 0 keeps them.
  int RetentionDays = kDefaultRecordsRetentionDays;
  bool ShowDigits = false;           // DTMF entries are kept masked unless this is set
  int Queue = kDefaultRecordsQueue;  // records held while the database is slow or down
};

// ZIVAZ/CONSOLE: the records' query API and console page, on a listener of their own.
struct ConsoleConfig {
  std::string IP = kDefaultConsoleAddress;  // empty: the default
  int Port = kDefaultConsolePort;
  std::string Token;  // the bearer token; required on an address other than loopback
};

struct TimeSleepConfig {
  bool Value = false;
  int Sec = 0;
};

struct VekConfig {
  std::string Version;
  InfoConfig Info;
  LogConfig Log;
  ServerConfig Server;
  VoiceSaveConfig Voice;
  HeartBeatConfig HeartBeat;
  HTTPConfig HTTP;
  STTConfig STT;
  TTSConfig TTS;
  CommandConfig Command;
  VGWCommandConfig VGWCommand;
  std::vector<AgentConfig> Agents;
  SessionExpiredConfig SessionExpired;
  DtmfEndSignalConfig DtmfEndSignal;
  ExceptTestConfig ExceptTest;
  std::vector<DnisConfig> Dnis;
  TimeSleepConfig TimeSleep;
  std::optional<BotFailConfig> BotFail;   // ZIVAZ/BOTFAIL: for every agent without its own
  std::optional<RecordsConfig> Records;   // ZIVAZ/RECORDS
  std::optional<ConsoleConfig> Console;   // ZIVAZ/CONSOLE
  std::optional<ListeningConfig> Listen;  // ZIVAZ/LISTEN; none: the energy rule, no timers

  // Built on reading: dialled number -> its scenario steps (a later DNIS entry replaces an
  // earlier).
  std::map<std::string, std::vector<ScenarioConfig>> ScenarioMap;
  std::string HomeDir;

  const std::string& GetHomeDir() const { return HomeDir; }
  void SetHomeDir(std::string homeDir) { HomeDir = std::move(homeDir); }
  const std::string& GetChannelID() const { return Info.TenentID; }
  int GetServerID() const { return Info.ServerID; }

  // The configuration summary of the start-up banner; also written to standard output.
  std::string ShowConfig() const;
};

// Reads, checks and completes the configuration file. On success the record is published as
// gVekConfig (it lives for the rest of the process) and returned with no error; on failure nothing
// is published and the error names the failure kind with its cause attached.
std::pair<VekConfig*, VekErr> OpenConfig(const std::string& ConfigFileName,
                                         const std::string& homeDir);

// The same reading on bytes already in memory, without publishing (tests, tools).
std::pair<std::unique_ptr<VekConfig>, VekErr> ParseConfig(const std::string& text,
                                                          const std::string& homeDir);

extern VekConfig* gVekConfig;

}  // namespace vek
