// Every default of the configuration, written once. The records of vekconf.h start from these
// (a setting that is not written), and the reading (config_sanitize.cpp) puts them in place of a
// value that means "none" (0, empty). No module below or above repeats one: each gets its
// setting already filled in.
#pragma once

namespace vek {

// LOG
inline constexpr int kDefaultLogRotateSizeMiB = 30;  // ROTATE size: not a whole number
inline constexpr int kDefaultLogRotateFiles = 10;    // ROTATE num: not a whole number
inline constexpr int kMaxLogRotateFiles = 99;        // ROTATE num: more is taken as this
inline constexpr int kDefaultDeleteDays = 90;        // LOG/DELPERIOD day, VOICESAVE vday: 0
inline constexpr int kDefaultDeleteHour = 2;         // LOG/DELPERIOD hour, VOICESAVE vhour: 0

// SERVER
inline constexpr int kDefaultDrainSec = 30;
// The gateway's connections beyond a listener's cap are refused. Call signals come on a few
// persistent links; voice on one connection per call, with room for the next call's connection
// opening before the last one has closed.
inline constexpr int kDefaultCallsignalMaxconn = 64;
inline constexpr int kVoiceMaxconnPerChannel = 2;

// INFO/SERVERIP empty: the database logger runs beside this server.
inline constexpr const char* kDefaultDbLoggerAddress = "127.0.0.1";

// STT and TTS lang: Google's recognition and synthesis language.
inline constexpr const char* kDefaultSpeechLanguage = "ko-KR";
// TTS cache: MiB of synthesized audio kept for repeated announcements.
inline constexpr int kDefaultSynthesisCacheMiB = 64;

// HTTP testing: the test endpoints and the scenario bot are served.
inline constexpr bool kDefaultHttpTesting = true;

// SESSIONEXPIRED sec, DTMFEND signal.
inline constexpr int kDefaultSessionExpiredSec = 3600;
inline constexpr const char* kDefaultDtmfEndSignal = "#";

// LISTEN (when the element is written).
inline constexpr const char* kDefaultListenEndpoint = "vad";
inline constexpr int kListenSilenceMinMs = 20;
inline constexpr int kListenSilenceMaxMs = 5000;
inline constexpr int kListenSilenceDefaultMs = 400;
inline constexpr const char* kDefaultListenBargeIn = "stop";

// RECORDS (when the element is written).
inline constexpr const char* kDefaultRecordsPath = "data/calls.db";  // under the home
inline constexpr int kDefaultRecordsRetentionDays = 90;
inline constexpr int kDefaultRecordsQueue = 200000;

// CONSOLE (when the element is written).
inline constexpr const char* kDefaultConsoleAddress = "127.0.0.1";
inline constexpr int kDefaultConsolePort = 8081;

}  // namespace vek
