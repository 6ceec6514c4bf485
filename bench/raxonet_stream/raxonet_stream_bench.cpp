// Frames and bytes per second through RAXONET_READ for a long synthesis (a 60 s tone, 960,000
// bytes of 8 kHz 16-bit audio) streamed from the in-process simulator on loopback, for several
// frame sizes; and the same speech fetched whole with RAXONET_BUFFER_S for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "raxonet.h"
#include "ttssim.h"

namespace {

constexpr int kTextBytes = 1000;  // 60 ms of tone per byte: one minute of audio

struct Setup {
  Setup() {
    ttssim::Config config;
    config.record = false;
    sim = std::make_unique<ttssim::Server>(config);
    if (!sim->Start()) std::abort();
    port = std::to_string(sim->port());
    d = RAXONET_INIT(0, 0, "127.0.0.1", port.c_str(), 5, 30);
    if (d < 0) std::abort();
  }
  std::unique_ptr<ttssim::Server> sim;
  std::string port;
  std::string text = std::string(kTextBytes, 'a');
  int d = -1;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_StreamRead(benchmark::State& state) {
  Setup& s = Shared();
  const int frameSize = static_cast<int>(state.range(0));
  std::vector<char> frame(static_cast<std::size_t>(frameSize));
  int64_t frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int ch = RAXONET_OPEN_S(s.d, s.text.c_str(), RAXONET_FMT8K_16BIT_PCM);
    if (ch < 0) {
      state.SkipWithError("RAXONET_OPEN_S failed");
      break;
    }
    state.ResumeTiming();
    for (int n; (n = RAXONET_READ(ch, frame.data(), frameSize)) > 0;) {
      ++frames;
      bytes += n;
    }
    state.PauseTiming();
    RAXONET_CLOSE_S(ch);
    state.ResumeTiming();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StreamRead)
    ->Arg(320)
    ->Arg(1600)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BufferWhole(benchmark::State& state) {
  Setup& s = Shared();
  int64_t bytes = 0;
  for (auto _ : state) {
    char* speech = nullptr;
    int n = RAXONET_BUFFER_S(s.d, s.text.c_str(), &speech, RAXONET_FMT8K_16BIT_PCM);
    if (n <= 0) {
      state.SkipWithError("RAXONET_BUFFER_S failed");
      break;
    }
    bytes += n;
    RAXONET_FREE(speech);
  }
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BufferWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
