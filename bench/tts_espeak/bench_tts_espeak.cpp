// Speed of the "ESPEAK" engine: one typical ten-word announcement synthesized and resampled to
// 8 kHz per iteration, through the module's TTS call.
//
// Counters:
//   audio_s  seconds of speech one announcement gives
//   RTF      real-time factor: wall time spent synthesizing / seconds of speech produced
//            (below 1: faster than real time)
//   x_rt     its inverse: seconds of speech produced per second of synthesis (for the
//            resampling benchmark: seconds of audio resampled per second)
// With several threads the announcements share one espeak-ng synthesizer (it is global), so the
// per-thread RTF shows how long sessions wait for each other.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tts/resample.h"
#include "tts/tts.h"

namespace {

constexpr const char* kKorean =
    "안녕하세요 고객님, 주문하신 상품이 오늘 오후에 배송될 예정입니다. 정말 감사합니다.";
constexpr const char* kEnglish = "Hello, your order will arrive this afternoon. Thank you much.";

void Synthesize(benchmark::State& state, const char* voice, const char* text) {
  vek::TTSConfig conf;
  conf.Name = "ESPEAK";
  conf.Voice = voice;
  double audioSeconds = 0;
  double wallSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    vek::TTSResult r = vek::TTS(conf, text, 8000);
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.err != nullptr || r.audio.empty()) {
      state.SkipWithError("synthesis failed");
      return;
    }
    audioSeconds += static_cast<double>(r.audio.size()) / 2.0 / 8000.0;
    benchmark::DoNotOptimize(r.audio.data());
  }
  if (audioSeconds <= 0) return;
  // Per thread, averaged over the threads.
  using benchmark::Counter;
  state.counters["audio_s"] =
      Counter(audioSeconds / static_cast<double>(state.iterations()), Counter::kAvgThreads);
  state.counters["RTF"] = Counter(wallSeconds / audioSeconds, Counter::kAvgThreads);
  state.counters["x_rt"] = Counter(audioSeconds / wallSeconds, Counter::kAvgThreads);
}

void BM_EspeakKorean(benchmark::State& state) { Synthesize(state, "ko", kKorean); }

// The resampling step alone: seven seconds of espeak-ng output (22,050 Hz) to 8 kHz.
void BM_Resample22050To8000(benchmark::State& state) {
  std::vector<int16_t> in(22050 * 7);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
  }
  for (auto _ : state) {
    auto out = vek::tts::Resample(in, 22050, 8000, nullptr);
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["x_rt"] = benchmark::Counter(7.0 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
void BM_EspeakEnglish(benchmark::State& state) { Synthesize(state, "en", kEnglish); }

// The first call initialises espeak-ng and loads the voice; keep it out of the figures.
int Warm = [] {
  vek::TTSConfig conf;
  conf.Name = "ESPEAK";
  (void)vek::TTS(conf, "시작", 8000);
  return 0;
}();

}  // namespace

BENCHMARK(BM_EspeakKorean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EspeakEnglish)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EspeakKorean)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(2)->Threads(4);
BENCHMARK(BM_Resample22050To8000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
