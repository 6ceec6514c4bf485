// TTS: picks the engine by the configuration's TTS name and turns what it produced into the
// module's results (audio, or a catalogue error with its cause).
#include "tts/tts.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "tts/tts_cache.h"
#include "tts/tts_engines.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {
namespace {

// In the order of KnownTTSEngineNames().
enum class Engine { kGoogle, kEspeak, kRaxonet, kUnknown };

// The position of the name in the list is cast straight to the enum, so a new engine must be added
// at the same place in both. The comparison is exact: an empty name gives kGoogle, while "google"
// gives kUnknown.
Engine EngineOf(const TTSConfig& conf) {
  if (conf.Name.empty()) return Engine::kGoogle;
  auto names = KnownTTSEngineNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (conf.Name == names[i]) return static_cast<Engine>(i);
  }
  return Engine::kUnknown;
}

// "GOOGLE, ESPEAK and RAXONET"
std::string EngineNamesText() {
  auto names = KnownTTSEngineNames();
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

TTSResult Fail(const VekError* entry, std::string why) {
  return {{}, VekErr(entry, std::move(why))};
}

// Turns exceptions from an engine into ordinary failures, so callers have only the output's ok
// flag to look at. kUnknown shares Google's path just to complete the switch; TTS turns such names
// away before they get here.
tts::EngineOutput Run(Engine engine, const TTSConfig& conf, std::string_view text, int32_t rate) {
  try {
    switch (engine) {
      case Engine::kEspeak:
        return tts::SynthesizeEspeak(conf, text, rate);
      case Engine::kRaxonet:
        return tts::SynthesizeRaxonet(conf, text, rate);
      case Engine::kGoogle:
      case Engine::kUnknown:
        break;
    }
    return tts::SynthesizeGoogle(conf, text, rate);
  } catch (const std::bad_alloc&) {
    return tts::EngineFailure("out of memory");
  } catch (const std::exception& e) {
    return tts::EngineFailure(e.what());
  }
}

// The process's synthesis cache for a configured size (the service has one configuration, so one
// cache; tests use several sizes in one process).
SynthesisCache& SharedCache(int mib) {
  static std::mutex mu;
  // Never deleted, so references handed out by SharedCache stay valid even while other static
  // objects are destroyed at exit.
  static auto* caches = new std::map<int, std::unique_ptr<SynthesisCache>>();  // process lifetime
  std::lock_guard lock(mu);
  // A map does not move its elements when others are added, and the cache sits behind its own
  // pointer, so the reference returned outlives the lock.
  auto& cache = (*caches)[mib];
  // Shifting by 20 turns MiB into bytes: 2 becomes 2097152.
  if (!cache) cache = std::make_unique<SynthesisCache>(static_cast<std::size_t>(mib) << 20);
  return *cache;
}

// The uncached path: runs the engine, measures it and maps its output to a result. An engine that
// reports success without audio is still a failure, with its own catalogue entry.
TTSResult Synthesize(Engine engine, const TTSConfig& conf, std::string_view text, int32_t rate) {
  NameSynthesisMetrics();
  metrics::Timer timer(metrics::Metrics().synthesisSeconds.For(TTSEngineName(conf)));
  tts::EngineOutput out = Run(engine, conf, text, rate);
  // Stopped here so that only the engine's own time is measured.
  timer.Stop();
  metrics::Metrics().syntheses.For(TTSEngineName(conf)).Add(!out.ok || out.audio.empty());
  if (!out.ok) {
    // Gives the error a cause even when the engine named none.
    if (out.cause.empty()) out.cause = "synthesis failed";
    return Fail(VEKERRTTSFail, std::move(out.cause));
  }
  if (out.audio.empty()) {
    return Fail(VEKERRTTSFailEmpty, std::string(TTSEngineName(conf)) + ": no audio");
  }
  return {std::move(out.audio), nullptr};
}

}  // namespace

const char* TTSEngineName(const TTSConfig& conf) {
  const Engine engine = EngineOf(conf);
  if (engine == Engine::kUnknown) return "UNKNOWN";
  return KnownTTSEngineNames()[static_cast<size_t>(engine)].data();  // literals: terminated
}

std::span<const std::string_view> KnownTTSEngineNames() {
  static constexpr std::string_view kNames[] = {"GOOGLE", "ESPEAK", "RAXONET"};
  return kNames;
}

void NameSynthesisMetrics() {
  metrics::Metrics().syntheses.Name(KnownTTSEngineNames());
  metrics::Metrics().synthesisSeconds.Name(KnownTTSEngineNames());
}

TTSResult TTS(const TTSConfig& conf, std::string_view text, int32_t rate) {
  const Engine engine = EngineOf(conf);
  // The name is checked before the text, so a wrong configuration is reported even for an empty
  // announcement.
  if (engine == Engine::kUnknown) {
    std::string why =
        "unknown TTS engine name \"" + conf.Name + "\" (the names are " + EngineNamesText() + ")";
    Log().Printf(LOG_LEVEL_ERROR, -1, "TTS: {}", why);
    return Fail(VEKERRTTSFailInit, std::move(why));
  }
  // An empty announcement has nothing to say; no engine is asked.
  if (text.empty()) return Fail(VEKERRTTSFailEmpty, "empty announcement");
  // Both limits are themselves allowed: 4000 and 48000 pass, 3999 and 48001 fail.
  if (rate < kTtsMinRate || rate > kTtsMaxRate) {
    return Fail(VEKERRTTSFail, "unsupported sample rate " + std::to_string(rate) + " (" +
                                   std::to_string(kTtsMinRate) + " to " +
                                   std::to_string(kTtsMaxRate) + ")");
  }
  // A size of zero or less turns caching off, and neither the hit nor the miss counter moves.
  if (conf.CacheMiB <= 0) return Synthesize(engine, conf, text, rate);
  // The language picks the voice too where the engine has one (Google).
  SynthesisCache& cache = SharedCache(conf.CacheMiB);
  // Set only if this call ran the engine. It stays false when the audio was stored already, and
  // also when the call waited for another caller's synthesis of the same key, so such a wait
  // counts as a hit.
  bool synthesized = false;
  // Get runs the function within this call, which makes it sound to capture the locals by
  // reference. Voice and language are both in the key, so a change of either is synthesized anew.
  TTSResult result =
      cache.Get(SynthesisKey(TTSEngineName(conf), conf.Voice + "/" + conf.Lang, rate, text), [&] {
        synthesized = true;
        return Synthesize(engine, conf, text, rate);
      });
  (synthesized ? metrics::Metrics().synthesisCacheMisses : metrics::Metrics().synthesisCacheHits)
      .Inc();
  result.cached = !synthesized;
  metrics::Metrics().synthesisCacheBytes.Set(static_cast<int64_t>(cache.Bytes()));
  result.cached = !synthesized;
  return result;
}

}  // namespace vek
