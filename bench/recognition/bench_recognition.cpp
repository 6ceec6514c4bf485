// The SPHINX recogniser measured on the recordings Debian's pocketsphinx-testdata ships:
//   bench_recognition table [MEAN]  word errors and real-time factor per mode (grammar, whole
//                                   vocabulary) and band (clean 16 kHz, telephone 8 kHz), the
//                                   rejections, and the memory per decoder (a Markdown table);
//                                   MEAN: 13 numbers, another initial cepstral mean to compare
//   bench_recognition load N SECS   N grammar-mode calls at once, each decoding telephone-band
//                                   utterances back to back for SECS seconds: audio seconds
//                                   decoded per second of wall time (run it on one core with
//                                   taskset: N calls keep up with real time when it is >= N)
//   bench_recognition cmninit       the initial cepstral mean of telephone-band speech
// Word errors are counted with asrclient's alignment (ASR_SVC_LSTM, words): substitutions,
// deletions and insertions over the reference's words.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "asrclient.h"
#include "stt_sphinx/sphinx_testdata.h"
#include "stt_sphinx/stt_sphinx.h"
#include "word_errors.h"

namespace {

using namespace vek;
using Clock = std::chrono::steady_clock;

using recognition::Errors;
using recognition::Score;

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string cmnInit;  // "table MEAN": this initial cepstral mean instead of the shipped one

std::unique_ptr<SphinxDecoder> Load(const std::string& grammar, double* mib) {
  SphinxSettings s;
  s.grammar = grammar;
  if (!cmnInit.empty()) s.cmnInit = cmnInit;
  std::string error;
  const double before = ResidentMiB();
  auto d = SphinxDecoder::Load(s, &error);
  if (!d) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  if (mib != nullptr) *mib = ResidentMiB() - before;
  return d;
}

struct Row {
  std::string mode, band;
  Errors errors;
  double audio = 0, cpu = 0;
};

// The 16 kHz samples a band gives the decoder: the recording itself, or the recording taken
// down to 8 kHz (the telephone) and back up as the engine does.
std::vector<int16_t> Band(const std::vector<int16_t>& pcm, bool telephone) {
  return telephone ? Resample8kTo16k(sphinxdata::TelephoneBand(pcm)) : pcm;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void Decode(SphinxDecoder& d, const std::vector<sphinxdata::Recording>& recs, bool telephone,
            Row& row) {
  for (const auto& r : recs) {
    const auto pcm = Band(sphinxdata::ReadSamples(r.path), telephone);
    const double t0 = ThreadSeconds();
    SphinxHypothesis h = d.Decode(pcm);
    row.cpu += ThreadSeconds() - t0;
    row.audio += double(pcm.size()) / 16000.0;
    Score(r.reference, h.rejected ? "" : h.text, row.errors);
    std::fprintf(stderr, "%-10s %-9s %-60s -> %s%s\n", row.mode.c_str(), row.band.c_str(),
                 r.reference.c_str(), h.text.c_str(), h.rejected ? " (rejected)" : "");
  }
}

std::vector<uint8_t> NoiseBytes(int kind);

int Table() {
  double gramMiB = 0, lmMiB = 0;
  auto cards = Load(sphinxdata::kCardsGram, &gramMiB);
  auto goforward = Load(sphinxdata::kGoforwardGram, nullptr);
  auto lm = Load("", &lmMiB);

  std::vector<sphinxdata::Recording> inCards, inGo;
  for (const auto& r : sphinxdata::GrammarRecordings()) {
    (r.grammar == sphinxdata::kCardsGram ? inCards : inGo).push_back(r);
  }
  std::vector<sphinxdata::Recording> all = sphinxdata::GrammarRecordings();
  for (const auto& r : sphinxdata::NovelRecordings()) all.push_back(r);

  std::vector<Row> rows;
  for (bool tel : {false, true}) {
    Row g;
    g.mode = "grammar";
    g.band = tel ? "telephone" : "clean";
    Decode(*cards, inCards, tel, g);
    Decode(*goforward, inGo, tel, g);
    rows.push_back(g);
    Row w;
    w.mode = "whole vocabulary";
    w.band = g.band;
    Decode(*lm, all, tel, w);
    rows.push_back(w);
  }

  // Rejection: speech outside the card grammar, and noise alone, through the telephone band.
  int outside = 0, outsideRejected = 0;
  std::vector<std::string> others = {sphinxdata::kDir + "/goforward.raw",
                                     sphinxdata::kDir + "/numbers.raw",
                                     sphinxdata::kDir + "/something.raw"};
  for (const auto& r : sphinxdata::NovelRecordings()) others.push_back(r.path);
  for (const auto& path : others) {
    SphinxHypothesis h = cards->Decode(Band(sphinxdata::ReadSamples(path), true));
    ++outside;
    if (h.rejected || h.text.empty()) ++outsideRejected;
    std::fprintf(stderr, "outside    %-70s -> %s%s\n", path.c_str(), h.text.c_str(),
                 h.rejected ? " (rejected)" : "");
  }
  int noise = 0, noiseRejected = 0;
  for (int kind = 0; kind < 10; ++kind) {
    const auto bytes = NoiseBytes(kind);
    std::vector<int16_t> pcm8k(bytes.size() / 2);
    std::memcpy(pcm8k.data(), bytes.data(), bytes.size());
    SphinxHypothesis h = cards->Decode(Resample8kTo16k(pcm8k));
    ++noise;
    if (h.rejected || h.text.empty()) ++noiseRejected;
    std::fprintf(stderr, "noise %d -> %s%s\n", kind, h.text.c_str(),
                 h.rejected ? " (rejected)" : "");
  }

  std::printf("\n| mode | band | words | WER %% | sub / del / ins | real-time factor |\n");
  std::printf("|---|---|---:|---:|---|---:|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %lld | %.1f | %lld / %lld / %lld | %.3f |\n", r.mode.c_str(),
                r.band.c_str(), static_cast<long long>(r.errors.words), r.errors.Rate(),
                static_cast<long long>(r.errors.sub), static_cast<long long>(r.errors.del),
                static_cast<long long>(r.errors.ins), r.audio > 0 ? r.cpu / r.audio : 0);
  }
  std::printf(
      "\nRejected in grammar mode (telephone band): speech outside the grammar %d of %d, "
      "noise alone %d of %d.\n",
      outsideRejected, outside, noiseRejected, noise);
  std::printf("Memory per decoder (resident): grammar %.0f MiB, whole vocabulary %.0f MiB.\n",
              gramMiB, lmMiB);
  return 0;
}

// Two seconds (8 kHz) of noise of ten kinds and levels: hiss, rumble, hum, clicks, babble-like
// bursts.
std::vector<uint8_t> NoiseBytes(int kind) {
  std::mt19937 rng(1000 + kind);
  std::normal_distribution<double> white(0, 1);
  std::vector<int16_t> s(16000);
  double brown = 0;
  const double level = (kind % 2 == 0) ? 1.0 : 4.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double v = 0;
    switch (kind / 2) {
      case 0:
        v = 400 * white(rng);
        break;
      case 1:
        brown = 0.98 * brown + 150 * white(rng);
        v = brown;
        break;
      case 2:
        v = 1500 * std::sin(2 * M_PI * 50 * double(i) / 8000.0) + 60 * white(rng);
        break;
      case 3:
        v = (i % 800 < 60 ? 3000 : 30) * white(rng);
        break;
      default:
        v = (std::sin(2 * M_PI * 3 * double(i) / 8000.0) > 0 ? 900 : 80) * white(rng);
        break;
    }
    s[i] = static_cast<int16_t>(std::clamp(v * level, -32768.0, 32767.0));
  }
  return sphinxdata::ToBytes(s);
}

int LoadRun(int calls, double seconds) {
  SphinxSettings s;
  s.grammar = sphinxdata::kCardsGram;
  s.decoders = calls;
  std::string error;
  auto pool = SphinxPool::Create(s, &error);
  if (!pool) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<std::vector<uint8_t>> utterances;
  for (const auto& r : sphinxdata::GrammarRecordings()) {
    if (r.grammar != sphinxdata::kCardsGram) continue;
    utterances.push_back(
        sphinxdata::ToBytes(sphinxdata::TelephoneBand(sphinxdata::ReadSamples(r.path))));
  }
  std::atomic<double> audio{0};
  std::atomic<int> wrong{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < calls; ++c) {
      threads.emplace_back([&, c] {
        for (size_t k = static_cast<size_t>(c); Clock::now() < until; ++k) {
          const auto& u = utterances[k % utterances.size()];
          STTEngineResult r = RecognizeSphinx(u, *pool);
          if (r.err != VEKERRSTTOK) ++wrong;
          double a = audio.load();
          while (!audio.compare_exchange_weak(a, a + double(u.size()) / 16000.0)) {
          }
        }
      });
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "%d grammar calls at once: %.1f s of audio in %.1f s = %.1f x real time (%s), "
      "%d failed\n",
      calls, audio.load(), wall, audio.load() / wall,
      audio.load() / wall >= calls ? "keeps up" : "falls behind", wrong.load());
  return 0;
}

int CmnInit() {
  // The mean of the first 13 cepstra over the speech frames (the louder half by c0) of
  // telephone-band speech that the tests and the table do not score in grammar mode.
  auto d = Load("", nullptr);
  std::vector<std::string> paths = {sphinxdata::kDir + "/numbers.raw",
                                    sphinxdata::kDir + "/something.raw"};
  for (const auto& r : sphinxdata::NovelRecordings()) paths.push_back(r.path);
  std::vector<double> sum(13, 0);
  double frames = 0;
  for (const auto& path : paths) {
    auto cep = d->Cepstra(Band(sphinxdata::ReadSamples(path), true));
    std::vector<float> c0;
    for (const auto& v : cep) c0.push_back(v[0]);
    std::sort(c0.begin(), c0.end());
    const float median = c0.empty() ? 0 : c0[c0.size() / 2];
    for (const auto& v : cep) {
      if (v[0] < median) continue;
      for (size_t i = 0; i < 13 && i < v.size(); ++i) sum[i] += v[i];
      ++frames;
    }
  }
  for (size_t i = 0; i < 13; ++i) std::printf("%s%.2f", i ? "," : "", sum[i] / frames);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "table";
  if (what == "table") {
    if (argc > 2) cmnInit = argv[2];
    return Table();
  }
  if (what == "cmninit") return CmnInit();
  if (what == "load" && argc > 3) return LoadRun(std::atoi(argv[2]), std::atof(argv[3]));
  std::fprintf(stderr, "usage: bench_recognition table [MEAN] | cmninit | load CALLS SECONDS\n");
  return 2;
}
