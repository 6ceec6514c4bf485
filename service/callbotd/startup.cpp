/*
 * Finds the home directory, makes further recognisers known by name and composes the text that
 * describes the starting service. BuildServiceInfo returns the whole text for the log, and itself
 * writes the home, disk and engine lines to standard output. SpeechEnginesLine looks the
 * recogniser up among the known names, so RegisterSpeechEngines has to run before it.
 */
#include "callbotd/startup.h"

#include <cstdio>
#include <cstring>

#include "stt/stt_engine.h"
#include "stt_google/stt_google.h"
#include "stt_korvin/stt_korvin.h"
#include "stt_zep/stt_zep.h"
#include "tts/tts.h"
#include "vekconf/vekconf.h"
#include "veksvc/veksvc.h"
#include "vekutil/vekutil.h"

namespace vek {

std::optional<std::string> FindHomeDir(char** environment) {
  constexpr std::string_view kName = "ZIVAZ_ROOT";
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // A later "=" stays in the value: ZIVAZ_ROOT=/srv/a=b yields /srv/a=b.
    if (text.substr(0, eq) == kName) return std::string(text.substr(eq + 1));
  }
  return std::nullopt;
}

std::string BuildServiceInfo(const VekConfig& config, const std::string& homeDir) {
  std::string info = ShowServiceInfo();

  std::string home = std::string(kVekProductName) + " home directory : " + homeDir + "\n";
  std::fwrite(home.data(), 1, home.size(), stdout);
  info += home;

  // A failed query counts as 0, and the division rounds down: 1572864 bytes show as 1 MB.
  uint64_t freeMb = GetDiskAvailableSpace(config.Log.Path).value_or(0) / (1024 * 1024);
  std::string disk =
      "Available Disk Space [" + config.Log.Path + "]: " + std::to_string(freeMb) + " MB\n";
  std::fwrite(disk.data(), 1, disk.size(), stdout);
  std::fflush(stdout);
  info += disk;

  info += config.ShowConfig();

  std::string engines = SpeechEnginesLine(config);
  std::fwrite(engines.data(), 1, engines.size(), stdout);
  std::fflush(stdout);
  info += engines;
  return info;
}

// Runs more than once in a process, from each DaemonCheckOptions call and again from RunDaemon, so
// the registrations must tolerate being repeated.
void RegisterSpeechEngines() {
  RegisterGoogleEngine();
  RegisterKorvinEngine();
  RegisterZepEngine();
}

std::string SpeechEnginesLine(const VekConfig& config) {
  std::string stt = config.STT.Name;
  if (!IsKnownSTTEngine(stt)) stt = "\"" + stt + "\" (unknown: utterances are not recognised)";
  std::string tts = TTSEngineName(config.TTS);
  if (tts == "UNKNOWN") tts = "\"" + config.TTS.Name + "\" (unknown: announcements fail)";
  std::string cache =
      config.TTS.CacheMiB > 0 ? std::to_string(config.TTS.CacheMiB) + " MiB" : "off";
  return "Speech Engines : STT " + stt + ", TTS " + tts + ", TTS cache " + cache + "\n";
}

}  // namespace vek
