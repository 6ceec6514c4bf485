// Server-side encoding of the LVCSR result payloads, and a little-endian builder for tests that
// need to craft payloads of their own (truncated, malformed, extreme).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lvcsrsim {

// Appends little-endian binary items to a byte string.
class PayloadBuilder {
 public:
  PayloadBuilder& i64(int64_t v);
  PayloadBuilder& i32(int32_t v);
  PayloadBuilder& f64(double v);
  PayloadBuilder& raw(const std::string& bytes);
  // An 8-byte length followed by the bytes.
  PayloadBuilder& text(const std::string& bytes);
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

struct Phoneme {
  std::string text;
  int64_t duration = 0;
  double score = 0;
};

struct Word {
  std::string token;
  int64_t start = 0;
  int64_t end = 0;
  double score = 0;
  std::vector<Phoneme> phonemes;
};

struct Keyword {
  std::string token;
  std::string symbol;
  int64_t start = 0;
  int64_t end = 0;
  double score = 0;
};

// Zip code, main, auxiliary, additional speech, then province, city main, city sub, neighbourhood,
// village, lot number, road name, building number, point of interest.
struct Address {
  int64_t type = 0;
  std::array<std::string, 13> texts;
};

struct RecognitionResult {
  std::string text;
  double confidence = 0;
  std::vector<Word> words;
  std::vector<Word> sentences;
  int64_t speechStart = 0;
  int64_t speechEnd = 0;
  int64_t addressFlag = 0;  // the address is encoded only when this is 1
  Address address;
  std::vector<Keyword> keywords;
  int64_t smiFlag = 0;  // the SMI text is encoded only when this is 1
  std::string smi;
};

struct SpeakingRate {
  int64_t characterSum = 0;
  int64_t epsTime = 0;
  int64_t noiseTime = 0;
  int64_t totalTime = 0;
  double charactersPerSecond = 0;
  std::vector<int64_t> waveFormSizes;
  std::vector<std::pair<int64_t, double>> intervals;  // (characters, characters per second)
};

// The payload that follows "ASR_RESULT_INFO:" in a result reply.
std::string encodeResult(const RecognitionResult& result);
std::string encodeSpeakingRate(const SpeakingRate& rate);

// N-best list: the alternatives' texts, confidences and words, then the speech span.
std::string encodeNbest(const std::vector<RecognitionResult>& alternatives, int64_t speechStart,
                        int64_t speechEnd);
// Phonics result: the text, its JSON rendering, confidence, words and speech span of `result`.
std::string encodePhonics(const RecognitionResult& result, const std::string& json);
// Mid result: the text, the engine's detection flag (4 bytes) and the words of `result`.
std::string encodeMid(const RecognitionResult& result, int32_t engineDetectionFlag);

// A result with the given words, 0.5 s apart, and their joined text.
RecognitionResult resultFromWords(const std::vector<std::string>& words);

}  // namespace lvcsrsim
