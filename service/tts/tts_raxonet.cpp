// "RAXONET": a TTS server at TTS.srcIP:TTS.port, reached through the raxonet library.
//
// Each announcement is one BUFFER request with the caller's own server address (no descriptor):
// one connection, the text as payload, the speech back as 8 kHz 16-bit linear PCM in a buffer
// that the library allocates and RAXONET_FREE releases. Working without descriptors keeps no
// process-wide table alive and needs no start-up or shut-down order between sessions.
#include <raxonet.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "tts/resample.h"
#include "tts/tts_engines.h"
#include "veklog/veklog.h"

namespace vek::tts {
namespace {

constexpr int kServerRate = 8000;  // RAXONET_FMT8K_16BIT_PCM
constexpr int kLanguage = 0;       // the server's Korean, as the cloud engine's "ko-KR"
constexpr int kSpeaker = 0;        // the server's first voice of that language
constexpr int kDefault = -1;       // pitch, speed, volume, options 7..10: the server's defaults
// Every wait of the exchange is bounded: the connect, and each wait for a reply or data.
constexpr int kConnectTimeoutSec = 3;
constexpr int kReadTimeoutSec = 10;

struct SpeechBuffer {
  void operator()(char* p) const { RAXONET_FREE(p); }
};

// The reason a request failed, from the errno it left: a server's "-ERR c" leaves -c; the
// library's own codes have texts of its table; other system errors keep the system's text.
std::string Reason(int code) {
  if (code < 0) return "-ERR " + std::to_string(-code) + " (" + RAXONET_STRERR(-code) + ")";
  if (code == 0) return "failed without an error code";
  int number = RAXONET_ERRNO(code);
  std::string text = number != 0 ? RAXONET_STRERR(number)
                                 : std::error_code(code, std::generic_category()).message();
  return "error " + std::to_string(code) + " (" + text + ")";
}

}  // namespace

EngineOutput SynthesizeRaxonet(const TTSConfig& conf, std::string_view text, int32_t rate) {
  if (conf.SrcIP.empty()) return EngineFailure("TTS server: no srcIP configured");
  if (conf.Port <= 0 || conf.Port > 65535) {
    return EngineFailure("TTS server: invalid port " + std::to_string(conf.Port));
  }
  const std::string host = conf.SrcIP;
  const std::string port = std::to_string(conf.Port);
  const std::string input(text);  // the library sends up to the NUL
  const std::string where = "TTS server " + host + ":" + port;

  char* raw = nullptr;
  float elapsed = 0;
  int n = RAXONET_BUFFER_T_EX(
      kLanguage, kSpeaker, host.c_str(), port.c_str(), kConnectTimeoutSec, kReadTimeoutSec,
      input.c_str(), &raw, nullptr, nullptr, RAXONET_FMT8K_16BIT_PCM, kDefault, kDefault, kDefault,
      RAXONET_CONTENT_PLAIN, 0, 0, 0, kDefault, kDefault, kDefault, kDefault, nullptr, 0, &elapsed);
  const int code = errno;  // before anything else can touch it
  std::unique_ptr<char, SpeechBuffer> speech(raw);
  if (n < 0) return EngineFailure(where + ": " + Reason(code));
  Log().Printf(LOG_LEVEL_DEBUG2, -1, "{}: {} bytes of speech in {:.3f} s", where, n, elapsed);
  if (n == 0 || !speech) return {true, {}, {}};

  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(speech.get()),
                                        static_cast<std::size_t>(n));
  if (rate == kServerRate) return {true, std::vector<uint8_t>(bytes.begin(), bytes.end()), {}};
  std::string error;
  auto resampled = Resample(SamplesFromLE(bytes), kServerRate, rate, &error);
  if (!resampled) return EngineFailure(where + ": " + error);
  return {true, SamplesToLE(*resampled), {}};
}

}  // namespace vek::tts
