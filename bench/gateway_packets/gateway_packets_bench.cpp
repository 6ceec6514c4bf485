// Per-packet cost of the voice path: parsing a packet header, the energy measure, the append into
// the utterance buffer, and parsing a call signal. Each figure is per packet; the counter
// "of_20ms" is that time as a share of the 20 ms one packet lasts (0.001 = 0.1 %).
// A last figure shows the memory an idle capture state keeps resident after an utterance.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <vector>

#include "endpoint/rms.h"
#include "gateway_records.h"
#include "recorddata/readcallsignal.h"
#include "recorddata/recorddata.h"
#include "stt/stt.h"

namespace {

constexpr double kPacketSeconds = 0.020;

void PerPacket(benchmark::State& state) {
  state.counters["of_20ms"] = benchmark::Counter(
      kPacketSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Page faults per packet: the first write to each 4 KB page of a fresh utterance buffer faults
// once (every 12.8 packets), the price of idle calls holding no buffer memory.
void FaultsPerPacket(benchmark::State& state, long faultsBefore) {
  state.counters["page_faults_per_packet"] = benchmark::Counter(
      static_cast<double>(MinorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

callsim::VoicePacket Packet(int16_t level) {
  callsim::VoicePacketFields f;
  f.station = 4001;
  f.seq = 1;
  f.codec = 8;
  return callsim::BuildVoicePacket(f, callsim::ConstantPayload(level));
}

void BM_NewVoiceDataHDR(benchmark::State& state) {
  auto p = Packet(1000);
  for (auto _ : state) {
    vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
    benchmark::DoNotOptimize(h);
  }
  PerPacket(state);
}
BENCHMARK(BM_NewVoiceDataHDR);

void BM_CallSignalParse(benchmark::State& state) {
  auto r = callsim::CallStart("agent-01", "4001", "01012345678");
  vek::CallSignal cs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cs.Parse(r));
    benchmark::DoNotOptimize(cs);
  }
  PerPacket(state);
}
BENCHMARK(BM_CallSignalParse);

void BM_RMS(benchmark::State& state) {
  auto p = Packet(1000);
  std::span<const uint8_t> payload(p.data() + 20, 320);
  for (auto _ : state) benchmark::DoNotOptimize(vek::RMS(payload));
  PerPacket(state);
}
BENCHMARK(BM_RMS);

// The capture of a loud packet: energy plus the 320-byte append. The buffer is reset (outside
// the timing) each time it stops growing.
void BM_FeedSpeech(benchmark::State& state) {
  auto p = Packet(1000);
  vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
  vek::STT stt;
  long faults = MinorFaults();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stt.Feed(h));
    if (stt.GetVoiceBufCur() >= vek::kAppendLimit) {
      state.PauseTiming();
      stt.Close();
      state.ResumeTiming();
    }
  }
  FaultsPerPacket(state, faults);
  PerPacket(state);
}
BENCHMARK(BM_FeedSpeech);

// A quiet packet after the first 14: energy only, nothing stored.
void BM_FeedSilence(benchmark::State& state) {
  auto p = Packet(0);
  vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
  vek::STT stt;
  for (int i = 0; i < 20; ++i) stt.Feed(h);
  for (auto _ : state) benchmark::DoNotOptimize(stt.Feed(h));
  PerPacket(state);
}
BENCHMARK(BM_FeedSilence);

// What the voice task does per packet besides the socket read: header, energy, append.
void BM_PacketPath(benchmark::State& state) {
  auto p = Packet(1000);
  vek::STT stt;
  long faults = MinorFaults();
  for (auto _ : state) {
    vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
    benchmark::DoNotOptimize(stt.Feed(h));
    if (stt.GetVoiceBufCur() >= vek::kAppendLimit) {
      state.PauseTiming();
      stt.Close();
      state.ResumeTiming();
    }
  }
  FaultsPerPacket(state, faults);
  PerPacket(state);
}
BENCHMARK(BM_PacketPath);

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

// Resident memory of idle capture states (two per call) after each held a 10-second utterance
// and was closed: the buffers' pages go back to the system.
void BM_IdleStateResidentMemory(benchmark::State& state) {
  constexpr int kStates = 100;
  auto p = Packet(1000);
  vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
  for (auto _ : state) {
    long before = ResidentBytes();
    std::vector<std::unique_ptr<vek::STT>> states;
    for (int i = 0; i < kStates; ++i) {
      states.push_back(vek::NewSTT());
      for (int k = 0; k < 500; ++k) states.back()->Feed(h);
      states.back()->Close();
    }
    long after = ResidentBytes();
    state.counters["resident_bytes_per_idle_state"] = static_cast<double>(after - before) / kStates;
  }
}
BENCHMARK(BM_IdleStateResidentMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
