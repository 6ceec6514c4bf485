/*
 * Turns a telephone utterance into text: its bytes become samples, are resampled to 16 kHz and go
 * to a decoder borrowed from the pool, whose hypothesis is accepted or turned into an error. At
 * start-up the pool is built first and then registered inside an engine.
 */
#include "stt_sphinx/stt_sphinx.h"

#include <fmt/format.h>

#include <vector>

#include "veklog/veklog.h"

namespace vek {

STTEngineResult RecognizeSphinx(std::span<const uint8_t> utterance, SphinxPool& pool,
                                std::chrono::milliseconds wait) {
  std::vector<int16_t> pcm8k(utterance.size() / 2);
  for (size_t i = 0; i < pcm8k.size(); ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xff 0xff gives -1. The halved size leaves out
    // an odd last byte.
    pcm8k[i] = static_cast<int16_t>(utterance[2 * i] | (utterance[2 * i + 1] << 8));
  }
  const std::vector<int16_t> pcm16k = Resample8kTo16k(pcm8k);
  // Borrowed after the resampling, so that work does not keep a decoder from others; every return
  // below gives it back.
  SphinxPool::Lease decoder = pool.Acquire(wait);
  if (!decoder) {
    return {"",
            VekErr(VEKERRSTTFail, fmt::format("all {} recognition decoders stayed busy for {} ms",
                                              pool.size(), wait.count()))};
  }
  SphinxHypothesis h = decoder->Decode(pcm16k);
  if (h.text.empty()) return {"", VekErr(VEKERRSTTFail, "nothing was recognised")};
  if (h.rejected) {
    return {"",
            VekErr(VEKERRSTTFail,
                   fmt::format("rejected: \"{}\" is not one of the grammar's phrases", h.text))};
  }
  return {h.text, VEKERRSTTOK};
}

STTEngine MakeSphinxEngine(std::shared_ptr<SphinxPool> pool) {
  // The captured shared_ptr keeps the pool alive for as long as the engine exists.
  return [pool](std::span<const uint8_t> utterance, const STTConfig&) {
    return RecognizeSphinx(utterance, *pool);
  };
}

VekErr StartSphinxEngine(const STTConfig& conf) {
  if (conf.Name != "SPHINX") return nullptr;
  SphinxSettings settings = SphinxSettingsFrom(conf);
  std::string error;
  std::shared_ptr<SphinxPool> pool = SphinxPool::Create(settings, &error);
  if (!pool) return VekErr(VEKERRSTTFailInit, error);
  RegisterSTTEngine("SPHINX", MakeSphinxEngine(pool));
  Log().Printf(
      LOG_LEVEL_INFO, -1, "STT SPHINX: {} decoders loaded ({})", pool->size(),
      settings.grammar.empty() ? "language model " + settings.lm : "grammar " + settings.grammar);
  return nullptr;
}

}  // namespace vek
