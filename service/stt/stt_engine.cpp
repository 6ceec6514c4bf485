#include "stt/stt_engine.h"

#include <algorithm>
#include <exception>
#include <map>
#include <shared_mutex>

#include "stt/stt.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, STTEngine, std::less<>> engines;
};

Registry& Engines() {
  static Registry* registry = new Registry;  // lives for the process, usable from any task
  return *registry;
}

}  // namespace

void RegisterSTTEngine(std::string name, STTEngine engine) {
  Registry& r = Engines();
  std::unique_lock lock(r.mu);
  r.engines[std::move(name)] = std::move(engine);
}

std::span<const std::string_view> KnownSTTEngineNames() {
  static constexpr std::string_view kNames[] = {"TEST",   "GOOGLE", "GCLOUD",
                                                "KORVIN", "ZEP",    "SPHINX"};
  return kNames;
}

void NameRecognitionMetrics() {
  metrics::Metrics().recognitions.Name(KnownSTTEngineNames());
  metrics::Metrics().recognitionSeconds.Name(KnownSTTEngineNames());
}

bool IsKnownSTTEngine(std::string_view name) {
  return std::ranges::find(KnownSTTEngineNames(), name) != KnownSTTEngineNames().end();
}

STTEngineResult RecognizeWith(std::string_view name, std::span<const uint8_t> utterance,
                              const STTConfig& conf) {
  if (name == "TEST") return {std::string(kTestSttText), VEKERRSTTOK};

  STTEngine engine;
  {
    Registry& r = Engines();
    std::shared_lock lock(r.mu);
    auto it = r.engines.find(name);
    if (it != r.engines.end()) engine = it->second;
  }
  if (!engine) {
    // A name no recogniser answers to fails the utterance like any recogniser failure, so the
    // voice task ends the utterance (and the dialogue hears of it) instead of recognising the
    // same utterance again on every packet. Start-up warns about the name.
    if (!IsKnownSTTEngine(name)) {
      return {"",
              VekErr(VEKERRSTTFail, "unknown recognition engine \"" + std::string(name) + "\"")};
    }
    // A recogniser the configuration asks for but this build lacks behaves like one that
    // cannot be reached: the utterance fails, so the dialogue goes on and the caller is heard
    // again, instead of the same utterance being retried on every following packet.
    std::string cause = "recognition engine " + std::string(name) + " is not available";
    Log().Printf(LOG_LEVEL_ERROR, -1, "STT engine error - {}", cause);
    return {"", VekErr(VEKERRSTTFail, cause)};
  }
  try {
    return engine(utterance, conf);
  } catch (const std::exception& e) {
    return {"", VekErr(VEKERRSTTFail,
                       "recognition engine " + std::string(name) + " failed: " + e.what())};
  } catch (...) {
    return {"", VekErr(VEKERRSTTFail, "recognition engine " + std::string(name) + " failed")};
  }
}

}  // namespace vek
