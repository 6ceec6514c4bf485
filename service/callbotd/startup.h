// Pieces of the daemon's start-up that are worth testing on their own.
#pragma once

#include <optional>
#include <string>

namespace vek {

// The value of the first environment entry named exactly "ZIVAZ_ROOT" (case-sensitive; the entry
// is split at its first "="). Nothing when no entry has that name.
std::optional<std::string> FindHomeDir(char** environment);

// The service information text: banner, home line, free space of the log directory and the
// configuration summary; each piece is written to standard output as it is made.
struct VekConfig;
std::string BuildServiceInfo(const VekConfig& config, const std::string& homeDir);

// "Speech Engines : STT <name>, TTS <name>": which recogniser and synthesizer the configuration
// selects (an unknown name is said so).
std::string SpeechEnginesLine(const VekConfig& config);

// Makes the recognisers that live outside the capture module available by name.
void RegisterSpeechEngines();

}  // namespace vek
