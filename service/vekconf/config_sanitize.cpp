/*
 * Completes a VekConfig in place once its values have been read. SanitizeConfig goes through the
 * records, filling in what was left as none, resolving paths through UnderHome and deriving fields
 * such as the rotation numbers from their texts. The order counts for the server: the channel
 * count must be settled before the connection caps are computed from it.
 */
#include "vekconf/config_sanitize.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "vekconf/config_values.h"

namespace vek {

namespace {

// T{} marks "none", so a written 0 cannot be told from a missing value. Both arguments must give
// the same T, hence the std::string around the text defaults at the calls.
template <typename T>
void DefaultIfNone(T& value, const T& fallback) {
  if (value == T{}) value = fallback;
}

// A whole decimal number with nothing around it (the rotation's own rule: " 5" is not one).
std::optional<int> WholeNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Any mix of case counts, but blanks do not: " yes" is off. The casts keep std::toupper defined
// for negative chars.
bool IsYes(std::string_view s) {
  return s.size() == 3 && std::toupper(static_cast<unsigned char>(s[0])) == 'Y' &&
         std::toupper(static_cast<unsigned char>(s[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(s[2])) == 'S';
}

}  // namespace

RotateConfig LogRotation(std::string size, std::string num, std::string yesno) {
  RotateConfig r;
  r.On = IsYes(yesno);
  r.SizeMiB = WholeNumber(size).value_or(kDefaultLogRotateSizeMiB);
  // "150" gives 99 and "abc" gives 10.
  r.Files = std::min(WholeNumber(num).value_or(kDefaultLogRotateFiles), kMaxLogRotateFiles);
  // The moves come last because the lines above still read these strings.
  r.Size = std::move(size);
  r.Num = std::move(num);
  r.YesNo = std::move(yesno);
  return r;
}

void SanitizeConfig(VekConfig& c, const std::string& homeDir) {
  for (const auto& d : c.Dnis) c.ScenarioMap[d.Dnis] = d.Scenario;

  c.Info.DbLoggerAddress = c.Info.ServerIP.empty() ? kDefaultDbLoggerAddress : c.Info.ServerIP;

  c.Log.Path = UnderHome(c.Log.Path, homeDir);
  c.Log.Rotate = LogRotation(c.Log.Rotate.Size, c.Log.Rotate.Num, c.Log.Rotate.YesNo);
  DefaultIfNone(c.Log.Del.DelDay, kDefaultDeleteDays);
  DefaultIfNone(c.Log.Del.DelHour, kDefaultDeleteHour);
  c.Log.HomeDir = homeDir;

  c.Voice.Save = SavesRecordings(c.Voice.SaveYn);
  DefaultIfNone(c.Voice.DelV.DelVDay, kDefaultDeleteDays);
  DefaultIfNone(c.Voice.DelV.DelVHour, kDefaultDeleteHour);

  DefaultIfNone(c.SessionExpired.SSec, kDefaultSessionExpiredSec);
  DefaultIfNone(c.DtmfEndSignal.Signal, std::string(kDefaultDtmfEndSignal));
  DefaultIfNone(c.STT.Lang, std::string(kDefaultSpeechLanguage));
  DefaultIfNone(c.TTS.Lang, std::string(kDefaultSpeechLanguage));

  // No channel count means one per agent, and 1 when there are no agents.
  if (c.Server.Channels == 0)
    c.Server.Channels = std::max<int>(1, static_cast<int>(c.Agents.size()));
  c.Server.CSConfig.MaxConn = CallSignalMaxConn(c.Server);
  c.Server.VoiceConfig.MaxConn = VoiceMaxConn(c.Server, c.Server.Channels);
  for (auto& agent : c.Agents) {
    if (!agent.BotFail) agent.BotFail = c.BotFail;
  }

  if (c.Records) {
    if (c.Records->Backend == "sqlite")
      DefaultIfNone(c.Records->Path, std::string(kDefaultRecordsPath));
    // With a backend other than sqlite the path may still be empty; UnderHome would turn that into
    // the home directory.
    if (!c.Records->Path.empty()) c.Records->Path = UnderHome(c.Records->Path, homeDir);
  }
}

}  // namespace vek
