// What a call session needs of the configuration, taken once at start-up, so the sessions read no
// process-wide configuration while calls run.
#pragma once

#include <optional>
#include <string>

#include "veksessionmanager/call_log.h"

#include "stt/stt.h"
#include "vekconf/vekconf.h"

namespace vek {

struct SessionOptions {
  VGWCommandConfig gateway;         // where commands and announcements are sent
  std::string dtmfEndSignal = "#";  // the key that ends a digit entry
  STTOptions recognition;           // the recogniser and whether utterances are saved
  TTSConfig synthesis;              // the synthesizer of the announcements
  std::string voiceDir;             // where utterances are saved
  CallLogOptions records;           // the call records (no recorder: none are kept)
  // LISTEN: how the caller is listened to; none: the energy rule, no barge-in, no timers.
  std::optional<ListeningConfig> listen;
};

// The end-pointer a LISTEN element asks for (the energy rule without one).
inline EndPointSettings EndPointSettingsFrom(const std::optional<ListeningConfig>& listen) {
  EndPointSettings settings;
  if (!listen) return settings;
  settings.mode = listen->Vad() ? EndPointMode::kVad : EndPointMode::kEnergy;
  settings.silenceMs = listen->SilenceMs;
  return settings;
}

inline SessionOptions SessionOptionsFrom(const VekConfig& config) {
  SessionOptions options;
  options.gateway = config.VGWCommand;
  options.dtmfEndSignal = config.DtmfEndSignal.Signal;
  options.recognition = STTOptionsFrom(config.STT, config.Voice);
  options.synthesis = config.TTS;
  options.voiceDir = config.Voice.Path;
  options.records.server = config.Info.TenentID + "/" + std::to_string(config.Info.ServerID);
  options.records.recognizer = config.STT.Name;
  options.records.showDigits = config.Records && config.Records->ShowDigits;
  options.listen = config.Listen;
  options.recognition.endpoint = EndPointSettingsFrom(config.Listen);
  return options;
}

}  // namespace vek
