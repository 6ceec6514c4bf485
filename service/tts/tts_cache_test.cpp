// The synthesis cache: a counting synthesizer shows what reached the engine.
#include "tts/tts_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vek {
namespace {

using namespace std::chrono_literals;

// Tells cache hits from misses by counting how often a synthesizer closure runs, while the
// returned audio shows which closure's result came back. Closures from Says keep a pointer to
// their engine, so the engine must outlive them. The concurrent test uses a closure of its own
// that blocks until released, which holds one synthesis open while other requests arrive.
struct CountingEngine {
  std::atomic<int> calls{0};
  std::function<TTSResult()> Says(std::vector<uint8_t> audio, VekErr err = nullptr) {
    return [this, audio, err] {
      ++calls;
      return TTSResult{err ? std::vector<uint8_t>() : audio, err};
    };
  }
};

TEST(SynthesisCache, HitMissAndLeastRecentlyUsedEviction) {
  const std::vector<uint8_t> audio(1000, 7);
  // An entry is counted as audio plus key. The keys of "a", "b" and "c" are equally long, so two
  // entries fill the capacity and a third forces an eviction.
  const std::size_t entry = audio.size() + SynthesisKey("ESPEAK", "en", 8000, "a").size();
  SynthesisCache cache(2 * entry);  // room for two announcements
  CountingEngine engine;
  auto key = [](const char* text) { return SynthesisKey("ESPEAK", "en", 8000, text); };

  EXPECT_EQ(cache.Get(key("a"), engine.Says(audio)).audio, audio);  // miss
  EXPECT_EQ(cache.Get(key("a"), engine.Says(audio)).audio, audio);  // hit
  EXPECT_EQ(engine.calls, 1);
  cache.Get(key("b"), engine.Says(audio));
  cache.Get(key("a"), engine.Says(audio));  // "a" is now the most recently used
  cache.Get(key("c"), engine.Says(audio));  // evicts "b"
  EXPECT_EQ(engine.calls, 3);
  EXPECT_EQ(cache.Entries(), 2u);
  EXPECT_LE(cache.Bytes(), 2 * entry);
  // Had the hit not refreshed "a", it would have been evicted as the older insertion, and this
  // would be synthesis 4.
  cache.Get(key("a"), engine.Says(audio));
  EXPECT_EQ(engine.calls, 3);
  cache.Get(key("b"), engine.Says(audio));
  EXPECT_EQ(engine.calls, 4);
}

TEST(SynthesisCache, TheKeyTellsEngineVoiceRateAndTextApart) {
  const std::string base = SynthesisKey("ESPEAK", "en", 8000, "hello");
  // The last variant moves the "h" from the text to the voice: joined without a boundary, voice
  // and text would read "enhello" in both keys.
  for (const std::string& other :
       {SynthesisKey("RAXONET", "en", 8000, "hello"), SynthesisKey("ESPEAK", "ko", 8000, "hello"),
        SynthesisKey("ESPEAK", "en", 16000, "hello"), SynthesisKey("ESPEAK", "en", 8000, "hello "),
        SynthesisKey("ESPEAK", "enh", 8000, "ello")}) {
    EXPECT_NE(base, other);
  }
}

TEST(SynthesisCache, SizeZeroKeepsNothing) {
  SynthesisCache cache(0);
  CountingEngine engine;
  for (int i = 0; i < 3; ++i) cache.Get("k", engine.Says({1, 2}));
  EXPECT_EQ(engine.calls, 3);
  EXPECT_EQ(cache.Entries(), 0u);
}

TEST(SynthesisCache, FailuresAndEmptyAudioAreNeverKept) {
  SynthesisCache cache(1 << 20);
  CountingEngine engine;
  EXPECT_EQ(cache.Get("k", engine.Says({}, VekErr(VEKERRTTSFail, "down"))).err, VEKERRTTSFail);
  EXPECT_EQ(cache.Get("k", engine.Says({})).audio.size(), 0u);
  EXPECT_EQ(cache.Get("k", engine.Says({5})).audio, std::vector<uint8_t>{5});
  EXPECT_EQ(engine.calls, 3);
  // The {9} closure must not run: the audio kept by the third request answers.
  EXPECT_EQ(cache.Get("k", engine.Says({9})).audio, std::vector<uint8_t>{5});
}

TEST(SynthesisCache, ConcurrentRequestsForOneTextShareOneSynthesis) {
  for (std::size_t capacity : {std::size_t{1} << 20, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    SynthesisCache cache(capacity);
    std::atomic<int> calls{0};
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto slow = [&] {
      ++calls;
      started.wait();  // held until every request is waiting
      return TTSResult{{4, 2}, nullptr};
    };
    std::vector<std::future<TTSResult>> results;
    for (int i = 0; i < 8; ++i) {
      // A deferred task would start only at get(), and the loop below would wait forever for the
      // first call.
      results.push_back(std::async(std::launch::async, [&] { return cache.Get("k", slow); }));
    }
    while (calls.load() == 0) std::this_thread::sleep_for(1ms);
    // At capacity 0 a request that came after the synthesis had ended would start a second one, so
    // the release waits for the others.
    std::this_thread::sleep_for(50ms);  // the other requests arrive and find the synthesis running
    go.set_value();
    for (auto& r : results) EXPECT_EQ(r.get().audio, (std::vector<uint8_t>{4, 2}));
    EXPECT_EQ(calls.load(), 1);
  }
}

}  // namespace
}  // namespace vek
